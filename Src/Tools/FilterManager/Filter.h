// The filter properties window: one registration decoded from its FilterData, with the two
// changes it offers (unregistering, and a new merit written into FilterData).
#pragma once

#include <vector>

#include "Vcl/Buttons.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"
#include "Win/Guid.h"

class TfrFilter : public TForm {
 public:
  TfrFilter();

  TRichEdit reInfo;
  TPanel pnBottom;
  TSpeedButton sbUnReg;
  TSpeedButton sbSetMerit;
  TEdit edMerit;

  void ShowFilter(const GUID& filterClsid);
  void ShowFilterData();
  void sbUnRegClick(TObject* Sender);
  void sbSetMeritClick(TObject* Sender);

  // The name of the GUID at `offset` of the bytes read, or "Error" when it lies outside them.
  static AnsiString GuidNameAt(const std::vector<BYTE>& data, int offset);

  GUID FilterCLSID = {};

 private:
  AnsiString InstanceKey() const;
  AnsiString ClassKey() const;
  void AddLine(const AnsiString& line) { reInfo.Lines.Add(line); }
  // The pins of a version-2 FilterData, each with its media types.
  void ShowPins(const std::vector<BYTE>& data);
};

extern TfrFilter* frFilter;
