/*
 * Decodes one filter registration into lines of text and edits it in the registry. ShowFilter
 * stores the class id, from which both registry paths are built, then ShowFilterData reads the
 * instance key and passes the raw bytes to ShowPins, which walks the variable-length pin records.
 * The category half of the instance path comes from the main window, so CategoryCLSID must be set
 * there first. Both buttons work on the filter shown last and report by adding lines to the same
 * text.
 */
#include "Filter.h"

#include <cstdio>
#include <cstring>

#include "DSGUIDs.h"
#include "FilterDataValue.h"
#include "MainUnit.h"
#include "Vcl/Registry.h"
#include "Vcl/SysUtils.h"

TfrFilter* frFilter = nullptr;

namespace {

constexpr int kGuidOffsetLimit = 10000;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kPinBytes = 24;
constexpr size_t kTypeBytes = 16;
constexpr size_t kMediumBytes = 4;
constexpr DWORD kSetupVersion = 2;

// The FilterData header and pin record fields this window reads.
constexpr size_t kVersionAt = 0, kMeritAt = 4, kPinCountAt = 8;
// These count from the start of one pin or media type record and are added to the running
// position, whereas the GUID offsets stored in the type records count from the start of the whole
// data.
constexpr size_t kPinFlagsAt = 4, kPinInstancesAt = 8, kPinTypesAt = 12, kPinMediumsAt = 16;
constexpr size_t kTypeMajorAt = 8, kTypeMinorAt = 12;

constexpr DWORD kPinOutput = 0x8, kPinZeroInstances = 0x1, kPinRenderer = 0x2, kPinManyInstances = 0x4;

// The value is passed as a long long, so each format needs exactly one ll conversion, such as %lld
// or %.8llX.
AnsiString Printf(const char* format, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int Bit(DWORD flags, DWORD bit) { return (flags & bit) ? 1 : 0; }

}  // namespace

TfrFilter::TfrFilter()
    : TForm("frFilter"),
      reInfo(this, "reInfo"),
      pnBottom(this, "pnBottom"),
      sbUnReg(&pnBottom, "sbUnReg"),
      sbSetMerit(&pnBottom, "sbSetMerit"),
      edMerit(&pnBottom, "edMerit") {
  Caption = "Filter properties";
  Bounds = {0, 0, 538, 411};
  Position = poScreenCenter;
  reInfo.Align = alClient;
  reInfo.PlainText = true;
  reInfo.ReadOnly = true;
  reInfo.ScrollBars = ssBoth;
  reInfo.WordWrap = false;
  pnBottom.Align = alBottom;
  pnBottom.Bounds.Height = 31;
  pnBottom.BevelOuter = bvNone;
  sbUnReg.Caption = "UnRegister Filter";
  sbUnReg.Bounds = {4, 4, 110, 23};
  sbSetMerit.Caption = "Set Merit";
  sbSetMerit.Bounds = {120, 4, 80, 23};
  edMerit.Bounds = {206, 5, 69, 21};
  sbUnReg.OnClick = [this](TObject* s) { sbUnRegClick(s); };
  sbSetMerit.OnClick = [this](TObject* s) { sbSetMeritClick(s); };
}

AnsiString TfrFilter::InstanceKey() const {
  return "\\CLSID\\" + GuidToString(frMain->CategoryCLSID) + "\\Instance\\" + GuidToString(FilterCLSID);
}

AnsiString TfrFilter::ClassKey() const { return "\\CLSID\\" + GuidToString(FilterCLSID); }

// FilterCLSID has to be set before ShowFilterData, which builds its key from it. The merit text
// set here stays in the edit box when no merit can be read from the registration.
void TfrFilter::ShowFilter(const GUID& filterClsid) {
  FilterCLSID = filterClsid;
  edMerit.SetText("00600000");
  reInfo.Clear();
  AddLine("Category CLSID:" + GuidToString(frMain->CategoryCLSID));
  AddLine("CLSID: " + GuidToString(filterClsid));
  ShowFilterData();
  reInfo.SelStart = 0;
}

AnsiString TfrFilter::GuidNameAt(const std::vector<BYTE>& data, int offset) {
  // With 100 bytes of data, offset 84 still holds a whole GUID (84 + 16 = 100) and 85 does not. A
  // stored offset of 0x80000000 or more arrives as a negative int and is refused before the cast
  // to size_t.
  if (offset > kGuidOffsetLimit || offset < 0 || static_cast<size_t>(offset) + sizeof(GUID) > data.size())
    return "Error";
  GUID guid;
  std::memcpy(&guid, &data[static_cast<size_t>(offset)], sizeof guid);
  return GuidName(guid);
}

void TfrFilter::ShowFilterData() {
  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  if (!reg.OpenKey(InstanceKey(), false)) return;
  AddLine("FriendlyName: [" + reg.ReadString("FriendlyName") + "]");
  const std::vector<BYTE> data = ReadFilterData(reg);
  DWORD version = 0, merit = 0;
  // Data shorter than eight bytes ends the display after the friendly name.
  if (!FilterDataWord(data, kVersionAt, &version) || !FilterDataWord(data, kMeritAt, &merit)) return;
  AddLine(Printf("Version: %lld", static_cast<int>(version)));
  AddLine(Printf("Merit: 0x%.8llX", merit));
  edMerit.SetText(Printf("%.8llX", merit));
  if (version == kSetupVersion) ShowPins(data);
}

void TfrFilter::ShowPins(const std::vector<BYTE>& data) {
  DWORD pins = 0;
  if (!FilterDataWord(data, kPinCountAt, &pins)) return;
  AddLine(Printf("Pin count: %lld", static_cast<int>(pins)));
  // Records have no stored positions, so `at` must advance past everything a pin owns. A first pin
  // with two media types and one medium puts the next pin at 16 + 24 + 2 * 16 + 4 = 76.
  size_t at = kHeaderBytes;
  for (DWORD i = 0; i < pins; ++i) {
    DWORD flags = 0, instances = 0, types = 0, mediums = 0;
    if (!FilterDataWord(data, at + kPinFlagsAt, &flags) || !FilterDataWord(data, at + kPinInstancesAt, &instances) ||
        !FilterDataWord(data, at + kPinTypesAt, &types) || !FilterDataWord(data, at + kPinMediumsAt, &mediums) ||
        at + kPinBytes > data.size())
      return;
    AddLine(Printf("----- Pin %lld ------", i));
    char line[96];
    std::snprintf(line, sizeof line, "Flags: Output:%d ZeroInst:%d Renderer:%d ManyInst:%d", Bit(flags, kPinOutput),
                  Bit(flags, kPinZeroInstances), Bit(flags, kPinRenderer), Bit(flags, kPinManyInstances));
    AddLine(line);
    AddLine(Printf("Instances: %lld", static_cast<int>(instances)));
    AddLine(Printf("Media Types: %lld", static_cast<int>(types)));
    at += kPinBytes;
    // The minor type offset is the last word of a 16-byte record, so reading it proves that the
    // record is whole. A type count beyond the data therefore stops at the first missing record.
    for (DWORD j = 0; j < types; ++j) {
      DWORD major = 0, minor = 0;
      if (!FilterDataWord(data, at + kTypeMajorAt, &major) || !FilterDataWord(data, at + kTypeMinorAt, &minor)) return;
      AddLine(Printf("Type: %lld", j));
      AddLine(" MajorType: " + GuidNameAt(data, static_cast<int>(major)));
      AddLine("  MinorType: " + GuidNameAt(data, static_cast<int>(minor)));
      at += kTypeBytes;
    }
    // The pin's mediums follow its media types; the next pin record starts after them.
    if (mediums > (data.size() - std::min(at, data.size())) / kMediumBytes) return;
    // The check above divides the bytes left instead of multiplying the count, so a huge count
    // cannot wrap and this step stays within the data.
    at += mediums * kMediumBytes;
  }
}

void TfrFilter::sbUnRegClick(TObject*) {
  if (Application->MessageBox("Are you sure UNLINK filter from DirectShow engine ?", "UnRegister Filter",
                              MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  // The deletions are independent: the class key is tried even if the instance key was not there,
  // and each result gets its own line.
  AddLine(reg.DeleteKey(InstanceKey()) ? "*** Filter removed from category" : "*** Filter was not exist in category.");
  AddLine(reg.DeleteKey(ClassKey()) ? "*** Filter unlinked from module" : "*** Filter was not linked to any module.");
}

void TfrFilter::sbSetMeritClick(TObject*) {
  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  if (!reg.OpenKey(InstanceKey(), false)) return;
  // The value is read again so that only the four merit bytes change and the pin records are
  // written back as they were.
  std::vector<BYTE> data = ReadFilterData(reg);
  // A missing or short value becomes a bare version and merit, with no pin count for ShowPins to
  // read.
  if (data.size() < 8) {
    const DWORD version = kSetupVersion;
    data.assign(8, 0);
    std::memcpy(data.data(), &version, sizeof version);
  }
  int merit = 0;
  // The "$" prefix makes the conversion hexadecimal, so "00600000" gives 0x600000. Text that does
  // not convert leaves the registry untouched.
  if (!TryStrToInt("$" + edMerit.Text(), merit)) return;
  std::memcpy(&data[kMeritAt], &merit, sizeof merit);
  try {
    reg.WriteBinaryData("FilterData", data.data(), static_cast<int>(data.size()));
    AddLine("*** Merit was modified");
  } catch (const ERegistryException&) {
    AddLine("*** Merit modification was failed");
  }
}
