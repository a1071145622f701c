/*
 * Lists the filter categories and the filters of the chosen one, and starts the actions on them.
 * Activation fills the category box and then the list; RefreshFilterList turns the chosen name
 * back into a class id, enumerates that category and completes each row from the registry.
 * CategoryCLSID is left set for the properties window, which builds its registry paths from it.
 * SortColumn is shared by the column click and the comparison. COM is initialised when the form is
 * created and must stay so for as long as enumeration can run.
 */
#include "MainUnit.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "CommandLine.h"
#include "Com/ObjBase.h"
#include "Com/OleAuto.h"
#include "DirectShow/DevEnum.h"
#include "DirectShow/ErrorText.h"
#include "DirectShow/Uuids.h"
#include "Filter.h"
#include "FilterDataValue.h"
#include "User/FileVersion.h"
#include "User/ProcessApi.h"
#include "User/Shell.h"
#include "User/SystemDirectory.h"
#include "Vcl/DelphiInterface.h"
#include "Vcl/Registry.h"
#include "Win/Strings.h"

TfrMain* frMain = nullptr;

namespace {

constexpr DWORD kErrorTextChars = 256;  // 255 characters and the terminator
constexpr size_t kFilterDataMeritOffset = 4;
constexpr const char* kDefaultCategory = "DirectShow Filters";
// The caption is list column 0, so a sub-item's index is one less than its column's: Merit is
// column 1 but sub-item 0.
constexpr int kMeritColumn = 0, kCompanyColumn = 1, kModuleColumn = 2, kClsidColumn = 3;  // sub-items

AnsiString HexWord(DWORD value, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A property of a moniker's bag as text; false (nothing raised) when it cannot be read.
HRESULT ReadBagText(IPropertyBag* bag, const char16_t* name, AnsiString* text) {
  // An empty variant lets the bag return the property in its own type, so the type is checked
  // afterwards. A value that is not a string leaves *text unchanged although the result is a
  // success code.
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = bag->Read(name, &value, nullptr);
  if (SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal) *text = WinStrings::Narrow(value.bstrVal);
  // Frees the string the bag allocated, which is why the text is copied out first.
  VariantClear(&value);
  return hr;
}

}  // namespace

TfrMain::TfrMain()
    : TForm("frMain"),
      pnTop(this, "pnTop"),
      cbCategory(&pnTop, "cbCategory"),
      sbRefresh(&pnTop, "sbRefresh"),
      sbRegAX(&pnTop, "sbRegAX"),
      sbTrovix(&pnTop, "sbTrovix"),
      lvFilters(this, "lvFilters") {
  Caption = "Sievra 0.2";
  Bounds = {0, 0, 551, 365};
  Position = poScreenCenter;
  ShowHint = true;
  Font.Name = "MS Sans Serif";

  pnTop.Align = alTop;
  pnTop.Bounds.Height = 29;
  pnTop.BevelOuter = bvNone;
  cbCategory.Style = csDropDownList;
  cbCategory.SetSorted(true);
  cbCategory.Bounds = {2, 4, 245, 21};
  sbRefresh.Caption = "Refresh list";
  sbRefresh.Bounds = {252, 3, 80, 23};
  sbRegAX.Caption = "Register ActiveX";
  sbRegAX.Bounds = {334, 3, 100, 23};
  sbTrovix.Caption = kTrovixCaption;
  sbTrovix.Flat = true;
  sbTrovix.Font.Style = fsBold | fsItalic;
  sbTrovix.Font.Color = 0x00FFFF;  // aqua
  sbTrovix.Cursor = crHandPoint;
  sbTrovix.Hint = "Software for video processing";
  sbTrovix.Bounds = {436, 3, 112, 23};

  lvFilters.Align = alClient;
  lvFilters.ViewStyle = vsReport;
  lvFilters.GridLines = true;
  lvFilters.ReadOnly = true;
  lvFilters.RowSelect = true;
  lvFilters.SortType = stBoth;
  lvFilters.AddColumn("DisplayName", 250);
  lvFilters.AddColumn("Merit", 80);
  lvFilters.AddColumn("Company", 100);
  lvFilters.AddColumn("Module", 150);
  lvFilters.AddColumn("CLSID", 200);
  odActiveX.Filter = "ActiveX container|*.ax;*.dll;*.exe|Any file|*.*";

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  cbCategory.OnChange = [this](TObject* s) { cbCategoryChange(s); };
  sbRefresh.OnClick = [this](TObject* s) { sbRefreshClick(s); };
  sbRegAX.OnClick = [this](TObject* s) { sbRegAXClick(s); };
  sbTrovix.OnClick = [this](TObject* s) { sbTrovixClick(s); };
  lvFilters.OnColumnClick = [this](TObject* s, TListColumn* c) { lvFiltersColumnClick(s, c); };
  lvFilters.OnCompare = [this](TObject* s, TListItem* a, TListItem* b, int d, int& r) { lvFiltersCompare(s, a, b, d, r); };
  lvFilters.OnDblClick = [this](TObject* s) { lvFiltersDblClick(s); };
}

void TfrMain::FormCreate(TObject*) {
  // Paired with the CoUninitialize in FormDestroy; the enumerator calls made on activation need
  // COM to be running already.
  CoInitialize(nullptr);
  Application->Title = Caption;
}

void TfrMain::FormDestroy(TObject*) { CoUninitialize(); }

// The order matters, because the refresh looks up the text of the category box. Each activation
// also puts the choice back to the default category.
void TfrMain::FormActivate(TObject*) {
  FillCategories();
  RefreshFilterList();
}

void TfrMain::cbCategoryChange(TObject*) { RefreshFilterList(); }

void TfrMain::sbRefreshClick(TObject*) { RefreshFilterList(); }

void TfrMain::CheckResult(HRESULT hr, const AnsiString& scope) {
  if (SUCCEEDED(hr)) return;
  // Success codes other than S_OK pass too, among them the S_FALSE that CreateClassEnumerator
  // returns for a category without entries. The zeroed buffer stays a terminated string even if no
  // message is written.
  char text[kErrorTextChars] = {};
  AMGetErrorTextA(hr, text, kErrorTextChars);
  throw Exception(AnsiString(text) + "\r\nScope:[" + scope + "]");
}

void TfrMain::CreateDeviceEnumerator(DelphiInterface<ICreateDevEnum>& devEnum) {
  CheckResult(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devEnum)),
              "CoCreateInstance(CLSID_SystemDeviceEnum)");
}

// The bag is released after each visit, so a visitor must not keep the plain pointer. A failed
// bind or name read raises and ends the whole walk.
void TfrMain::ForEachCategory(const std::function<void(IPropertyBag* bag, const AnsiString& name)>& visit) {
  DelphiInterface<ICreateDevEnum> devEnum;
  CreateDeviceEnumerator(devEnum);
  DelphiInterface<IEnumMoniker> categories;
  CheckResult(devEnum->CreateClassEnumerator(CLSID_ActiveMovieCategories, &categories, 0),
              "CDENum.CreateClassEnumerator()");
  DelphiInterface<IMoniker> moniker;
  // An empty category yields a success code and a null enumerator, hence the test before Next.
  while (categories && categories->Next(1, &moniker, nullptr) == S_OK) {
    DelphiInterface<IPropertyBag> bag;
    CheckResult(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
                "Moniker.BindToStorage");
    AnsiString name;
    CheckResult(ReadBagText(bag, u"FriendlyName", &name), "PropBag.Read");
    visit(bag, name);
  }
}

void TfrMain::FillCategories() {
  cbCategory.Items.Clear();
  ForEachCategory([this](IPropertyBag*, const AnsiString& name) { cbCategory.Items.Add(name); });
  // The box sorts its items, so the default's index is searched for once all names are in. It
  // stays -1, no selection, when that category is absent.
  int chosen = -1;
  for (int i = 0; i < cbCategory.Items.Count(); ++i)
    if (cbCategory.Items[i] == kDefaultCategory) chosen = i;
  cbCategory.SetItemIndex(chosen);
}

void TfrMain::RefreshFilterList() {
  AnsiString categoryText;
  // The box holds names only, so the categories are walked again to find the class id behind the
  // chosen one. If two share a name, the later one's id is kept.
  ForEachCategory([&](IPropertyBag* bag, const AnsiString& name) {
    if (name == cbCategory.Text()) CheckResult(ReadBagText(bag, u"CLSID", &categoryText), "PropBag.Read");
  });

  // Clearing comes after the lookup, so an error raised there leaves the old rows in place, while
  // a category that is not found gives an empty list.
  lvFilters.ClearItems();
  if (categoryText.empty()) return;

  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  DelphiInterface<ICreateDevEnum> devEnum;
  CreateDeviceEnumerator(devEnum);
  // TfrFilter::InstanceKey reads this member, so it must match the category whose rows are listed.
  GuidFromString(categoryText, &CategoryCLSID);
  DelphiInterface<IEnumMoniker> filters;
  CheckResult(devEnum->CreateClassEnumerator(CategoryCLSID, &filters, 0),
              "CDENum.CreateClassEnumerator(" + categoryText + ")");
  DelphiInterface<IMoniker> moniker;
  while (filters && filters->Next(1, &moniker, nullptr) == S_OK) {
    DelphiInterface<IPropertyBag> bag;
    CheckResult(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
                "Moniker.BindToStorage");
    AnsiString name;
    CheckResult(ReadBagText(bag, u"FriendlyName", &name), "PropBag.Read(FriendlyName)");
    TListItem* row = lvFilters.AddItem();
    row->SetCaption(name);
    // The placeholders create the four sub-items in column order, giving Put a slot to replace,
    // and remain wherever a detail cannot be read.
    for (const char* unknown : {"Unknown Merit", "Unknown Company", "Unknown Module", "Unknown CLSID"})
      row->SubItems.Add(unknown);
    AnsiString clsid;
    if (ReadBagText(bag, u"CLSID", &clsid) == S_OK) row->SubItems.Put(kClsidColumn, clsid);
    // Without a class id this is the placeholder text, which names no class key, so the lookups
    // below find nothing and the other columns keep their placeholders.
    clsid = row->SubItems[kClsidColumn];

    // A malformed registration shows in its own row (the failed read's message in the column it
    // feeds) and the rest of the category still lists.
    try {
      // The leading backslash makes the path start at the root key, whatever key an earlier
      // OpenKey left current.
      if (reg.OpenKey("\\CLSID\\" + clsid + "\\InprocServer32", false)) {
        const AnsiString module = reg.ReadString("");
        row->SubItems.Put(kModuleColumn, module);
        row->SubItems.Put(kCompanyColumn, GetCompanyName(module));
      }
    } catch (const ERegistryException& e) {
      row->SubItems.Put(kModuleColumn, e.Message());
    }
    try {
      // The merit on the class key is only a fallback: it is written first so that the one in the
      // instance's FilterData replaces it. Bytes 00 00 60 00 at offset 4 show as 0x00600000.
      if (reg.OpenKey("\\CLSID\\" + clsid, false) && reg.ValueExists("Merit"))
        row->SubItems.Put(kMeritColumn, HexWord(static_cast<DWORD>(reg.ReadInteger("Merit")), "0x%.8X"));
      if (reg.OpenKey("\\CLSID\\" + categoryText + "\\Instance\\" + clsid, false)) {
        DWORD merit = 0;
        if (FilterDataWord(ReadFilterData(reg), kFilterDataMeritOffset, &merit))
          row->SubItems.Put(kMeritColumn, HexWord(merit, "0x%.8X"));
      }
    } catch (const ERegistryException& e) {
      row->SubItems.Put(kMeritColumn, e.Message());
    }
    reg.CloseKey();
  }
  lvFilters.AlphaSort();
}

// Columns compare as plain bytes, so capitals sort before small letters. Merits still sort by
// value because they are written with eight fixed hexadecimal digits: "0x00200000" comes before
// "0x00600000".
void TfrMain::lvFiltersCompare(TObject*, TListItem* Item1, TListItem* Item2, int, int& Compare) {
  auto sortText = [this](TListItem* item) -> AnsiString {
    if (SortColumn == 0) return item->Caption();
    if (item->SubItems.Count() >= SortColumn) return item->SubItems[SortColumn - 1];
    return AnsiString();
  };
  const int order = std::strcmp(sortText(Item1).c_str(), sortText(Item2).c_str());
  Compare = order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void TfrMain::lvFiltersColumnClick(TObject*, TListColumn* Column) {
  SortColumn = Column->Index;
  lvFilters.AlphaSort();
}

void TfrMain::lvFiltersDblClick(TObject*) {
  try {
    TListItem* row = lvFilters.Selected();
    GUID clsid;
    // A double click outside the rows gives a null row, and a row with the placeholder id fails
    // the conversion; both end here quietly.
    if (!row || row->SubItems.Count() <= kClsidColumn || !GuidFromString(row->SubItems[kClsidColumn], &clsid)) return;
    // The window is filled before it is shown, so an error while reading the registration is
    // caught below and no window opens.
    frFilter->ShowFilter(clsid);
    frFilter->ShowModal();
  } catch (const Exception&) {
    // Nothing to show for this row.
  }
}

void TfrMain::sbRegAXClick(TObject*) {
  if (odActiveX.Execute()) {
    // The module path travels as an argument of its own, never through a shell.
    const AnsiString program = AnsiString(UserSystem::kSystemDirectory) + "\\regsvr32.exe";
    // CreateProcessA needs a writable buffer for the command line, hence a local string. Its first
    // argument is the program name as the started process sees it, while `program` gives the full
    // path to run.
    std::string commandLine = BuildCommandLine({"regsvr32.exe", odActiveX.FileName});
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started)) {
      // Closing the handles only drops this program's references; the started process is not ended
      // by it.
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    } else {
      Application->MessageBox("Cannot start " + program + ".", "", MB_OK | MB_ICONERROR);
    }
  }
  RefreshFilterList();
}

void TfrMain::sbTrovixClick(TObject*) {
  ShellExecuteA(nullptr, "open", (AnsiString(kTrovixHome) + "?tesk").c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

// Every failure gives an empty string, which replaces the "Unknown Company" placeholder when the
// caller stores it.
AnsiString TfrMain::GetCompanyName(const AnsiString& modulePath) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(modulePath.c_str(), &handle);
  if (size == 0) return AnsiString();
  std::vector<BYTE> info(size);
  if (!GetFileVersionInfoA(modulePath.c_str(), handle, size, info.data())) return AnsiString();
  void* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &translation, &length) || length < 4)
    return AnsiString();
  const auto* b = static_cast<const BYTE*>(translation);
  char digits[9];
  // The first language and code page pair is stored as two little-endian words, and the block name
  // wants each with its high byte first. Bytes 09 04 E4 04 become "040904E4".
  std::snprintf(digits, sizeof digits, "%.2X%.2X%.2X%.2X", b[1], b[0], b[3], b[2]);
  void* value = nullptr;
  if (!VerQueryValueA(info.data(), (AnsiString("\\StringFileInfo\\") + digits + "\\CompanyName").c_str(), &value,
                      &length))
    return AnsiString();
  // The value points into `info`, so the text must be copied before that buffer goes out of scope.
  return AnsiString(static_cast<const char*>(value));
}
