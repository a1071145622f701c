// The wrappers' answers to a driver that is busy: a scripted device answers each I/O control
// with the statuses a test lines up, so every retry rule is seen with its count and its pauses
// on the machine clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "BoardAccess.h"
#include "Kernel/IoManager.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"
#include "Win/Strings.h"
#include "User/FileApi.h"
#include "User/WinBase.h"

namespace {

// What the scripted device answers: per code, the statuses still to come (then success), and
// how many requests of each code came.
struct Script {
  std::map<ULONG, std::deque<NTSTATUS>> answers;
  std::map<ULONG, int> calls;
};
Script g_script;

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS OpenClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  ++g_script.calls[code];
  auto& queue = g_script.answers[code];
  NTSTATUS status = STATUS_SUCCESS;
  if (!queue.empty()) {
    status = queue.front();
    queue.pop_front();
  }
  return Complete(irp, status);
}

class BusyDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    g_script = {};
    driver_ = Machine::Io::CreateDriverObject(u"\\Driver\\BusyBoard");
    driver_->MajorFunction[IRP_MJ_CREATE] = OpenClose;
    driver_->MajorFunction[IRP_MJ_CLOSE] = OpenClose;
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\BusyBoard");
    RtlInitUnicodeString(&link, u"\\DosDevices\\BusyBoard");
    ASSERT_EQ(IoCreateDevice(driver_, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    ASSERT_EQ(OpenDevicePath("\\\\.\\BusyBoard", &handle_), S_OK);
  }
  void TearDown() override {
    CloseBoard(&handle_);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\BusyBoard");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device_);
    Machine::Io::DeleteDriverObject(driver_);
  }
  static void Answer(ULONG code, std::initializer_list<NTSTATUS> statuses) {
    g_script.answers[code].insert(g_script.answers[code].end(), statuses);
  }
  static void AnswerBusy(ULONG code, int times) {
    for (int i = 0; i < times; ++i) g_script.answers[code].push_back(STATUS_DEVICE_BUSY);
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Milliseconds of machine time that `call` took.
template <typename Call>
LONGLONG Elapsed(Call call) {
  const Machine::Time before = Machine::Peek();
  call();
  return (Machine::Peek() - before) / Machine::kMillisecond;
}

TEST_F(BusyDriver, StartStreamWaits100msPerBusyAnswerUpTo30Attempts) {
  AnswerBusy(IOCTL_LUMO_STREAM_START, 5);
  HRESULT hr = E_UNEXPECTED;
  EXPECT_NEAR(Elapsed([&] { hr = StartStream(handle_); }), 500, 5);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_START], 6);

  g_script = {};
  AnswerBusy(IOCTL_LUMO_STREAM_START, 40);
  EXPECT_NEAR(Elapsed([&] { hr = StartStream(handle_); }), 2900, 10);  // about three seconds
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_START], 30);

  g_script = {};
  Answer(IOCTL_LUMO_STREAM_START, {STATUS_INSUFFICIENT_RESOURCES});
  EXPECT_EQ(StartStream(handle_), E_FAIL);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_START], 1);  // only busy is retried
}

TEST_F(BusyDriver, FinishingRetriesOnlyInItsBareForm) {
  AnswerBusy(IOCTL_LUMO_STREAM_FINI, 3);
  HRESULT hr = E_UNEXPECTED;
  EXPECT_NEAR(Elapsed([&] { hr = FiniStream(handle_, nullptr); }), 30, 2);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_FINI], 4);

  g_script = {};
  AnswerBusy(IOCTL_LUMO_STREAM_FINI, 40);
  EXPECT_EQ(FiniStream(handle_, nullptr), E_FAIL);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_FINI], 30);

  // With a block it is sent once, and its answer is not looked at.
  g_script = {};
  AnswerBusy(IOCTL_LUMO_STREAM_FINI, 1);
  LumoParamsBlock block{};
  block.Params.AudioInMask = LUMO_MASK_AUDIO_IN;
  EXPECT_EQ(FiniStream(handle_, &block), E_FAIL);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_FINI], 1);
  EXPECT_EQ(block.Params.AudioInMask, 0u);  // the masks are the finish's own
  EXPECT_EQ(block.Params.OverlayMask, LUMO_MASK_OVERLAY);
  EXPECT_EQ(block.Params.VideoInMask, LUMO_MASK_VIDEO_IN);
}

TEST_F(BusyDriver, ARestartThatStaysBusyIsReportedThroughTheFlag) {
  LumoParamsBlock block{};
  LumoDriverInfo info{};
  LONG busy = 0;

  info.Version = 0;  // an old driver has no restart
  EXPECT_EQ(RestartStream(handle_, &block, &info, &busy), S_OK);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_RESTART], 0);

  info.Version = LUMO_DRIVER_INFO_VERSION;
  EXPECT_EQ(RestartStream(handle_, &block, &info, &busy), S_OK);
  EXPECT_EQ(busy, 0);

  AnswerBusy(IOCTL_LUMO_RESTART, 2);
  EXPECT_EQ(RestartStream(handle_, &block, &info, &busy), S_OK);
  EXPECT_EQ(busy, 1);  // busy on the way, done in the end
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_RESTART], 4);

  busy = 0;
  g_script = {};
  AnswerBusy(IOCTL_LUMO_RESTART, 40);
  EXPECT_EQ(RestartStream(handle_, &block, &info, &busy), S_OK);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_RESTART], 30);

  g_script = {};
  Answer(IOCTL_LUMO_RESTART, {STATUS_INVALID_PARAMETER});
  EXPECT_EQ(RestartStream(handle_, &block, &info, &busy), E_FAIL);
}

TEST_F(BusyDriver, ClosedHandlesAndFailedControls) {
  DWORD flags = 7;
  EXPECT_EQ(GetBoardFlags(INVALID_HANDLE_VALUE, &flags), E_UNEXPECTED);
  EXPECT_EQ(flags, 0u);
  LumoDriverInfo info;
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(GetDriverInfo(INVALID_HANDLE_VALUE, &info), E_UNEXPECTED);
  EXPECT_EQ(info.Size, 0xABABABABu);  // untouched

  Answer(IOCTL_LUMO_STREAM_PAUSE, {STATUS_DEVICE_BUSY});
  EXPECT_EQ(PauseStream(handle_), E_FAIL);  // no retry for a pause
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_STREAM_PAUSE], 1);

  // A failed overlay mapping takes the buffer mapping back.
  Answer(IOCTL_LUMO_MAP_OVERLAY, {STATUS_INSUFFICIENT_RESOURCES});
  LumoParamsBlock block{};
  info = LumoDriverInfo{};
  info.Version = LUMO_DRIVER_INFO_VERSION;
  LumoBufferMap map;
  LumoOverlayMap overlay;
  EXPECT_EQ(MapBuffers(handle_, &block, &info, &map, &overlay, 0), E_FAIL);
  EXPECT_EQ(g_script.calls[IOCTL_LUMO_UNMAP_BUFFERS], 1);
  EXPECT_EQ(map.VideoHeaders, 0u);
}

}  // namespace
