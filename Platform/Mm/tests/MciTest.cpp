/*
 * Drives the installable driver calls, the MCI command layer and MCI notifications against a test
 * driver module that logs every message it gets. Most tests open a driver or device, send
 * commands, and compare the logged message sequence with the exact one expected, so the order of
 * load, enable, open, close, disable and free is part of what is checked. The log is shared state
 * that keeps growing until it is cleared, so indexes such as calls[2] count from the last clear.
 * Notification tests add a window and read the results from the message queue.
 */
#include "Mm/Mci.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mm/DriverLog.h"
#include "Mm/InstallableDriver.h"
#include "Mm/tests/MciFixture.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {

using MciTesting::MciFixture;

// Reduces logged calls to their message numbers, so one comparison checks order and count together
// and a stray extra message fails the test.
std::vector<UINT> Messages(const std::vector<MmDriverLog::Call>& calls) {
  std::vector<UINT> messages;
  for (const auto& c : calls) messages.push_back(c.message);
  return messages;
}

class InstallableDriverTest : public MciFixture {};

TEST_F(InstallableDriverTest, ModuleIsLoadedOnceAndFreedAfterItsLastClose) {
  HDRVR first = OpenDriver(u"mcitest.dll", nullptr, 0);
  // The name differs only in case, yet it must resolve to the module already loaded: the log below
  // shows one DRV_LOAD and one DRV_ENABLE but two DRV_OPENs.
  HDRVR second = OpenDriver(u"MCITEST.DLL", nullptr, 0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")),
            (std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_OPEN}));

  // Each handle reaches its own instance.
  MmDriverLog::Clear();
  // The test driver leaves this message to DefDriverProc, which answers 0, so only the log proves
  // that the call arrived and with which driverId.
  EXPECT_EQ(0, SendDriverMessage(first, DRV_QUERYCONFIGURE, 0, 0));
  EXPECT_EQ(0, SendDriverMessage(second, DRV_QUERYCONFIGURE, 0, 0));
  auto calls = MmDriverLog::Calls("mcitest");
  ASSERT_EQ(2u, calls.size());
  EXPECT_NE(0u, calls[0].driverId);
  EXPECT_NE(calls[0].driverId, calls[1].driverId);

  MmDriverLog::Clear();
  EXPECT_EQ(1, CloseDriver(first, 0, 0));
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")), (std::vector<UINT>{DRV_CLOSE}));
  // The log is not cleared between the two closes, so the list below starts with the first
  // DRV_CLOSE. DRV_DISABLE and DRV_FREE may follow only when no handle is left on the module.
  EXPECT_EQ(1, CloseDriver(second, 0, 0));
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")),
            (std::vector<UINT>{DRV_CLOSE, DRV_CLOSE, DRV_DISABLE, DRV_FREE}));
  EXPECT_EQ(0u, MmDrivers::OpenCount());
}

TEST_F(InstallableDriverTest, SectionEntryNamesTheModuleAndItsParameters) {
  // The doubled space and the trailing one are deliberate input: the driver must see just "tuned"
  // as its DRV_OPEN text. The test driver gives that word no meaning, so the open goes through
  // normally.
  SetDriverEntry(u"Drivers32", "lumo.test", "mcitest.dll  tuned ");
  HDRVR h = OpenDriver(u"lumo.test", nullptr, 0);
  ASSERT_TRUE(h);
  auto calls = MmDriverLog::Calls("mcitest");
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(DRV_OPEN, calls[2].message);
  EXPECT_EQ("tuned", calls[2].text);
  CloseDriver(h, 0, 0);
}

TEST_F(InstallableDriverTest, RefusedOpenUnloadsTheModuleAgain) {
  SetDriverEntry(u"Drivers32", "refusing", "mcitest.dll refuse");
  // The driver answers DRV_OPEN with 0 and so has no instance. That is why the sequence goes
  // straight to DRV_DISABLE and DRV_FREE with no DRV_CLOSE between them.
  EXPECT_EQ(nullptr, OpenDriver(u"refusing", nullptr, 0));
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")),
            (std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE}));
  EXPECT_EQ(0u, MmDrivers::OpenCount());
}

TEST_F(InstallableDriverTest, MissingModuleAndUnknownHandles) {
  EXPECT_EQ(nullptr, OpenDriver(u"nosuchdriver.dll", nullptr, 0));
  // Read directly after the failed open, since a later call may overwrite the thread's last error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, OpenDriver(nullptr, nullptr, 0));
  // A value OpenDriver never returned: both calls must answer 0 rather than follow it as a
  // pointer.
  auto bogus = reinterpret_cast<HDRVR>(0x1234);
  EXPECT_EQ(0, SendDriverMessage(bogus, DRV_QUERYCONFIGURE, 0, 0));
  EXPECT_EQ(0, CloseDriver(bogus, 0, 0));
}

TEST_F(InstallableDriverTest, DefaultAnswers) {
  // The test driver passes its load, enable, disable and free messages on to DefDriverProc, so it
  // depends on these answers of 1. DRV_OPEN gets 0 by default, which means a refusal, so a driver
  // has to answer that one itself.
  for (UINT m : {DRV_LOAD, DRV_ENABLE, DRV_DISABLE, DRV_FREE, DRV_INSTALL, DRV_REMOVE})
    EXPECT_EQ(1, DefDriverProc(0, nullptr, m, 0, 0)) << m;
  for (UINT m : {DRV_OPEN, DRV_CLOSE, DRV_CONFIGURE, DRV_QUERYCONFIGURE, DRV_USER})
    EXPECT_EQ(0, DefDriverProc(0, nullptr, m, 0, 0)) << m;
}

class MciCommandTest : public MciFixture {};

TEST_F(MciCommandTest, OpenHandsTheDriverItsDeviceAndCloseTakesItDown) {
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "lumotest";
  open.lpstrElementName = "clip.ltv";
  ASSERT_EQ(0u, mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  EXPECT_EQ(1u, open.wDeviceID);
  // The type is what the driver wrote into wType during DRV_OPEN, not something the caller passed
  // in.
  EXPECT_EQ(MCI_DEVTYPE_DIGITAL_VIDEO, MmMci::DeviceType(open.wDeviceID));

  auto calls = MmDriverLog::Calls("mcitest");
  // DRV_LOAD, DRV_ENABLE, DRV_OPEN and then MCI_OPEN_DRIVER: the element name travels only with
  // the fourth call, after the driver has its instance.
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(DRV_OPEN, calls[2].message);
  EXPECT_EQ("params", calls[2].text);  // the text after the module in the MCI32 entry
  EXPECT_EQ(MCI_OPEN_DRIVER, calls[3].message);
  EXPECT_EQ(static_cast<LPARAM>(MCI_OPEN_TYPE | MCI_OPEN_ELEMENT), calls[3].param1);
  EXPECT_EQ("clip.ltv", calls[3].text);
  // The driver kept its instance as the device's data while it opened.
  EXPECT_EQ(calls[3].driverId, mciGetDriverData(open.wDeviceID));

  MmDriverLog::Clear();
  // The caller's MCI_CLOSE reaches the driver as MCI_CLOSE_DRIVER, and only then is the driver
  // handle itself closed and the module unloaded.
  EXPECT_EQ(0u, mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0));
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")),
            (std::vector<UINT>{MCI_CLOSE_DRIVER, DRV_CLOSE, DRV_DISABLE, DRV_FREE}));
  EXPECT_EQ(0u, MmMci::OpenDeviceCount());
  EXPECT_EQ(0u, mciGetDriverData(open.wDeviceID));
}

TEST_F(MciCommandTest, DeviceIdsAreTheLowestFreeAndAliasesNameThem) {
  MCIDEVICEID a = OpenLumo("a");
  MCIDEVICEID b = OpenLumo("b");
  EXPECT_EQ(1u, a);
  EXPECT_EQ(2u, b);
  // The alias was given as "b", so this also checks that lookup ignores case.
  EXPECT_EQ(b, mciGetDeviceIDA("B"));
  EXPECT_EQ(0u, mciSendCommandA(a, MCI_CLOSE, 0, 0));
  // Closing the first device frees id 1 while id 2 is still held, so the next open gets 1 and not
  // 3.
  EXPECT_EQ(1u, OpenLumo("c"));
  // Id 1 is in use again, but under "c"; the alias of the closed device must not lead to its
  // successor.
  EXPECT_EQ(0u, mciGetDeviceIDA("a"));
  EXPECT_EQ(0u, mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0));
  EXPECT_EQ(0u, MmMci::OpenDeviceCount());
}

TEST_F(MciCommandTest, ElementFindsItsTypeByExtension) {
  MCI_OPEN_PARMSA open{};
  // No type is given, so the driver has to be found from the extension, here in upper case. The
  // driver still receives the path as written, while the lookup below finds the device by the same
  // path in lower case.
  open.lpstrElementName = "C:\\clips\\take.LTV";
  ASSERT_EQ(0u, mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  EXPECT_EQ("C:\\clips\\take.LTV", MmDriverLog::Calls("mcitest").back().text);
  EXPECT_EQ(open.wDeviceID, mciGetDeviceIDA("c:\\clips\\take.ltv"));
  mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0);
}

TEST_F(MciCommandTest, OpenFailuresLeaveNoDevice) {
  SetMciEntry("refusing", "mcitest.dll refuse");
  SetMciEntry("nomodule", "nosuch.dll");
  // Each row stops the open at a different stage: finding the type or extension, loading the
  // module, the driver's own refusal, or the check of flags and parameters. In the "missing" row
  // the error comes from the driver's MCI_OPEN_DRIVER answer and must reach the caller unchanged.
  struct Case {
    const char* type;
    const char* element;
    DWORD flags;
    MCIERROR error;
  } cases[] = {
      {"nosuchtype", nullptr, MCI_OPEN_TYPE, MCIERR_INVALID_DEVICE_NAME},
      {nullptr, "clip.xyz", MCI_OPEN_ELEMENT, MCIERR_EXTENSION_NOT_FOUND},
      {nullptr, "noextension", MCI_OPEN_ELEMENT, MCIERR_EXTENSION_NOT_FOUND},
      {"refusing", nullptr, MCI_OPEN_TYPE, MCIERR_CANNOT_LOAD_DRIVER},
      {"nomodule", nullptr, MCI_OPEN_TYPE, MCIERR_CANNOT_LOAD_DRIVER},
      {"lumotest", "missing", MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, MCIERR_FILE_NOT_FOUND},
      {nullptr, nullptr, MCI_OPEN_TYPE, MCIERR_MISSING_PARAMETER},
      {nullptr, nullptr, 0, MCIERR_MISSING_PARAMETER},
      {"lumotest", nullptr, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID, MCIERR_UNSUPPORTED_FUNCTION},
  };
  for (const Case& c : cases) {
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = c.type;
    open.lpstrElementName = c.element;
    EXPECT_EQ(c.error, mciSendCommandA(0, MCI_OPEN, c.flags, reinterpret_cast<DWORD_PTR>(&open)))
        << (c.type ? c.type : "") << " " << (c.element ? c.element : "");
    // Both counts are checked after each row, so a failed open that leaves a device entry or a
    // driver handle behind is reported with the row that caused it.
    EXPECT_EQ(0u, MmMci::OpenDeviceCount());
    EXPECT_EQ(0u, MmDrivers::OpenCount());
  }
  EXPECT_EQ(MCIERR_NULL_PARAMETER_BLOCK, mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, 0));
  // A driver refusing the element still got its DRV_CLOSE.
  MmDriverLog::Clear();
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "lumotest";
  open.lpstrElementName = "missing";
  mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open));
  // Index 4 follows DRV_LOAD, DRV_ENABLE, DRV_OPEN and the failed MCI_OPEN_DRIVER; it holds only
  // because the log was cleared after the loop.
  EXPECT_EQ(DRV_CLOSE, MmDriverLog::Calls("mcitest")[4].message);
}

TEST_F(MciCommandTest, DriverMayOpenAnotherDriverWhileItOpens) {
  // With "forward" the test driver calls OpenDriver from inside its own DRV_OPEN, so the layer
  // must allow a nested open before the outer one has returned.
  SetMciEntry("forwarding", "mcitest.dll forward");
  MCIDEVICEID id = OpenLumo("movie", "forwarding");
  ASSERT_NE(0u, id);
  auto system = MmDriverLog::Calls("mciavi32");
  // Load, enable and open only: the test driver passes on the opening of the driver but not the
  // later MCI_OPEN_DRIVER command.
  ASSERT_EQ(3u, system.size());
  EXPECT_EQ(DRV_OPEN, system[2].message);
  EXPECT_EQ(2u, MmDrivers::OpenCount());
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_CLOSE, 0, 0));
  // The outer driver closes the inner one while handling its own DRV_CLOSE, so closing one device
  // also unloads the second module.
  EXPECT_EQ(DRV_FREE, MmDriverLog::Calls("mciavi32").back().message);
}

TEST_F(MciCommandTest, AliasInUseIsRefused) {
  OpenLumo("movie");
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "lumotest";
  // Differs from the open device's alias only in case, which still counts as a duplicate. The
  // first device must survive the refusal.
  open.lpstrAlias = "MOVIE";
  EXPECT_EQ(MCIERR_DUPLICATE_ALIAS,
            mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ALIAS, reinterpret_cast<DWORD_PTR>(&open)));
  EXPECT_EQ(1u, MmMci::OpenDeviceCount());
}

TEST_F(MciCommandTest, CommandsReachTheDriverOfTheirDevice) {
  MCIDEVICEID id = OpenLumo("movie");
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_STATUS_MODE;
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)));
  EXPECT_EQ(MCI_MODE_STOP, status.dwReturn);
  // An item the driver's Status does not know: its error has to come back through mciSendCommandA
  // as it is. MCI_REALIZE below is missing from the driver's command switch and gives the other
  // driver error.
  status.dwItem = 0x7777;
  EXPECT_EQ(MCIERR_UNSUPPORTED_FUNCTION,
            mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)));
  EXPECT_EQ(MCIERR_UNRECOGNIZED_COMMAND, mciSendCommandA(id, MCI_REALIZE, 0, 0));
  // MCI_TEST only asks.
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_CLOSE, MCI_TEST, 0));
  // The close above answered 0 without closing anything, so the device must still be counted.
  EXPECT_EQ(1u, MmMci::OpenDeviceCount());
}

TEST_F(MciCommandTest, UnknownIdsAndNullBlocks) {
  MCIDEVICEID id = OpenLumo("movie");
  EXPECT_EQ(MCIERR_INVALID_DEVICE_ID, mciSendCommandA(id + 5, MCI_PLAY, 0, 0));
  EXPECT_EQ(MCIERR_INVALID_DEVICE_ID, mciSendCommandA(id + 5, MCI_CLOSE, 0, 0));
  // Blocks the driver must read are checked before it sees them.
  for (UINT command : {MCI_STATUS, MCI_GETDEVCAPS, MCI_INFO, MCI_SET, MCI_WHERE, MCI_PUT, MCI_WINDOW, MCI_UPDATE})
    EXPECT_EQ(MCIERR_NULL_PARAMETER_BLOCK, mciSendCommandA(id, command, 0, 0)) << command;
  // Each of these flags says that a field of the play block is filled in (the callback, the start
  // or the end), so a null block is refused even though plain MCI_PLAY may go without one.
  for (DWORD flags : {MCI_NOTIFY, MCI_FROM, MCI_TO})
    EXPECT_EQ(MCIERR_NULL_PARAMETER_BLOCK, mciSendCommandA(id, MCI_PLAY, flags, 0)) << flags;
  // Commands that may go without a block reach the driver.
  MmDriverLog::Clear();
  // MCI_WAIT refers to no field of the block, so null is accepted here. The log then holds exactly
  // these two commands, which shows that the refused ones never arrived.
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_PLAY, MCI_WAIT, 0));
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_STOP, 0, 0));
  EXPECT_EQ(Messages(MmDriverLog::Calls("mcitest")), (std::vector<UINT>{MCI_PLAY, MCI_STOP}));
}

TEST_F(MciCommandTest, AnsiBlocksAreConvertedBothWays) {
  MCIDEVICEID id = OpenLumo("movie");
  // Room for four characters and the terminator. The driver's product text has 16 characters, so
  // it is cut to "Lumo"; the x's show that the buffer was really written.
  char product[5] = "xxxx";
  MCI_INFO_PARMSA info{0, product, sizeof(product)};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_INFO, MCI_INFO_PRODUCT, reinterpret_cast<DWORD_PTR>(&info)));
  EXPECT_STREQ("Lumo", product);

  char caption[] = "Caption text";
  MCI_DGV_WINDOW_PARMSA window{0, nullptr, 0, caption};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_WINDOW, MCI_DGV_WINDOW_TEXT, reinterpret_cast<DWORD_PTR>(&window)));
  EXPECT_EQ("Caption text", MmDriverLog::Calls("mcitest").back().text);
}

TEST_F(MciCommandTest, DriverDataBelongsToOpenDevices) {
  MCIDEVICEID id = OpenLumo("movie");
  // Replaces the instance pointer the driver stored while opening. The driver finds its instance
  // through driverId and never reads this value back, so later commands are unaffected.
  EXPECT_TRUE(mciSetDriverData(id, 0xABCD));
  EXPECT_EQ(0xABCDu, mciGetDriverData(id));
  EXPECT_FALSE(mciSetDriverData(id + 1, 1));
  EXPECT_EQ(0u, mciGetDriverData(id + 1));
}

// Adds a real window to the fixture, because notifications are posted to a window's queue. The
// window is created after the fixture is set up and destroyed before it is torn down.
class MciNotifyTest : public MciFixture {
 protected:
  void SetUp() override {
    MciFixture::SetUp();
    window_ = CreateWindowExA(0, "static", "callback", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    DestroyWindow(window_);
    MciFixture::TearDown();
  }
  HWND window_ = nullptr;
};

TEST_F(MciNotifyTest, CompletionReachesTheCallerWindowsQueue) {
  MCIDEVICEID id = OpenLumo("movie");
  MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(window_), 0, 0};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)));
  // The unknown item makes the driver's Status fail, so this command must produce the failure
  // notification. Its return value is ignored because the posted message is what counts.
  MCI_STATUS_PARMS status{reinterpret_cast<DWORD_PTR>(window_), 0, 0x7777, 0};
  mciSendCommandA(id, MCI_STATUS, MCI_NOTIFY | MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));

  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window_, 0, 0, PM_REMOVE));
  EXPECT_EQ(MM_MCINOTIFY, msg.message);
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);
  EXPECT_EQ(static_cast<LPARAM>(id), msg.lParam);
  ASSERT_TRUE(PeekMessageA(&msg, window_, 0, 0, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_FAILURE, msg.wParam);
  // A null window matches any message of the thread, so this shows that each command posted
  // exactly one notification.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MciNotifyTest, WithoutAWindowNotifyFailsAndThePostGoesToTheThread) {
  EXPECT_FALSE(mciDriverNotify(nullptr, 1, MCI_NOTIFY_SUCCESSFUL));
  // Creates a window only to have a handle that was valid once and no longer names a window.
  HWND gone = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_FALSE(mciDriverNotify(gone, 1, MCI_NOTIFY_SUCCESSFUL));
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

  // The driver's own fallback posts a thread message instead.
  MCIDEVICEID id = OpenLumo("movie");
  // The callback window is null, so mciDriverNotify fails and the driver calls PostMessageA with a
  // null window, which queues a thread message whose hwnd is null.
  MCI_PLAY_PARMS play{};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(MM_MCINOTIFY, msg.message);
}

TEST_F(MciNotifyTest, SystemAviDriverRecordsWhatItIsHanded) {
  // The driver is opened directly, without mciSendCommandA, so the test picks the device id
  // itself. The 7 must come back as the notification's lParam, and the driver must fill in wType,
  // which starts at 0.
  MCI_OPEN_DRIVER_PARMS driverOpen{7, u"", 0, 0};
  HDRVR system = OpenDriver(u"mciavi32.dll", u"mci32", reinterpret_cast<LPARAM>(&driverOpen));
  ASSERT_TRUE(system);
  EXPECT_EQ(MCI_DEVTYPE_DIGITAL_VIDEO, driverOpen.wType);

  MCI_OPEN_PARMSW open{reinterpret_cast<DWORD_PTR>(window_), 7, nullptr, u"C:\\other.avi", nullptr};
  EXPECT_EQ(0, SendDriverMessage(system, MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT | MCI_NOTIFY,
                                 reinterpret_cast<LPARAM>(&open)));
  auto calls = MmDriverLog::Calls("mciavi32");
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(MCI_OPEN_DRIVER, calls[3].message);
  EXPECT_EQ("C:\\other.avi", calls[3].text);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window_, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(7, msg.lParam);
  EXPECT_EQ(1, CloseDriver(system, 0, 0));
}

TEST_F(MciNotifyTest, AviFilesOpenWithTheSystemDriverOfAFreshMachine) {
  // Makes the system entries available, so that an element name ending in .avi is enough to reach
  // mciavi32.
  MmMci::RegisterSystemDrivers();
  MCI_OPEN_PARMSA open{};
  open.lpstrElementName = "movie.avi";
  ASSERT_EQ(0u, mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  EXPECT_EQ(MCI_DEVTYPE_DIGITAL_VIDEO, MmMci::DeviceType(open.wDeviceID));
  EXPECT_EQ("movie.avi", MmDriverLog::Calls("mciavi32").back().text);
  EXPECT_EQ(0u, mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0));
}

TEST(MciErrors, TextsOfTheCodesDriversAnswer) {
  for (MCIERROR code : {0u, MCIERR_UNRECOGNIZED_COMMAND, MCIERR_DEVICE_OPEN, MCIERR_PARAM_OVERFLOW,
                        MCIERR_DRIVER_INTERNAL, MCIERR_UNSUPPORTED_FUNCTION, MCIERR_DEVICE_NOT_READY,
                        MCIERR_BAD_TIME_FORMAT, MCIERR_INVALID_FILE, MCIERR_NO_WINDOW, MCIERR_INVALID_DEVICE_ID}) {
    char text[MAXERRORLENGTH] = {};
    EXPECT_TRUE(mciGetErrorStringA(code, text, sizeof(text))) << code;
    // A minimum length rules out empty texts and bare numbers without fixing the wording of every
    // message.
    EXPECT_GT(std::string(text).size(), 10u) << code;
  }
  // Eight bytes hold seven characters and the terminator, so "There is no display window." becomes
  // "There i". A cut text still counts as success.
  char shortText[8];
  EXPECT_TRUE(mciGetErrorStringA(MCIERR_NO_WINDOW, shortText, sizeof(shortText)));
  EXPECT_STREQ("There i", shortText);
  char16_t wide[MAXERRORLENGTH];
  EXPECT_TRUE(mciGetErrorStringW(MCIERR_NO_WINDOW, wide, MAXERRORLENGTH));
  EXPECT_EQ(u"There is no display window.", std::u16string(wide));

  char unknown[16] = "x";
  // An unknown code fails but still empties the buffer, so a caller who ignores the result does
  // not show old text.
  EXPECT_FALSE(mciGetErrorStringA(9999, unknown, sizeof(unknown)));
  EXPECT_STREQ("", unknown);
  // Code 0 has a text, as the loop above showed, so the failure here is due to the null buffer
  // alone.
  EXPECT_FALSE(mciGetErrorStringA(0, nullptr, 10));
}

}  // namespace
