/*
 * Exercises the drive test's flat exports, mostly linked directly and at the end through the
 * loaded module. The fixture attaches the library, selects a drive and owns a status window whose
 * text history the tests read back. Speeds pass through registry values: tests store them to steer
 * the calculated rates, and a drive test writes its measured figures to the same place, or nothing
 * when it fails. ESC presses and some faults come from a hook that runs on file transfers, so that
 * they land at a chosen block. Changes to the set of drives come before the attach, which lists
 * them.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "DiskTestFixture.h"
#include "DriveList.h"
#include "Language.h"
#include "RegEntry.h"
#include "Spindra.h"
#include "StoredSpeeds.h"
#include "User/WinBase.h"

namespace {

// Drive indexes count letters from A as 0, so C is 2 and the last valid index is 25.
constexpr int kDriveC = 2;

std::string Path(const char* key, const char* subKey) { return std::string(key) + "\\" + subKey; }

// Stores a speed under the value name of drive D, the lower-case letter with its colon. Tests that
// pass these values to the rate functions must therefore select D.
void PutSpeed(HKEY root, const char* key, const char* subKey, DWORD value) {
  ASSERT_TRUE(RegWrite(root, Path(key, subKey).c_str(), "d:", &value, REG_DWORD, nullptr));
}

// Returns false when the value is absent, which the failure tests use to show that nothing was
// stored.
bool GetSpeed(HKEY root, const char* key, const char* subKey, DWORD* value) {
  return RegRead(root, Path(key, subKey).c_str(), "d:", value, REG_DWORD, nullptr);
}

// Attaching is left to each test, so that drive types, labels and registry values can be prepared
// first. The attached flag is set only after a successful attach, and the destructor relies on it
// to detach once, also when an assertion ended the test early.
class SpindraTest : public DiskTestFixture {
 protected:
  SpindraTest() { attached = false; }
  ~SpindraTest() override {
    if (attached) SpindraDetach();
    if (status) DestroyWindow(status);
  }
  void Attach() {
    ASSERT_TRUE(SpindraAttach(UserResources::AddLinkedModule("Spindra", LumoModuleResources())));
    attached = true;
  }
  // A failed assertion in Attach returns from that helper only, so the selection below is still
  // tried and reports its own failure.
  void AttachAndSelectD() {
    Attach();
    ASSERT_TRUE(SelectDrivefromIndex(kDriveD));
  }
  // Creates the window that receives the progress texts. Its initial text becomes the first
  // history entry and is what a finished test must restore. Call it once per test: a second call
  // would overwrite the handle, and the destructor would destroy only the newer window.
  HWND Status() {
    status = CreateWindowExA(0, "STATIC", "Ready", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status;
  }
  // The history keeps growing over several drive tests in one test body, so loops look at entries
  // counted from the end.
  std::vector<std::string> Texts() { return UserWindows::TextHistory(status); }

  bool attached;
  HWND status = nullptr;
};

// With C a CD-ROM and D a network drive no fixed drive remains, so each selection fails and the
// calls below run without a selected drive.
TEST_F(SpindraTest, NoFixedDriveAnswersZeroEverywhere) {
  UserVolumes::SetDriveType('C', DRIVE_CDROM);
  UserVolumes::SetDriveType('D', DRIVE_REMOTE);
  Attach();
  EXPECT_FALSE(SelectFirstDrive());
  EXPECT_FALSE(SelectNextDrive());
  EXPECT_FALSE(SelectDrivefromIndex(kDriveD));
  // The filled buffer and the 7 are markers: the buffer must come back unchanged, while the type
  // must be overwritten with 0.
  char buffer[8] = "xxxxxxx";
  int type = 7;
  // The lambdas bring exports with different parameters and return types to one signature, so that
  // a single loop can check them and name the one that fails.
  const std::pair<const char*, std::function<DWORD()>> exports[] = {
      {"DriveIndex", [] { return static_cast<DWORD>(DriveIndex()); }},
      {"DrivePath", [&] { return static_cast<DWORD>(DrivePath(buffer, sizeof buffer)); }},
      {"DriveName", [&] { return static_cast<DWORD>(DriveName(buffer, sizeof buffer)); }},
      {"FreekBytes", FreekBytes},
      {"TotalkBytes", TotalkBytes},
      {"IfTested", [] { return static_cast<DWORD>(IfTested()); }},
      {"ReadSpeed", ReadSpeed},
      {"WriteSpeed", WriteSpeed},
      {"ReadSpeedMin", ReadSpeedMin},
      {"WriteSpeedMax", WriteSpeedMax},
      {"VideoTransferRate", [] { return VideoTransferRate(0, 0); }},
      {"VideoRecStreamRate", VideoRecStreamRate},
      {"VideoPlayStreamRate", VideoPlayStreamRate},
      {"VideoDualPlayStreamRate", VideoDualPlayStreamRate},
      {"MaxRecTime", [] { return MaxRecTime(500, 20); }},
      {"TestDrive", [] { return TestDrive(nullptr, 0, 0, nullptr); }},
  };
  for (const auto& [name, call] : exports) EXPECT_EQ(call(), 0u) << name;
  EXPECT_EQ(DriveType(&type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_STREQ(buffer, "xxxxxxx");
}

// A failed selection must leave the earlier one in place, which is why the index is read again
// after the refused calls.
TEST_F(SpindraTest, SelectionWalksTheFixedDrivesInLetterOrder) {
  Attach();
  ASSERT_TRUE(SelectFirstDrive());
  EXPECT_EQ(DriveIndex(), kDriveC);
  ASSERT_TRUE(SelectNextDrive());
  EXPECT_EQ(DriveIndex(), kDriveD);
  EXPECT_FALSE(SelectNextDrive());  // the last drive stays selected
  EXPECT_EQ(DriveIndex(), kDriveD);
  EXPECT_FALSE(SelectDrivefromIndex(26));  // no drive letter
  EXPECT_FALSE(SelectDrivefromIndex(-1));
  // Index 25 is Z, a valid letter, so this refusal comes from the list of fixed drives and not
  // from the range check.
  EXPECT_FALSE(SelectDrivefromIndex(25));  // not a fixed drive here
  EXPECT_EQ(DriveIndex(), kDriveD);
  EXPECT_TRUE(SelectDrivefromIndex(kDriveC));
  int type = 0;
  // The return value is 0 here just as it is without a drive; only the stored type tells the two
  // cases apart.
  EXPECT_EQ(DriveType(&type), 0);
  EXPECT_EQ(type, static_cast<int>(DRIVE_FIXED));
}

// The length counts modulo 256 and includes room for the terminator. With 3 the two characters and
// the zero fit; with 2 only the characters are copied. A result of 1 means that nothing was
// copied.
TEST_F(SpindraTest, DrivePathAndNameLengths) {
  UserVolumes::SetVolumeLabel('D', "CAPTURE");
  AttachAndSelectD();
  struct Case {
    int length;
    int result;
    const char* expected;  // the buffer afterwards
  } cases[] = {
      {256, 1, "########"},  // length modulo 256 is 0: nothing copied
      {2, 0, "D:######"},    // the path just fits: no terminator
      {3, 0, "D:"},
      {258, 0, "D:######"},  // 258 modulo 256 is 2
      {64, 0, "D:"},
  };
  for (const Case& c : cases) {
    // Eight marks and a terminator: when two bytes are copied without a zero, the remaining marks
    // show through and the string still ends inside the array. This also holds for length 258,
    // which far exceeds the array but copies only two bytes.
    char buffer[9] = "########";
    EXPECT_EQ(DrivePath(buffer, c.length), c.result) << c.length;
    EXPECT_EQ(std::string(buffer), std::string(c.expected)) << c.length;
  }
  char name[16] = "";
  EXPECT_EQ(DriveName(name, sizeof name), 0);
  EXPECT_STREQ(name, "CAPTURE");
  EXPECT_GT(TotalkBytes(), 0u);
  EXPECT_GT(FreekBytes(), 0u);
}

// The expected rates take 9/10 of the stored speed and turn bytes into bits: 10000 gives 9000,
// times 8 is 72000. Playing two streams first gives up 200 and then halves the rest: (9000 - 200)
// / 2 * 8 = 35200.
TEST_F(SpindraTest, RatesFromStoredSpeeds) {
  PutSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, 10000);
  PutSpeed(HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, 10000);
  AttachAndSelectD();
  // Stored speeds do not make a drive tested; only a drive test in this session does.
  EXPECT_FALSE(IfTested());
  EXPECT_EQ(WriteSpeed(), 10000u);
  EXPECT_EQ(VideoRecStreamRate(), 72000u);
  EXPECT_EQ(VideoPlayStreamRate(), 72000u);
  EXPECT_EQ(VideoDualPlayStreamRate(), 35200u);
  EXPECT_EQ(VideoTransferRate(0, 0), DiskTest().SystemSpeed->TransferRate(10000, 0));
  EXPECT_GT(VideoTransferRate(0, 0), 0u);  // even where no memory copy took a tick of the clock
  EXPECT_EQ(WriteSpeedMax(), 0u);  // block speeds exist only for a tested drive
  // A stream of rate zero must yield 0 rather than a division by zero.
  EXPECT_EQ(MaxRecTime(0, 0), 0u);
  // The scratch folder shares its disk with everything else running: pin what the free space
  // queries report so both reads below see one figure.
  UserFiles::DiskFullAfter(100ull << 20);
  // 100 MB is 104857600 bytes, or 102400 KB.
  EXPECT_EQ(FreekBytes(), 102400u);
  // The two arguments add up to 1024, and 102400 / 1024 is 100.
  EXPECT_EQ(MaxRecTime(1000, 24), 100u);

  // The new value takes effect without selecting the drive again. 222 * 9 / 10 is 199 in whole
  // numbers, so subtracting 200 would wrap around in an unsigned type; the result must be 0
  // instead.
  PutSpeed(HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, 222);  // 9/10 of it is below 200
  EXPECT_EQ(VideoDualPlayStreamRate(), 0u);
}

// The user's values decide which key is used. If the newer key holds none, both speeds come from
// the older key and the machine's value is ignored. If the newer key is used, the machine's write
// speed replaces the user's, and a speed missing there stays 0 even when the older key has one.
TEST_F(SpindraTest, StoredSpeedPrecedence) {
  struct Value {
    HKEY root;
    const char* key;
    const char* subKey;
    DWORD speed;
  };
  struct Case {
    const char* name;
    std::vector<Value> values;
    DWORD write, read;
  } cases[] = {
      {"nothing stored", {}, 0, 0},
      {"the machine's write speed wins",
       {{HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, 1000},
        {HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, 2000},
        {HKEY_LOCAL_MACHINE, kSpeedKey, kWriteSpeedSubKey, 3000}},
       3000,
       2000},
      {"only the machine's: the older key is read instead", {{HKEY_LOCAL_MACHINE, kSpeedKey, kWriteSpeedSubKey, 3000}}, 0, 0},
      {"the older key",
       {{HKEY_LOCAL_MACHINE, kSpeedKey, kWriteSpeedSubKey, 3000},
        {HKEY_CURRENT_USER, kOlderSpeedKey, kWriteSpeedSubKey, 500},
        {HKEY_CURRENT_USER, kOlderSpeedKey, kReadSpeedSubKey, 600}},
       500,
       600},
      {"a user read speed keeps the newer key",
       {{HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, 700}, {HKEY_CURRENT_USER, kOlderSpeedKey, kWriteSpeedSubKey, 500}},
       0,
       700},
  };
  // Each case on a drive letter of its own, so that the cases share no value.
  char letter = 'E';
  // The five cases run on the letters E to I. ReadStoredSpeeds takes the drive path directly, so
  // no such drive has to exist and the library need not be attached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string drivePath = std::string(1, letter++) + ":";
    for (const Value& v : c.values) {
      DWORD speed = v.speed;
      ASSERT_TRUE(RegWrite(v.root, Path(v.key, v.subKey).c_str(), SpeedValueName(drivePath).c_str(), &speed,
                           REG_DWORD, nullptr));
    }
    StoredSpeeds s = ReadStoredSpeeds(drivePath);
    EXPECT_EQ(s.Write, c.write);
    EXPECT_EQ(s.Read, c.read);
  }
}

// A null file name and zero sizes ask for the defaults: 102400 KB in blocks of 96 KB. That makes
// 1066 whole blocks, since 102400 / 96 is 1066.67 and the remainder is dropped.
TEST_F(SpindraTest, TestDriveWithDefaultsStoresTheMeasuredSpeeds) {
  PutSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, 1);
  PutSpeed(HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, 1);
  AttachAndSelectD();
  HWND w = Status();
  ASSERT_EQ(TestDrive(nullptr, 0, 0, w), 0u);
  CDriveInfo* d = DiskTest().Selected;
  EXPECT_EQ(d->TestSizeKB(), 102400u);
  EXPECT_EQ(d->BlockSizeKB(), 96u);
  EXPECT_EQ(d->BlockCount(), 1066u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Ready", "Drive TEST: Writing 100 MByte, press ESC to abort",
                                               "Drive TEST: Reading 100 MByte, press ESC to abort", "Ready"}));
  EXPECT_TRUE(IfTested());
  // One transfer per 1 ms: 96 KB blocks at 96000 KB/s; the 1065 intervals time 1065 blocks.
  const DWORD average = 96000;
  EXPECT_EQ(WriteSpeed(), average);  // measured, not the stored 1
  EXPECT_EQ(ReadSpeed(), average);
  EXPECT_EQ(WriteSpeedMin(), 96000u);
  EXPECT_EQ(ReadSpeedMax(), 96000u);
  // The registry must now hold the measured speed in place of the 1 stored at the start, so that a
  // later session can use it.
  DWORD stored = 0;
  ASSERT_TRUE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, &stored));
  EXPECT_EQ(stored, average);
  ASSERT_TRUE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, &stored));
  EXPECT_EQ(stored, average);
  EXPECT_EQ(FilesOnDrive(), 0u);
}

// The block size 0 asks for the default, here 8 * 96 = 768 KB. 10240 / 768 is 13.33, which leaves
// 13 whole blocks.
TEST_F(SpindraTest, WithoutTheCounterTheDefaultBlockIsEightTimesLarger) {
  UserPerfCounter::SetPresent(false);
  AttachAndSelectD();
  ASSERT_EQ(TestDrive("t.avi", 10240, 0, nullptr), 0u);
  EXPECT_EQ(DiskTest().Selected->BlockSizeKB(), 768u);
  EXPECT_EQ(DiskTest().Selected->BlockCount(), 13u);
}

// The results are Win32 error codes: 112 disk full, 82 cannot create, 29 write fault and 30 read
// fault. Space that is missing at the start gives 112, whereas space that runs out after the 50th
// transfer shows up as a write fault.
TEST_F(SpindraTest, FailuresAreShownReturnedAndLeaveNoFiles) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    DWORD result;
    const char* text;
  } cases[] = {
      {"too little space", [] { UserFiles::DiskFullAfter(4 * 1024 * 1024); }, 112,
       "There is not enough space on the disk."},
      {"a refused create", [] { UserFiles::FailCreates(1); }, 82, "The directory or file cannot be created."},
      {"a short write", [] { UserFiles::ShortWrites(1, 4096); }, 29,
       "The system cannot write to the device."},
      {"a full disk during the write",
       [this] {
         afterTransfer = [](UserFiles::IoRecord::Kind, int n) {
           if (n == 50) UserFiles::DiskFullAfter(0);
         };
       },
       29,
       "The system cannot write to the device."},
      {"a failed read", [] { UserFiles::FailReads(1); }, 30, "The system cannot read from the device."},
  };
  AttachAndSelectD();
  HWND w = Status();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one attached library and one window, so faults, hook and transfer counts are
    // reset before the next fault is set. Otherwise the hook that fills the disk would also fire
    // in the failed-read case.
    UserFiles::ResetFaults();
    UserFiles::SetIoSpy([this](const UserFiles::IoRecord& r) { OnTransfer(r); });
    afterTransfer = nullptr;
    writes = reads = 0;
    c.fault();
    Machine::Time before = Machine::Peek();
    EXPECT_EQ(TestDrive("t.avi", 10240, 96, w), c.result);
    std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    // The message comes directly before the restored text, whatever progress texts the failing
    // step had already shown.
    EXPECT_EQ(texts[texts.size() - 2], c.text);
    EXPECT_EQ(texts.back(), "Ready");
    EXPECT_GE(Machine::Peek() - before, 2000 * Machine::kMillisecond);  // shown for two seconds
    EXPECT_EQ(FilesOnDrive(), 0u);  // a failed write takes its files away too
  }
  DWORD stored;
  // Checked once after the loop: not one of the failing runs may have stored a write speed.
  EXPECT_FALSE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, &stored));
}

// ESC ends a phase early without making the test fail. A test of 10240 KB in 96 KB blocks has 106
// blocks, so the first hook posts the key after the last write and the second one in the middle of
// writing.
TEST_F(SpindraTest, EscStoresTheBlocksDoneOrNothingWhenNoneWasRead) {
  AttachAndSelectD();
  HWND w = Status();
  afterTransfer = [&](UserFiles::IoRecord::Kind k, int n) {
    if (k == UserFiles::IoRecord::Write && n == 106) PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  };
  ASSERT_EQ(TestDrive("t.avi", 10240, 96, w), 0u);  // ESC before the first read block
  // The result is still 0, but with no block read there is no speed to store, and the registry
  // value stays absent.
  EXPECT_EQ(DiskTest().Selected->BlockCount(), 0u);
  EXPECT_EQ(Texts().back(), "Ready");
  DWORD stored;
  EXPECT_FALSE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, &stored));

  // The counts start again, so that the hook's 49 and the check on reads refer to the second run
  // alone.
  writes = reads = 0;
  afterTransfer = [&](UserFiles::IoRecord::Kind k, int n) {
    if (k == UserFiles::IoRecord::Write && n == 49) PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  };
  ASSERT_EQ(TestDrive("t.avi", 10240, 96, w), 0u);
  // Writing stopped after 49 blocks, and reading covers just those 49. The speed is calculated
  // from them, so it is the same 96000 as in a full run.
  EXPECT_EQ(DiskTest().Selected->BlockCount(), 49u);
  EXPECT_EQ(reads, 49);
  ASSERT_TRUE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, &stored));
  EXPECT_EQ(stored, 96000u);
}

// The hook arms one failing read after the second read and posts ESC after the ninth. The later
// key press must not turn the read fault into a normal early end, which would return 0 and store
// speeds.
TEST_F(SpindraTest, EscAfterAReadFaultStaysAFailure) {
  AttachAndSelectD();
  HWND w = Status();
  afterTransfer = [&](UserFiles::IoRecord::Kind k, int n) {
    if (k == UserFiles::IoRecord::Read && n == 2) UserFiles::FailReads(1);
    if (k == UserFiles::IoRecord::Read && n == 9) PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  };
  EXPECT_EQ(TestDrive("t.avi", 10240, 96, w), 30u);
  DWORD stored;
  EXPECT_FALSE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kWriteSpeedSubKey, &stored));
  EXPECT_FALSE(GetSpeed(HKEY_CURRENT_USER, kSpeedKey, kReadSpeedSubKey, &stored));
  EXPECT_EQ(FilesOnDrive(), 0u);
}

TEST_F(SpindraTest, ProgressTextsFollowTheLanguage) {
  AttachAndSelectD();
  HWND w = Status();
  // Language 16 has no row in the language table and falls back to English. In the French text the
  // hex escape ends at the t, because that is not a hex digit.
  struct Case {
    DWORD language;
    const char* writing;
  } cases[] = {
      {7, "TEST: Schreibe 10 MByte, ESC Taste zum Abbruch!"},
      {12, "TEST: Ecriture de 10 MO, appuyez sur ESC pour arr\xEAter!"},
      {16, "Drive TEST: Writing 10 MByte, press ESC to abort"},
  };
  for (const Case& c : cases) {
    SelectLanguage(c.language);
    ASSERT_EQ(TestDrive("t.avi", 10240, 96, w), 0u);
    std::vector<std::string> texts = Texts();
    // Each run adds the writing text, the reading text and the restored one, so the writing text
    // is third from the end.
    EXPECT_EQ(texts[texts.size() - 3], c.writing) << c.language;
  }
  // The fallback also replaces the requested 16 by the id of the English row.
  EXPECT_EQ(g_Language.m_LanguageId, 9);
}

TEST_F(SpindraTest, UnloadRemovesLeftoverTestFiles) {
  Attach();
  for (const char* name : {"Tovrin.avi", "Tovrin.avi0"}) std::ofstream(drive.Host(name)) << "left";
  // The detach is called here because its effect is what is tested; clearing the flag keeps the
  // destructor from detaching again.
  SpindraDetach();
  attached = false;
  EXPECT_EQ(FilesOnDrive(), 0u);
}

// The decorated names of the target's exports and the argument bytes they stand for.
template <class R, class... Args>
constexpr size_t ArgumentBytes(R (*)(Args...)) {
  // The leading 0 gives a function without arguments the sum 0. Sizes are not rounded up, so a
  // two-byte parameter would add 2 where the decoration counts 4, and the comparison would fail.
  return (0 + ... + sizeof(Args));
}

struct ExportName {
  const char* plain;
  const char* decorated;
  size_t bytes;  // of the plain export's arguments
};

// The macro takes the printed name and the argument size from the same identifier, so the two
// cannot drift apart; only the decorated name is typed by hand.
#define EXPORT(name, decorated) {#name, decorated, ArgumentBytes(&name)}
const ExportName kExports[] = {
    EXPORT(SelectFirstDrive, "_SelectFirstDrive@0"),
    EXPORT(SelectNextDrive, "_SelectNextDrive@0"),
    EXPORT(SelectDrivefromIndex, "_SelectDrivefromIndex@4"),
    EXPORT(DriveIndex, "_DriveIndex@0"),
    EXPORT(DrivePath, "_DrivePath@8"),
    EXPORT(DriveName, "_DriveName@8"),
    EXPORT(DriveType, "_DriveType@4"),
    EXPORT(FreekBytes, "_FreekBytes@0"),
    EXPORT(TotalkBytes, "_TotalkBytes@0"),
    EXPORT(IfTested, "_IfTested@0"),
    EXPORT(ReadSpeed, "_ReadSpeed@0"),
    EXPORT(WriteSpeed, "_WriteSpeed@0"),
    EXPORT(ReadSpeedMin, "_ReadSpeedMin@0"),
    EXPORT(ReadSpeedMax, "_ReadSpeedMax@0"),
    EXPORT(WriteSpeedMin, "_WriteSpeedMin@0"),
    EXPORT(WriteSpeedMax, "_WriteSpeedMax@0"),
    EXPORT(VideoTransferRate, "_VideoTransferRate@8"),
    EXPORT(VideoRecStreamRate, "_VideoRecStreamRate@0"),
    EXPORT(VideoPlayStreamRate, "_VideoPlayStreamRate@0"),
    EXPORT(VideoDualPlayStreamRate, "_VideoDualPlayStreamRate@0"),
    EXPORT(MaxRecTime, "_MaxRecTime@8"),
    EXPORT(TestDrive, "_TestDrive@16"),
    EXPORT(SelectLanguage, "_SelectLanguage@4"),
};
#undef EXPORT

TEST(SpindraModule, ExportsUnderTheirPlainNamesMatchTheDecoratedTable) {
  // An export added to or dropped from the table stops the build here until the count is adjusted.
  static_assert(sizeof kExports / sizeof kExports[0] == 23);
  HMODULE m = LoadLibraryA("Spindra.dll");
  ASSERT_TRUE(m) << GetLastError();
  for (const ExportName& e : kExports) {
    std::string decorated = e.decorated;
    // The standard-call form is an underscore, the name, an at sign and the argument bytes.
    // TestDrive has four arguments of 4 bytes each, hence 16.
    EXPECT_EQ(decorated, std::string("_") + e.plain + "@" + std::to_string(e.bytes));
    EXPECT_TRUE(GetProcAddress(m, e.plain)) << e.plain;
    EXPECT_FALSE(GetProcAddress(m, e.decorated)) << e.decorated;
  }
  char text[80];
  // The German strings start at 1000, so 1102 is text 102 of that set; finding it shows that the
  // module carries its own resources.
  EXPECT_GT(LoadStringA(m, 1102, text, sizeof text), 0);
  // Its DllMain listed the fixed drives when it was loaded.
  auto selectFirst = reinterpret_cast<BOOL (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "SelectFirstDrive")));
  ASSERT_TRUE(selectFirst);
  EXPECT_TRUE(selectFirst());
  EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
