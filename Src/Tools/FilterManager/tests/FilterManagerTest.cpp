/*
 * Drives the filter manager's two forms against an emulated registry and checks the list rows, the
 * decoded property lines, the message boxes and the registry itself. Registrations arrive through
 * a module's DllRegisterServer, through the mapper or as keys written by hand, and the list shows
 * them as of its last read: on Show, a category change, a refresh or the closing of the properties
 * window. Tests that need just the properties form set the main form's CategoryCLSID and call
 * ShowFilter directly. Answers for message boxes and file dialogs are scripted before the click
 * that asks for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "CommandLine.h"
#include "DSGUIDs.h"
#include "DirectShow/Uuids.h"
#include "LumoGuids.h"
#include "FilterManagerFixture.h"
#include "User/CommandLine.h"
#include "User/ProcessApi.h"
#include "User/Shell.h"
#include "User/SystemDirectory.h"
#include "User/WinUser.h"
#include "Vcl/Dialogs.h"

namespace FilterManagerTesting {
namespace {

// {A1000000-0000-4000-8000-0000000000A1} and neighbours: filters written by the tests.
constexpr GUID TestClsid(BYTE n) { return {0xA1000000u + n, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, n}}; }

// Builds a FilterData value from 32-bit words in the machine's little-endian order; the first is
// the version, the second the merit. A larger `size` pads with zero bytes, but a smaller one never
// shortens: {2, 0x00600000} with size 20000 gives 8 bytes of words and 19992 zeros, with size 5
// still 8 bytes.
std::vector<BYTE> FilterDataOf(std::initializer_list<DWORD> words, size_t size = 0) {
  std::vector<BYTE> data(std::max(size, words.size() * 4), 0);
  size_t at = 0;
  for (DWORD w : words) {
    std::memcpy(&data[at], &w, 4);
    at += 4;
  }
  return data;
}

// Text of the merit column. A missing row yields a marker string, so the comparison fails with a
// readable message instead of dereferencing a null row.
std::string Merit(TListItem* row) { return row ? row->SubItems[0] : "<no row>"; }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(FilterManager, ListsTheSystemsCategoriesAndTheFiltersWithTheirModuleCompanyAndClassId) {
  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallExport("LumoMjpgCapture.dll", "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallExport("Syncle.dll", "DllRegisterServer"), S_OK);
  frMain->Show();

  EXPECT_EQ(frMain->cbCategory.Text(), "DirectShow Filters");
  EXPECT_GE(frMain->cbCategory.Items.IndexOf("Video Capture Sources"), 0);
  TListItem* renderer = Row("Null Renderer");
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->SubItems[0], "0x00200000");
  EXPECT_EQ(renderer->SubItems[1], "Null Filter Works");
  EXPECT_NE(renderer->SubItems[2].find("DSTESTFILTERS"), std::string::npos);
  EXPECT_EQ(renderer->SubItems[3], "{8E7D6C5B-4A39-4817-9F6E-5D4C3B2A1908}");
  // Rows are matched by module path, so the checks in the loop would pass unnoticed if no row
  // matched. The flag proves that at least one did.
  bool syncListed = false;
  for (int i = 0; i < frMain->lvFilters.ItemCount(); ++i) {
    TListItem* row = frMain->lvFilters.Item(i);
    if (row->SubItems[2].find("Syncle") == std::string::npos) continue;
    syncListed = true;
    EXPECT_EQ(row->SubItems[1], "") << "a module without a version block names no company";
    EXPECT_EQ(row->SubItems[0], "0x00200000");  // MERIT_DO_NOT_USE
  }
  EXPECT_TRUE(syncListed);

  // Choosing a category refills the list and moves CategoryCLSID with it, which is the value the
  // properties form works with.
  frMain->cbCategory.UserSelect(frMain->cbCategory.Items.IndexOf("Video Capture Sources"));
  ASSERT_EQ(frMain->lvFilters.ItemCount(), 1);
  EXPECT_NE(frMain->lvFilters.Item(0)->SubItems[2].find("LumoMjpgCapture"), std::string::npos);
  EXPECT_EQ(GuidToString(frMain->CategoryCLSID), GuidToString(CLSID_VideoInputDeviceCategory));

  frMain->cbCategory.UserSelect(frMain->cbCategory.Items.IndexOf("Transmit Devices"));
  EXPECT_EQ(frMain->lvFilters.ItemCount(), 0) << "an empty category lists nothing, without an error";
  EXPECT_TRUE(UserWindows::MessageBoxesShown().empty());
  ASSERT_EQ(CallExport("LumoMjpgRender.dll", "DllRegisterServer"), S_OK);
  // The refresh rereads the category still selected, so the module registered just before appears
  // under Transmit Devices.
  frMain->sbRefresh.Click();
  ASSERT_EQ(frMain->lvFilters.ItemCount(), 1);
  EXPECT_NE(frMain->lvFilters.Item(0)->SubItems[2].find("LumoMjpgRender"), std::string::npos);
  EXPECT_EQ(frMain->lvFilters.Item(0)->SubItems[3], GuidToString(CLSID_LumoRenderFilter));
}

// Alpha has a merit in both places and shows the one from FilterData, Bravo falls back to the
// class key's value, and Charlie has neither and gets a fixed text.
TEST_F(FilterManager, MeritComesFromFilterDataThenTheClassKeyAndSortsAsText) {
  const std::vector<BYTE> data = FilterDataOf({2, 0x00600000});
  const DWORD classMerit = 0x00200000;
  AddHandRegistration(TestClsid(1), "Alpha", &data, &classMerit);
  AddHandRegistration(TestClsid(2), "Bravo", nullptr, &classMerit);
  AddHandRegistration(TestClsid(3), "Charlie", nullptr, nullptr);
  frMain->Show();
  EXPECT_EQ(Merit(Row("Alpha")), "0x00600000");
  EXPECT_EQ(Merit(Row("Bravo")), "0x00200000");
  EXPECT_EQ(Merit(Row("Charlie")), "Unknown Merit");

  // Column 0 is the caption, so column 1 is SubItems[0], the merit. Compared as text, "0x00200000"
  // precedes "0x00600000", and "Unknown Merit" comes last because '0' sorts before 'U'.
  frMain->lvFilters.UserClickColumn(1);
  ASSERT_EQ(frMain->lvFilters.ItemCount(), 3);
  EXPECT_EQ(frMain->lvFilters.Item(0)->Caption(), "Bravo");
  EXPECT_EQ(frMain->lvFilters.Item(1)->Caption(), "Alpha");
  EXPECT_EQ(frMain->lvFilters.Item(2)->Caption(), "Charlie");
  frMain->lvFilters.UserClickColumn(0);
  EXPECT_EQ(frMain->lvFilters.Item(0)->Caption(), "Alpha");
}

// Each fault must stay within its own row: the error text lands in the cell that could not be
// read, no message box appears, and the other rows keep their values.
TEST_F(FilterManager, AMalformedRegistrationShowsAsABadRowAndTheRestStillList) {
  const std::vector<BYTE> good = FilterDataOf({2, 0x00600000});
  AddHandRegistration(TestClsid(1), "Good", &good, nullptr);
  AddHandRegistration(TestClsid(2), "Text FilterData", nullptr, nullptr);
  // Stores a string where a binary value is expected. The helper above was given no FilterData, so
  // this is the value the list finds.
  WriteText(InstanceKey(CLSID_LegacyAmFilterCategory, TestClsid(2)), "FilterData", "not binary");
  // 20000 bytes is more than 16 KiB (16384), so a reader with a fixed buffer of that size would
  // not get the value.
  std::vector<BYTE> huge = FilterDataOf({2, 0x00300000}, 20000);
  AddHandRegistration(TestClsid(3), "Huge FilterData", &huge, nullptr);
  AddHandRegistration(TestClsid(4), "Number module", nullptr, nullptr);
  // Puts a DWORD where the module's path is expected as a string, so the error shows up in the
  // module column.
  WriteDword("CLSID\\" + GuidToString(TestClsid(4)) + "\\InprocServer32", "", 7);
  frMain->Show();

  EXPECT_TRUE(UserWindows::MessageBoxesShown().empty());
  EXPECT_EQ(Merit(Row("Good")), "0x00600000");
  EXPECT_NE(Merit(Row("Text FilterData")).find("FilterData"), std::string::npos);
  EXPECT_EQ(Merit(Row("Huge FilterData")), "0x00300000") << "read at its full size";
  // Asserted rather than expected, since the next check dereferences the row.
  ASSERT_NE(Row("Number module"), nullptr);
  EXPECT_NE(Row("Number module")->SubItems[2].find("Invalid data type"), std::string::npos);
}

TEST_F(FilterManager, PropertiesDecodeWhatTheMapperWasGivenFieldByField) {
  const REGPINTYPES videoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}};
  const REGPINTYPES outputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
  const REGPINMEDIUM mediums[] = {{TestClsid(9), 1, 2}, {TestClsid(10), 3, 4}};
  // Pin 0 carries two mediums and pin 1 none. A decoder that failed to step over the mediums would
  // take them for pin 1's record, and the lines expected below would not come out.
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_RENDERER, 1, 1, videoTypes, 2, mediums, nullptr},
      {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY, 3, 2, outputTypes, 0, nullptr, nullptr},
  };
  REGFILTER2 setup = {};
  // Version 2 makes the mapper read the REGFILTERPINS2 members of the union, cPins2 and rgPins2;
  // version 1 would select the older pin layout.
  setup.dwVersion = 2;
  setup.dwMerit = 0x00400001;
  setup.cPins2 = 2;
  setup.rgPins2 = pins;
  ASSERT_EQ(RegisterThroughMapper(TestClsid(5), u"Two Pins", setup), S_OK);
  frMain->Show();

  const std::vector<std::string> lines = OpenProperties("Two Pins");
  const std::vector<std::string> expected = {
      "Category CLSID:" + GuidToString(CLSID_LegacyAmFilterCategory),
      "CLSID: " + GuidToString(TestClsid(5)),
      "FriendlyName: [Two Pins]",
      "Version: 2",
      "Merit: 0x00400001",
      "Pin count: 2",
      "----- Pin 0 ------",
      "Flags: Output:0 ZeroInst:0 Renderer:1 ManyInst:0",
      "Instances: 1",
      "Media Types: 1",
      "Type: 0",
      " MajorType: " + GuidName(MEDIATYPE_Video),
      "  MinorType: " + GuidName(MEDIASUBTYPE_MJPG),
      // The first pin's mediums lie between its types and the second pin's record.
      "----- Pin 1 ------",
      "Flags: Output:1 ZeroInst:1 Renderer:0 ManyInst:1",
      "Instances: 3",
      "Media Types: 2",
      "Type: 0",
      " MajorType: " + GuidName(MEDIATYPE_Audio),
      "  MinorType: " + GuidName(MEDIASUBTYPE_PCM),
      "Type: 1",
      " MajorType: " + GuidName(MEDIATYPE_Video),
      "  MinorType: " + GuidName(MEDIASUBTYPE_YUY2),
  };
  // Comparing the whole list also catches surplus, missing or reordered lines.
  EXPECT_EQ(lines, expected);
  // The edit field holds the eight hexadecimal digits without the "0x" of the list, the same
  // notation a user types to change the merit.
  EXPECT_EQ(frFilter->edMerit.Text(), "00400001");
}

TEST_F(FilterManager, PropertiesOfUnusualFilterDataStayInsideTheBytesRead) {
  const std::vector<BYTE> version1 = FilterDataOf({1, 0x00200000, 1, 0});
  // One pin with one type whose major GUID offset lies far past the value; the minor one reads
  // the value's own first bytes.
  const std::vector<BYTE> farOffset = FilterDataOf({2, 0x00600000, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 12000, 0});
  // A pin count that promises more than the bytes hold.
  const std::vector<BYTE> shortPins = FilterDataOf({2, 0x00600000, 40, 0, 0, 0, 0, 0});
  AddHandRegistration(TestClsid(1), "Version one", &version1, nullptr);
  AddHandRegistration(TestClsid(2), "Far offset", &farOffset, nullptr);
  AddHandRegistration(TestClsid(3), "Short pins", &shortPins, nullptr);
  frMain->Show();

  std::vector<std::string> lines = OpenProperties("Version one");
  // Three identity lines, the version and the merit make five. The third word says one pin, yet a
  // version 1 value gets no pin lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Version: 1");
  EXPECT_EQ(lines[4], "Merit: 0x00200000");

  lines = OpenProperties("Far offset");
  // The value has 14 words, or 56 bytes, so offset 12000 lies outside it and the name is replaced
  // by an error text.
  EXPECT_TRUE(Contains(lines, " MajorType: Error"));
  // Offset 0 reads the first 16 bytes as a GUID. Word 2 becomes the first group, 0x00600000 splits
  // into 0000 and 0060, and the pin count 1 supplies the leading 01 of the last eight bytes.
  EXPECT_TRUE(Contains(lines, "  MinorType: {00000002-0000-0060-0100-000000000000}"));

  lines = OpenProperties("Short pins");
  // The count is shown as stored, although 8 words, or 32 bytes, cannot hold 40 pins. Decoding
  // ends where the bytes do, so no second pin appears.
  EXPECT_TRUE(Contains(lines, "Pin count: 40"));
  EXPECT_FALSE(Contains(lines, "----- Pin 1 ------"));
}

TEST_F(FilterManager, DoubleClickOnARowWithoutAClassIdShowsNothing) {
  // The instance key gets a FriendlyName but no CLSID value. The filter is still listed, but there
  // is no class id with which to open its properties.
  const std::string instance = "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\Nameless";
  WriteText(instance, "FriendlyName", "No class id");
  frMain->Show();
  ASSERT_NE(Row("No class id"), nullptr);
  EXPECT_EQ(Row("No class id")->SubItems[3], "Unknown CLSID");
  EXPECT_TRUE(OpenProperties("No class id").empty());
  EXPECT_TRUE(UserWindows::MessageBoxesShown().empty());
}

TEST_F(FilterManager, ClosingThePropertiesWindowRereadsAndSelectsTheDefaultCategoryAgain) {
  const std::vector<BYTE> data = FilterDataOf({2, 0x00600000});
  AddHandRegistration(TestClsid(1), "Alpha", &data, nullptr);
  ASSERT_EQ(CallExport("LumoMjpgCapture.dll", "DllRegisterServer"), S_OK);
  frMain->Show();
  frMain->cbCategory.UserSelect(frMain->cbCategory.Items.IndexOf("Video Capture Sources"));
  ASSERT_EQ(frMain->lvFilters.ItemCount(), 1);
  // The helper returns once the modal window has closed, so the checks below see the main form
  // after its reread. Unlike a refresh, this reread drops the chosen category.
  EXPECT_FALSE(OpenProperties(frMain->lvFilters.Item(0)->Caption()).empty());
  EXPECT_EQ(frMain->cbCategory.Text(), "DirectShow Filters");
  EXPECT_NE(Row("Alpha"), nullptr);
}

// One row of the merit test: the value stored beforehand, the text typed, and what the registry
// must hold afterwards.
struct MeritCase {
  const char* name;
  // Exact stored size before the change; its low byte also picks the test filter's class id.
  size_t filterDataBytes;
  const char* typed;
  std::vector<BYTE> expectedFirst8;  // empty: nothing written
  // Size of the whole value afterwards. It grows only when the value was too short for version and
  // merit, as from 5 to 8 bytes.
  size_t expectedBytes;
};

TEST_F(FilterManager, SetMeritWritesTheTypedMeritIntoFilterData) {
  const MeritCase cases[] = {
      {"long value", 1000, "200000", {2, 0, 0, 0, 0x00, 0x00, 0x20, 0x00}, 1000},
      {"short value", 5, "200000", {2, 0, 0, 0, 0x00, 0x00, 0x20, 0x00}, 8},
      {"value past 16 KiB", 20000, "200000", {2, 0, 0, 0, 0x00, 0x00, 0x20, 0x00}, 20000},
      {"not hexadecimal", 1000, "12G", {}, 1000},
  };
  for (const MeritCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> data = FilterDataOf({2, 0x00600000}, c.filterDataBytes);
    // FilterDataOf never returns fewer than the 8 bytes of its words, so the 5-byte case is cut
    // here, leaving the version and the lowest merit byte.
    data.resize(c.filterDataBytes);
    // Gives 0xE8 for 1000, 5 for 5 and 0x20 for 20000. The two 1000-byte cases share a class id,
    // so the last one writes its fresh data over the first one's result.
    const GUID clsid = TestClsid(static_cast<BYTE>(c.filterDataBytes & 0xFF));
    AddHandRegistration(clsid, c.name, &data, nullptr);
    frMain->CategoryCLSID = CLSID_LegacyAmFilterCategory;
    frFilter->ShowFilter(clsid);
    // Counted after ShowFilter has filled the lines and before the click, so a difference can come
    // only from the button.
    const size_t linesBefore = InfoLines().size();
    frFilter->edMerit.UserTyped(c.typed);
    frFilter->sbSetMerit.Click();
    const std::vector<BYTE> written = ReadBinary(InstanceKey(CLSID_LegacyAmFilterCategory, clsid), "FilterData");
    // Must stop the test on a mismatch, because the comparison below takes the first 8 bytes
    // without a further check.
    ASSERT_EQ(written.size(), c.expectedBytes);
    if (c.expectedFirst8.empty()) {
      // Text that is not hexadecimal leaves the value byte for byte as it was and adds no success
      // line.
      EXPECT_EQ(written, data);
      EXPECT_EQ(InfoLines().size(), linesBefore);
    } else {
      EXPECT_EQ(std::vector<BYTE>(written.begin(), written.begin() + 8), c.expectedFirst8);
      EXPECT_EQ(InfoLines().back(), "*** Merit was modified");
    }
  }
}

TEST_F(FilterManager, UnregisterAsksFirstThenRemovesTheInstanceAndTheClass) {
  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllRegisterServer"), S_OK);
  const GUID clsid = {0x8E7D6C5B, 0x4A39, 0x4817, {0x9F, 0x6E, 0x5D, 0x4C, 0x3B, 0x2A, 0x19, 0x08}};
  const std::string instance = InstanceKey(CLSID_LegacyAmFilterCategory, clsid);
  const std::string classKey = "CLSID\\" + GuidToString(clsid);
  frMain->CategoryCLSID = CLSID_LegacyAmFilterCategory;
  frFilter->ShowFilter(clsid);

  // The answer stays in force until it is replaced, so the IDYES set further down serves both
  // later clicks.
  UserWindows::SetMessageBoxAnswer(IDNO);
  frFilter->sbUnReg.Click();
  ASSERT_EQ(UserWindows::MessageBoxesShown().size(), 1u);
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].text, "Are you sure UNLINK filter from DirectShow engine ?");
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].caption, "UnRegister Filter");
  // After a No, both the category instance and the class key must still be there.
  EXPECT_TRUE(KeyExists(instance));
  EXPECT_TRUE(KeyExists(classKey + "\\InprocServer32"));

  UserWindows::SetMessageBoxAnswer(IDYES);
  frFilter->sbUnReg.Click();
  EXPECT_FALSE(KeyExists(instance));
  EXPECT_FALSE(KeyExists(classKey));
  // With both keys gone, a further confirmed click reports that there was nothing to remove.
  frFilter->sbUnReg.Click();
  const std::vector<std::string> lines = InfoLines();
  // Each confirmed click adds two lines, one for the category and one for the module, so the last
  // four cover both clicks.
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"*** Filter removed from category", "*** Filter unlinked from module",
                                            "*** Filter was not exist in category.",
                                            "*** Filter was not linked to any module."}));
}

TEST_F(FilterManager, RegisterActiveXStartsRegsvr32WithThePathAsOneArgument) {
  frMain->Show();
  // Guards the later check: the row must be absent now, or finding it afterwards would prove
  // nothing.
  ASSERT_EQ(Row("Null Renderer"), nullptr);
  const std::string module = std::string(UserSystem::kSystemDirectory) + "\\DSTESTFILTERS.DLL";
  Vcl::ScriptOpenDialog(module);
  frMain->sbRegAX.Click();
  // Registration runs in a separately started program. Without this wait the refresh below could
  // read the registry before the filter is in it.
  ASSERT_TRUE(Machine::Programs::WaitForStartedPrograms(30000));
  frMain->sbRefresh.Click();
  EXPECT_NE(Row("Null Renderer"), nullptr);
  ASSERT_FALSE(UserWindows::MessageBoxesShown().empty());
  EXPECT_EQ(UserWindows::MessageBoxesShown().back().text, "DllRegisterServer in " + module + " succeeded.");

  // A path that would break out of a quoted command line still reaches regsvr32 whole.
  const std::string hostile = "C:\\x\" & evil & \"y\\ \\\\\"z.dll";
  // The path mixes quotes, blanks, ampersands and backslashes right before a quote, which Windows
  // argument splitting treats specially. The failure message repeats the path as received, so an
  // exact match proves it arrived as one argument.
  Vcl::ScriptOpenDialog(hostile);
  frMain->sbRegAX.Click();
  ASSERT_TRUE(Machine::Programs::WaitForStartedPrograms(30000));
  EXPECT_EQ(UserWindows::MessageBoxesShown().back().text, "LoadLibrary(\"" + hostile + "\") failed.");

  // A cancelled dialog still refreshes the list.
  const std::vector<BYTE> data = FilterDataOf({2, 0x00600000});
  AddHandRegistration(TestClsid(1), "Added meanwhile", &data, nullptr);
  Vcl::ScriptOpenDialog(std::nullopt);
  frMain->sbRegAX.Click();
  EXPECT_NE(Row("Added meanwhile"), nullptr);
}

TEST_F(FilterManager, TheMakersButtonOpensItsPageMaximised) {
  // Drops launches recorded earlier, so that the count of one below belongs to this click.
  UserShell::ClearExecutions();
  frMain->sbTrovix.Click();
  const auto executions = UserShell::Executions();
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].Operation, "open");
  EXPECT_EQ(executions[0].File, std::string(kTrovixHome) + "?tesk");
  EXPECT_EQ(executions[0].ShowCommand, SW_SHOWMAXIMIZED);
}

class FilterManagerWithoutEnumerator : public FilterManager {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp runs, as that is where the machine is prepared.
    registerDeviceEnumerator_ = false;
    FilterManager::SetUp();
  }
};

TEST_F(FilterManagerWithoutEnumerator, AFailedCallShowsItsTextAndScopeInTheErrorBox) {
  frMain->Show();
  // Exactly one box: the failure is reported once, with the system's text on the first line and
  // the failed call on the second.
  ASSERT_EQ(UserWindows::MessageBoxesShown().size(), 1u);
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].text,
            "Class not registered.\r\nScope:[CoCreateInstance(CLSID_SystemDeviceEnum)]");
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].caption, "Sievra 0.2");
  EXPECT_EQ(frMain->lvFilters.ItemCount(), 0);
}

TEST(FilterManagerCommandLine, ArgumentsComeBackWhole) {
  // The awkward cases are a blank, an inner quote, a trailing backslash and an empty argument. By
  // the usual Windows rules, backslashes before a quote are doubled: a quoted path ending in one
  // backslash needs two, or the closing quote would be read as a literal character.
  const std::vector<std::vector<std::string>> cases = {
      {"regsvr32.exe", "C:\\Program Files\\x.ax"},
      {"regsvr32.exe", "C:\\a\"b.dll"},
      {"regsvr32.exe", "C:\\dir with blank\\"},
      {"regsvr32.exe", "x\\\\\"y", "", "a & b | c"},
      {"regsvr32.exe", "plain"},
  };
  for (const auto& arguments : cases) EXPECT_EQ(UserCommandLine::Split(BuildCommandLine(arguments)), arguments);
}

}  // namespace
}  // namespace FilterManagerTesting
