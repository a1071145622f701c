// The main window of the filter registration manager: the filter categories of the system
// device enumerator, and the filters registered in the chosen one with their merit, company,
// module and class id.
#pragma once

#include <functional>

#include "Com/Moniker.h"
#include "DirectShow/DevEnum.h"
#include "Vcl/Buttons.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/DelphiInterface.h"
#include "Vcl/Dialogs.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"
#include "Win/Guid.h"

// The tool maker's page, opened by the aqua button.
inline constexpr const char* kTrovixHome = "http://www.trovix.example/";
inline constexpr const char* kTrovixCaption = "www.trovix.example";

class TfrMain : public TForm {
 public:
  TfrMain();

  TPanel pnTop;
  TComboBox cbCategory;
  TSpeedButton sbRefresh;
  TSpeedButton sbRegAX;
  TSpeedButton sbTrovix;
  TListView lvFilters;
  TOpenDialog odActiveX;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormActivate(TObject* Sender);
  void cbCategoryChange(TObject* Sender);
  void sbRefreshClick(TObject* Sender);
  void sbRegAXClick(TObject* Sender);
  void sbTrovixClick(TObject* Sender);
  void lvFiltersColumnClick(TObject* Sender, TListColumn* Column);
  void lvFiltersCompare(TObject* Sender, TListItem* Item1, TListItem* Item2, int Data, int& Compare);
  void lvFiltersDblClick(TObject* Sender);

  void FillCategories();
  void RefreshFilterList();
  // Raises an error naming the DirectShow text of a failed code and the scope it failed in.
  void CheckResult(HRESULT hr, const AnsiString& scope);
  AnsiString GetCompanyName(const AnsiString& modulePath);

  int SortColumn = 0;
  GUID CategoryCLSID = {};

 private:
  void CreateDeviceEnumerator(DelphiInterface<ICreateDevEnum>& devEnum);
  // Each category of the category of categories, with its property bag and friendly name.
  void ForEachCategory(const std::function<void(IPropertyBag* bag, const AnsiString& name)>& visit);
};

extern TfrMain* frMain;
