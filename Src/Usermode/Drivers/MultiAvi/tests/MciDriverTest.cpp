// The driver as an MCI client meets it: captures written by our writers opened through the
// MCI layer's registry entry, answered from the file, and what the driver cannot play handed
// to the system's AVI driver, per instance.
#include <gtest/gtest.h>

#include <string>

#include "ChannelFixture.h"
#include "MciAviInstance.h"
#include "Mm/DriverLog.h"
#include "Mm/Mci.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/WinUser.h"
#include "Win/Strings.h"

namespace {

using ChannelTest::kFrame;
using WeftixTest::Bytes;

constexpr int kFrames = 25;
constexpr const char* kSystem = "mciavi32";

// Each test starts with the device type registered and an empty driver log, and may leave its
// devices open. TearDown closes them and then checks that neither an MCI device nor a system
// driver instance stays behind, so a leak fails the test that caused it.
class MciDriverTest : public ChannelTest::PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    MmMci::RegisterSystemDrivers();
    MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");
    // The log is emptied once the registrations are done, so SystemCalls counts only what the test
    // itself sets off.
    MmDriverLog::Clear();
  }
  void TearDown() override {
    // Closing has to come before the two counts and before the base fixture's teardown, since a
    // test that stopped at a failed ASSERT may still have devices open.
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    EXPECT_EQ(0u, MmMci::OpenDeviceCount());
    EXPECT_EQ(0u, MmDrivers::OpenCount()) << "every instance closes its system driver";
    MSG msg;
    // Notifications are posted to this thread's queue. Any that a test did not read are thrown
    // away here, so that a later test cannot mistake them for its own.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    PlayTest::TearDown();
  }

  // A failed command comes back as "error" and its number, so comparing the result with an empty
  // string checks both that the command succeeded and that it answered nothing.
  std::string Send(const std::string& command, HWND callback = nullptr) {
    char answer[128] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), answer, sizeof(answer), callback);
    return error ? "error " + std::to_string(error) : answer;
  }
  // Opens a file of ours under an alias; its device id, 0 on failure.
  MCIDEVICEID Open(const std::string& file, const char* alias) {
    MCI_OPEN_PARMSA open{};
    const std::string path = drive.Path(file);
    // The type is named outright, so the layer takes the registered driver and does not choose one
    // by the file's extension.
    open.lpstrDeviceType = "ravoavi";
    open.lpstrElementName = path.c_str();
    open.lpstrAlias = alias;
    const MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS,
                                           reinterpret_cast<DWORD_PTR>(&open));
    EXPECT_EQ(0u, error) << file;
    return error ? 0 : open.wDeviceID;
  }
  // Without an `error` pointer a failing query is itself a test failure. With one, the caller
  // judges the code. The block starts zeroed, so a query that writes nothing yields 0.
  DWORD_PTR Status(MCIDEVICEID id, DWORD item, MCIERROR* error = nullptr, DWORD flags = 0) {
    MCI_STATUS_PARMS status{};
    status.dwItem = item;
    const MCIERROR answer =
        mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM | flags, reinterpret_cast<DWORD_PTR>(&status));
    if (error) *error = answer;
    else EXPECT_EQ(0u, answer) << item;
    return status.dwReturn;
  }
  static size_t SystemCalls(UINT message) {
    size_t count = 0;
    // Adds 1 for each logged call with this message, whichever instance made it. Tests clear the
    // log first when they want to count from a certain point.
    for (const MmDriverLog::Call& call : MmDriverLog::Calls(kSystem)) count += call.message == message;
    return count;
  }
  // A copy of a capture whose main header gives no frame period.
  void WriteWithoutFramePeriod(const std::string& from, const std::string& to) {
    Bytes bytes = Load(from);
    const size_t avih = WeftixTest::Find(bytes, "avih");
    // A failed ASSERT leaves only this helper, not the test that called it. The copy is then not
    // stored, and the caller goes on to open a file that was never written here.
    ASSERT_NE(std::string::npos, avih);
    // The four-character id and the four-byte size come before the chunk's body, so offset 8 is
    // the main header's first field, the frame period.
    std::fill_n(bytes.begin() + avih + 8, 4, 0);
    Store(to, bytes);
  }
};

TEST_F(MciDriverTest, AnOpenedCaptureIsStoppedAtTheStartAndAnswersFromTheFile) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  EXPECT_EQ(MCI_DEVTYPE_DIGITAL_VIDEO, MmMci::DeviceType(id));
  EXPECT_EQ(0u, SystemCalls(MCI_OPEN_DRIVER)) << "our own file stays with us";

  EXPECT_EQ("stopped", Send("status movie mode"));
  // kFrame counts units of 100 ns while the device answers in milliseconds until told otherwise,
  // hence the division: 25 * 400,000 / 10,000 = 1000.
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie length"));
  EXPECT_EQ("0", Send("status movie position"));
  EXPECT_EQ("", Send("set movie time format frames"));
  // The same length is now counted in frames, so the answer changes from 1000 to 25 without the
  // file being opened again.
  EXPECT_EQ(std::to_string(kFrames), Send("status movie length"));

  struct Item {
    DWORD item;
    DWORD_PTR value;
  };
  const Item items[] = {
      {MCI_STATUS_NUMBER_OF_TRACKS, 1}, {MCI_STATUS_MEDIA_PRESENT, 1}, {MCI_STATUS_READY, 1},
      {MCI_STATUS_MODE, kModeStopped}, {MCI_STATUS_TIME_FORMAT, MCI_FORMAT_FRAMES},
      {MCI_DGV_STATUS_SEEK_EXACTLY, 1}, {MCI_DGV_STATUS_AUDIO, 1}, {MCI_DGV_STATUS_VIDEO, 1},
      {MCI_DGV_STATUS_FORWARD, 1}, {MCI_AVI_STATUS_FRAMES_SKIPPED, 0}, {0x400B, 0x4001},
  };
  for (const Item& item : items) EXPECT_EQ(item.value, Status(id, item.item)) << std::hex << item.item;

  MCIERROR error = 0;
  // Passing `error` keeps Status from failing the test over a code that is expected here.
  Status(id, 0x7777, &error);
  EXPECT_EQ(MCIERR_UNSUPPORTED_FUNCTION, error);
  EXPECT_EQ(static_cast<DWORD_PTR>(kFrames), Status(id, MCI_STATUS_LENGTH)) << "an error leaves the device as it was";

  // The item field is filled in but MCI_STATUS_ITEM is not given. The flag decides, not the field,
  // so the command succeeds and the 1234 put into dwReturn beforehand must survive.
  MCI_STATUS_PARMS noItem{0, 1234, MCI_STATUS_MODE, 0};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_STATUS, 0, reinterpret_cast<DWORD_PTR>(&noItem)));
  EXPECT_EQ(1234u, noItem.dwReturn) << "without an item nothing is answered";
  EXPECT_EQ("", Send("close movie"));
}

TEST_F(MciDriverTest, PositionsAreAnsweredInTheTimeFormat) {
  Write("a.avi", 80);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  EXPECT_EQ("", Send("seek movie to 2500"));
  EXPECT_EQ("2500", Send("status movie position"));
  EXPECT_EQ("", Send("set movie time format frames"));
  // A frame lasts 40 ms, so 2500 / 40 = 62.5, and the part of a frame is dropped.
  EXPECT_EQ("62", Send("status movie position")) << "2.5 s of 25 frames/s";
  EXPECT_EQ("", Send("seek movie to end"));
  // The end is the position after the last frame: 80 for frames numbered 0 to 79.
  EXPECT_EQ("80", Send("status movie position"));

  MCI_DGV_SET_PARMS set{};
  set.dwTimeFormat = 2;
  EXPECT_EQ(MCIERR_BAD_TIME_FORMAT, mciSendCommandA(id, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)));
  // The device was counting in frames, yet a refused format does not leave it there: it falls back
  // to milliseconds. The position follows, 80 frames * 40 ms = 3200.
  EXPECT_EQ(static_cast<DWORD_PTR>(MCI_FORMAT_MILLISECONDS), Status(id, MCI_STATUS_TIME_FORMAT));
  EXPECT_EQ("3200", Send("status movie position"));
}

TEST_F(MciDriverTest, SetSwitchesStreamsSeekExactlyAndSpeed) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  MCI_DGV_SET_PARMS set{};
  set.dwSpeed = 500;
  // One MCI_SET_OFF serves both switches named beside it, audio and exact seeking. Video is not
  // named and so stays on, while the speed is taken from the block in the same command.
  ASSERT_EQ(0u, mciSendCommandA(id, MCI_SET, MCI_SET_AUDIO | MCI_SET_OFF | MCI_DGV_SET_SEEK_EXACTLY | MCI_DGV_SET_SPEED,
                                reinterpret_cast<DWORD_PTR>(&set)));
  EXPECT_EQ(0u, Status(id, MCI_DGV_STATUS_AUDIO));
  EXPECT_EQ(1u, Status(id, MCI_DGV_STATUS_VIDEO));
  EXPECT_EQ(0u, Status(id, MCI_DGV_STATUS_SEEK_EXACTLY));
  EXPECT_EQ(500u, Status(id, MCI_DGV_STATUS_SPEED));
  // MCI_SETAUDIO with only the on flag needs nothing from a parameter block, so a null one is
  // accepted here, unlike for MCI_SET.
  ASSERT_EQ(0u, mciSendCommandA(id, MCI_SETAUDIO, MCI_SET_ON, 0));
  EXPECT_EQ(1u, Status(id, MCI_DGV_STATUS_AUDIO));
}

TEST_F(MciDriverTest, DeviceCapabilitiesAndProduct) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  const std::pair<DWORD, DWORD> caps[] = {
      {MCI_GETDEVCAPS_CAN_RECORD, FALSE}, {MCI_GETDEVCAPS_CAN_PLAY, TRUE}, {MCI_GETDEVCAPS_HAS_VIDEO, TRUE},
      {MCI_GETDEVCAPS_DEVICE_TYPE, MCI_DEVTYPE_DIGITAL_VIDEO}, {MCI_CACHE_ITEM_ALLBITS, 0xFFFFFFFF},
  };
  for (const auto& [item, value] : caps) {
    // dwReturn starts at 77, so an answer of 0, as for recording, shows that the driver wrote it
    // and did not merely leave the block alone.
    MCI_GETDEVCAPS_PARMS parms{0, 77, item};
    ASSERT_EQ(0u, mciSendCommandA(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, reinterpret_cast<DWORD_PTR>(&parms)));
    EXPECT_EQ(value, parms.dwReturn) << std::hex << item;
  }

  EXPECT_EQ(kMciProductName, Send("info movie product"));
  WCHAR text[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // The size counts characters, not bytes: 5 leaves room for four letters and the terminator in
  // text[4]. The name is cut to fit and the command still succeeds, with text[5] the first element
  // that must keep its 'x'.
  MCI_INFO_PARMSW info{0, text, 5};
  ASSERT_EQ(0u, mciSendCommandW(id, MCI_INFO, MCI_INFO_PRODUCT, reinterpret_cast<DWORD_PTR>(&info)));
  EXPECT_EQ(u"Quil", std::u16string(text));
  EXPECT_EQ('x', text[5]) << "nothing written past the buffer";
  MCI_INFO_PARMSW noBuffer{0, nullptr, 5};
  EXPECT_EQ(MCIERR_PARAM_OVERFLOW, mciSendCommandW(id, MCI_INFO, MCI_INFO_PRODUCT, reinterpret_cast<DWORD_PTR>(&noBuffer)));
}

TEST_F(MciDriverTest, TestedCommandsAnswerWithoutRunning) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  MCI_PLAY_PARMS play{};
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_PLAY, MCI_TEST, reinterpret_cast<DWORD_PTR>(&play)));
  // Two refusals are told apart: a command the driver knows but does not support, and below it one
  // that it does not know at all.
  EXPECT_EQ(MCIERR_UNSUPPORTED_FUNCTION, mciSendCommandA(id, MCI_REALIZE, MCI_TEST, 0));
  constexpr UINT kRecord = 0x080F;  // not in the driver's table
  EXPECT_EQ(MCIERR_UNRECOGNIZED_COMMAND, mciSendCommandA(id, kRecord, MCI_TEST, 0));
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_CLOSE, MCI_TEST, 0)) << "the layer asks about MCI_CLOSE_DRIVER";
  // The alias still answers, so the tested close left the device open, and the mode shows that the
  // tested play did not start it.
  EXPECT_EQ("stopped", Send("status movie mode"));
}

TEST_F(MciDriverTest, NotifyTellsTheWindowItsCommandsCode) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = Open("a.avi", "movie");
  ASSERT_NE(0u, id);
  HWND window = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  EXPECT_EQ("", Send("seek movie to start notify", window));
  // The message is already in the queue when the command returns, so a single peek is enough and
  // no waiting is needed.
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);
  EXPECT_EQ(static_cast<LPARAM>(id), msg.lParam);

  // The fields are the callback window and the time format; 9 is no format the driver takes. The
  // failed command must still notify, with the failure code.
  MCI_DGV_SET_PARMS set{reinterpret_cast<DWORD_PTR>(window), 9, 0, 0, 0};
  EXPECT_EQ(MCIERR_BAD_TIME_FORMAT,
            mciSendCommandA(id, MCI_SET, MCI_NOTIFY | MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)));
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_FAILURE, msg.wParam);
  // The peek above removed its message, so anything found now would be a second notification for
  // the same command.
  EXPECT_FALSE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) << "one message per command";
  DestroyWindow(window);
}

TEST_F(MciDriverTest, FilesWeCannotPlayGoToTheSystemDriverForThatInstanceOnly) {
  Write("a.avi", kFrames);
  Store("text.avi", Bytes{'n', 'o', 't', ' ', 'a', 'v', 'i'});
  Write("b.avi", kFrames);
  WriteWithoutFramePeriod("b.avi", "noperiod.avi");
  const MCIDEVICEID own = Open("a.avi", "own");
  // The open succeeds from the client's side although our driver cannot read the file, because the
  // system driver takes it over. The id is therefore not 0, and only the log shows who has the
  // file.
  const MCIDEVICEID other = Open("text.avi", "other");
  const MCIDEVICEID still = Open("noperiod.avi", "still");
  ASSERT_NE(0u, own);
  ASSERT_NE(0u, other);
  ASSERT_NE(0u, still);
  EXPECT_EQ(2u, SystemCalls(MCI_OPEN_DRIVER)) << "both refused opens were passed on";

  MmDriverLog::Clear();
  EXPECT_EQ(static_cast<DWORD_PTR>(kModeStopped), Status(own, MCI_STATUS_MODE));
  EXPECT_EQ(0u, SystemCalls(MCI_STATUS)) << "the other instances' forwarding does not reach this one";
  Status(other, MCI_STATUS_MODE);
  Status(still, MCI_STATUS_POSITION);
  // One status call came from each of the two forwarded instances. Had `own` been forwarded as
  // well, there would be three.
  EXPECT_EQ(2u, SystemCalls(MCI_STATUS));

  // A successful own open takes the instance back.
  MCI_OPEN_PARMSA reopen{};
  const std::string path = drive.Path("b.avi");
  reopen.lpstrElementName = path.c_str();
  // This sends the driver's own open message to a device that already exists, so `other` keeps its
  // id and its system driver while its file changes to one we can play.
  ASSERT_EQ(0u, mciSendCommandA(other, MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&reopen)));
  MmDriverLog::Clear();
  EXPECT_EQ(static_cast<DWORD_PTR>(kModeStopped), Status(other, MCI_STATUS_MODE));
  EXPECT_EQ(0u, SystemCalls(MCI_STATUS));

  EXPECT_EQ("", Send("close other"));
  EXPECT_EQ("", Send("close own"));
  EXPECT_EQ("", Send("close still"));
  // The count is three although `own` never forwarded a file: an instance holds a system driver
  // from its creation, whether it turns out to need it or not.
  EXPECT_EQ(3u, SystemCalls(DRV_CLOSE)) << "each instance closes its own system driver";
}

TEST_F(MciDriverTest, TheDriverEntryAnswersItsMessagesAndFreesWhatItOpened) {
  HMODULE module = LoadLibraryA("RavoAx.dll");
  ASSERT_NE(nullptr, module);
  auto proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DriverProc")));
  ASSERT_NE(nullptr, proc);
  // These messages arrive before there is any instance, so they are sent with id 0 and must be
  // answered with 1 all the same.
  for (UINT message : {DRV_LOAD, DRV_ENABLE, DRV_INSTALL}) EXPECT_EQ(1, proc(0, nullptr, message, 0, 0)) << message;

  // The command table starts as MCI_NO_COMMAND_TABLE and the type as 0, so the values checked
  // after DRV_OPEN can only have been filled in by the driver.
  MCI_OPEN_DRIVER_PARMS first{5, nullptr, MCI_NO_COMMAND_TABLE, 0}, second{6, nullptr, MCI_NO_COMMAND_TABLE, 0};
  // What DRV_OPEN returns is the id that later messages carry as their first argument. It differs
  // from the MCI device ids 5 and 6 in the blocks, and 0 would mean that the open failed.
  const LRESULT one = proc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&first));
  const LRESULT two = proc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&second));
  ASSERT_NE(0, one);
  ASSERT_NE(0, two);
  EXPECT_EQ(1u, first.wCustomCommandTable);
  EXPECT_EQ(MCI_DEVTYPE_DIGITAL_VIDEO, first.wType);
  EXPECT_EQ(2u, MmDrivers::OpenCount()) << "a system driver for each instance";
  EXPECT_EQ(0, proc(one, nullptr, DRV_CONFIGURE, 0, 0));
  MCI_STATUS_PARMS status{0, 0, MCI_STATUS_MODE, 0};
  EXPECT_EQ(0, proc(two, nullptr, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<LPARAM>(&status)));
  // An instance without a file reports that it is not ready. Stopped is the mode of one that has a
  // file open.
  EXPECT_EQ(static_cast<DWORD_PTR>(kModeNotReady), status.dwReturn);
  // A message for an unknown id is answered with 0, which looks like success. Only the untouched
  // 99 shows that nobody handled it.
  status.dwReturn = 99;
  EXPECT_EQ(0, proc(0, nullptr, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<LPARAM>(&status)));
  EXPECT_EQ(99u, status.dwReturn) << "id 0 is no instance";

  // Neither instance was sent DRV_CLOSE, so DRV_FREE has to release both along with their system
  // drivers, and it must come before the library is unloaded.
  EXPECT_EQ(1, proc(0, nullptr, DRV_FREE, 0, 0));
  EXPECT_EQ(0u, MmDrivers::OpenCount()) << "freeing the instances closes their system drivers";
  EXPECT_EQ(0, proc(one, nullptr, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<LPARAM>(&status)));
  EXPECT_EQ(99u, status.dwReturn) << "a freed instance is unknown";
  FreeLibrary(module);
}

// The handlers met directly, with blocks the MCI layer would never pass.
class MciInstanceTest : public ChannelTest::PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    // Create reads a DRV_OPEN block handed over as an LPARAM. The test owns the instance it gets
    // back and deletes it in TearDown.
    instance = CMciAviInstance::Create(0, reinterpret_cast<LPARAM>(&driverOpen));
    ASSERT_NE(nullptr, instance);
  }
  void TearDown() override {
    delete instance;
    PlayTest::TearDown();
  }
  MCI_OPEN_DRIVER_PARMS driverOpen{7, nullptr, 0, 0};
  CMciAviInstance* instance = nullptr;
};

TEST_F(MciInstanceTest, MissingParameterBlocksAreRefused) {
  const UINT commands[] = {MCI_OPEN_DRIVER, MCI_SEEK, MCI_STATUS, MCI_GETDEVCAPS, MCI_SET};
  for (UINT command : commands)
    EXPECT_EQ(MCIERR_NULL_PARAMETER_BLOCK, instance->Dispatch(command, MCI_NOTIFY, 0)) << std::hex << command;
  EXPECT_EQ(MCIERR_PARAM_OVERFLOW, instance->Dispatch(MCI_INFO, MCI_INFO_PRODUCT, 0));
}

TEST_F(MciInstanceTest, TheOpenCommandItselfIsNotInTheTestedTable) {
  EXPECT_EQ(MCIERR_UNRECOGNIZED_COMMAND, instance->Dispatch(MCI_OPEN, MCI_TEST, 0));
  EXPECT_EQ(MCIERR_UNRECOGNIZED_COMMAND, instance->Dispatch(MCI_CLOSE, MCI_TEST, 0));
  // The same command with the same null block is refused above. Under MCI_TEST it succeeds,
  // because only the command is looked up and the block is not needed.
  EXPECT_EQ(0u, instance->Dispatch(MCI_OPEN_DRIVER, MCI_TEST, 0));
}

TEST_F(MciInstanceTest, ElementNamesMustFitAPath) {
  Write("a.avi", kFrames);
  const std::string path = drive.Path("a.avi");
  const std::u16string fits = WinStrings::Widen(path);
  // The same file behind a prefix that makes the name longer than a path can be.
  const std::u16string tooLong = u"/" + std::u16string(MAX_PATH, u'.') + fits;
  MCI_DGV_OPEN_PARMSW open{};
  open.lpstrElementName = tooLong.c_str();
  EXPECT_EQ(MCIERR_INVALID_FILE, instance->Dispatch(MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  open.lpstrElementName = fits.c_str();
  EXPECT_EQ(0u, instance->Dispatch(MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  // An ANSI name of more than one byte is taken as it is.
  open.lpstrElementName = reinterpret_cast<LPCWSTR>(path.c_str());
  EXPECT_EQ(0u, instance->Dispatch(MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  MCI_STATUS_PARMS status{0, 0, MCI_STATUS_MODE, 0};
  EXPECT_EQ(0u, instance->Dispatch(MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)));
  EXPECT_EQ(static_cast<DWORD_PTR>(kModeStopped), status.dwReturn);
}

TEST_F(MciInstanceTest, AFileWithoutAFramePeriodIsRefused) {
  Write("a.avi", kFrames);
  Bytes bytes = Load("a.avi");
  const size_t avih = WeftixTest::Find(bytes, "avih");
  ASSERT_NE(std::string::npos, avih);
  std::fill_n(bytes.begin() + avih + 8, 4, 0);
  Store("b.avi", bytes);
  const std::u16string name = WinStrings::Widen(drive.Path("b.avi"));
  MCI_DGV_OPEN_PARMSW open{};
  open.lpstrElementName = name.c_str();
  // Dispatch shows the refusal itself. Through the MCI layer the same kind of file opens without
  // an error, because the system driver takes it over.
  EXPECT_EQ(MCIERR_INVALID_FILE, instance->Dispatch(MCI_OPEN_DRIVER, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)));
  MCI_STATUS_PARMS status{0, 0, MCI_STATUS_MODE, 0};
  EXPECT_EQ(0u, instance->Dispatch(MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)));
  // A refused open leaves the instance without a file, and it goes on answering commands in that
  // state.
  EXPECT_EQ(static_cast<DWORD_PTR>(kModeNotReady), status.dwReturn);
}

}  // namespace
