// A test driver on the PCI bus, reached from user mode by DOS name and through SetupAPI.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Kernel/IoUserRequest.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PnpManager.h"
#include "Kernel/Power.h"
#include "TestDriver.h"
#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/SetupApi.h"
#include "User/WinBase.h"
#include "Win/Verifier.h"

namespace {

using Machine::Pnp::NodeState;

// Unescaped this is \\.\TestDrv1, the Win32 device-namespace form, so CreateFileA goes to a device
// and not to a file on a drive.
constexpr const char* kDosName = "\\\\.\\TestDrv1";

// Plugs one emulated board with its driver in front of each test and takes both away afterwards.
// Tests reach the driver through handles from Open, and look at its inner state through View.
class DeviceIoTest : public ::testing::Test {
 protected:
  // The driver has to be registered before the board is plugged, because the node is expected to
  // be Started as soon as PlugPciDevice returns. If the assertion fails, gtest skips the test body
  // but still runs TearDown.
  void SetUp() override {
    Machine::Pnp::RegisterDriver("TestDrv", TestDriver::kHardwareIdPrefix, TestDriver::DriverEntry);
    node_ = Machine::Pnp::PlugPciDevice(board_.Pci());
    ASSERT_EQ(Machine::Pnp::State(node_), NodeState::Started);
  }
  // Handles go first: a node that was surprise-removed reaches Removed when its last handle
  // closes, so the state is tested after the loop. Tests that removed the node themselves skip the
  // second removal, and the driver is unregistered once its device is gone.
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    if (Machine::Pnp::State(node_) != NodeState::Removed) Machine::Pnp::RemoveDevice(node_);
    Machine::Pnp::UnregisterDriver("TestDrv");
  }

  // Records successful opens for TearDown to close. A failed open is returned unrecorded, so tests
  // can probe bad names with the same helper and then read GetLastError.
  HANDLE Open(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  // Forgets the handle before closing it, otherwise TearDown would close it a second time.
  void Close(HANDLE h) {
    std::erase(handles_, h);
    EXPECT_TRUE(CloseHandle(h));
  }
  // Looked up again on each call through node_, so View follows the device's current state and can
  // be polled from WaitFor.
  PDEVICE_OBJECT Fdo() { return Machine::Pnp::TopDevice(node_); }
  TestDriver::DeviceView View() { return TestDriver::View(Fdo()); }

  // Sends a queued request on an emulated thread of its own.
  std::thread SendQueued(HANDLE h, ULONG hold, ULONG* order, BOOL* ok, DWORD* error) {
    // The lambda copies the pointers, not what they point to, so the caller must join the thread
    // before its result variables go out of scope. With a null OVERLAPPED the call blocks until
    // the driver completes the request, which is why it needs a thread of its own.
    return Machine::StartThread([=] {
      // Values captured by copy are const inside the lambda, and DeviceIoControl takes a non-const
      // input pointer, hence the local copy.
      ULONG in = hold;
      DWORD bytes = 0;
      *ok = DeviceIoControl(h, TestDriver::kIoctlQueued, &in, sizeof in, order, sizeof *order, &bytes, nullptr);
      *error = *ok ? 0 : GetLastError();
    });
  }
  // Polls up to 1000 times with a 1 ms sleep between tries, then evaluates the condition once more
  // for the verdict. The assertion leaves this helper but not the calling test, which goes on
  // after a timeout with the failure recorded.
  void WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) Sleep(1);
    ASSERT_TRUE(condition());
  }

  TestDriver::BoardModel board_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
  // Handles that are still open; Close takes out the ones a test closes itself.
  std::vector<HANDLE> handles_;
};

// Entry points fetched at run time from the loaded module. Taking the types from the header's
// declarations keeps the calls in EnumeratePaths checked by the compiler although nothing is
// called by its linked name.
struct SetupApiCalls {
  decltype(&SetupDiGetClassDevsA) getClassDevs;
  decltype(&SetupDiEnumDeviceInterfaces) enumInterfaces;
  decltype(&SetupDiGetDeviceInterfaceDetailA) getDetail;
  decltype(&SetupDiDestroyDeviceInfoList) destroy;
};

// The function type F cannot be deduced and must be given by the caller. A name the module does
// not export yields a null pointer here, so results need a check before the first call.
template <class F>
F Entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every device path SetupAPI lists for the test interface, found as the board access library does.
std::vector<std::string> EnumeratePaths(const SetupApiCalls& api) {
  std::vector<std::string> paths;
  // DIGCF_DEVICEINTERFACE makes the GUID mean an interface class instead of a setup class, and
  // DIGCF_PRESENT leaves out devices that are not there now.
  HDEVINFO set = api.getClassDevs(&TestDriver::kInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  // The number of interfaces is not known beforehand: the index rises until enumeration fails, and
  // the error code must say that the list ended rather than that something else went wrong.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks cbSize to recognise the structure, so it must be filled in before the call.
    data.cbSize = sizeof data;
    if (!api.enumInterfaces(set, nullptr, &TestDriver::kInterfaceGuid, index, &data)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    // First of two passes: with no buffer the call has to fail, but it reports the number of bytes
    // needed in size.
    DWORD size = 0;
    EXPECT_FALSE(api.getDetail(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<char> storage(size + 5);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    // cbSize is the size of the fixed part, not of the buffer: a 4-byte DWORD plus the one
    // declared char of DevicePath gives 5 when packed.
    detail->cbSize = 5;
    // One byte less than the reported size must be refused, which shows that the size is exact and
    // not rounded up.
    EXPECT_FALSE(api.getDetail(set, &data, detail, size - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(api.getDetail(set, &data, detail, size, nullptr, nullptr));
    // The size covers the 4-byte cbSize, the path and its terminating zero, so a path of 60
    // characters needs 65 bytes.
    EXPECT_EQ(std::strlen(detail->DevicePath) + 5, size);
    paths.push_back(detail->DevicePath);
  }
  EXPECT_TRUE(api.destroy(set));
  return paths;
}

TEST_F(DeviceIoTest, OpensThroughTheSetupApiModuleAndTheDosName) {
  HMODULE setupApi = LoadLibraryA("SETUPAPI.DLL");
  ASSERT_NE(setupApi, nullptr) << "module folder " << Machine::Modules::ModuleDirectory();
  SetupApiCalls api{Entry<decltype(api.getClassDevs)>(setupApi, "SetupDiGetClassDevsA"),
                    Entry<decltype(api.enumInterfaces)>(setupApi, "SetupDiEnumDeviceInterfaces"),
                    Entry<decltype(api.getDetail)>(setupApi, "SetupDiGetDeviceInterfaceDetailA"),
                    Entry<decltype(api.destroy)>(setupApi, "SetupDiDestroyDeviceInfoList")};
  // Stops here if a lookup gave null, since EnumeratePaths calls all four pointers without
  // checking them.
  ASSERT_TRUE(api.getClassDevs && api.enumInterfaces && api.getDetail && api.destroy);

  std::vector<std::string> paths = EnumeratePaths(api);
  ASSERT_EQ(paths.size(), 1u);
  // Searching backwards from position 0 can match at the start only, so this is a prefix test.
  // What follows the last # of the prefix is left unchecked.
  EXPECT_EQ(paths[0].rfind("\\\\?\\PCI#VEN_1031&DEV_6057&SUBSYS_00011031&REV_02#", 0), 0u) << paths[0];

  HANDLE byInterface = Open(paths[0].c_str());
  ASSERT_NE(byInterface, INVALID_HANDLE_VALUE);
  HANDLE byName = Open(kDosName);
  ASSERT_NE(byName, INVALID_HANDLE_VALUE);
  EXPECT_EQ(View().opens, 2);  // opens are not share-checked
  // The count falls by one, so the handle opened by DOS name is still counted; TearDown closes
  // that one.
  Close(byInterface);
  EXPECT_EQ(View().opens, 1);
  EXPECT_EQ(Open("\\\\.\\TestDrv2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(setupApi));
}

// One row: the status the driver is told to complete with, and what the caller must then see. Data
// return follows the severity of the status and not the success of the call, so the two warnings
// fail with an error code and still deliver their bytes.
struct StatusCase {
  NTSTATUS status;
  BOOL succeeds;
  DWORD error;
  bool dataReturned;
};

TEST_F(DeviceIoTest, BufferedAnswersAreCopiedBackUnlessTheStatusIsAnError) {
  const StatusCase cases[] = {
      {STATUS_SUCCESS, TRUE, 0, true},
      {STATUS_DEVICE_BUSY, FALSE, ERROR_BUSY, true},
      {STATUS_MEDIA_CHANGED, FALSE, ERROR_MEDIA_CHANGED, true},  // 0x8000001C, a warning
      {STATUS_INVALID_PARAMETER, FALSE, ERROR_INVALID_PARAMETER, false},
      {STATUS_NOT_SUPPORTED, FALSE, ERROR_NOT_SUPPORTED, false},
      {STATUS_UNSUCCESSFUL, FALSE, ERROR_GEN_FAILURE, false},
      {STATUS_INSUFFICIENT_RESOURCES, FALSE, ERROR_NO_SYSTEM_RESOURCES, false},
      {STATUS_ACCESS_DENIED, FALSE, ERROR_ACCESS_DENIED, false},
  };
  HANDLE h = Open(kDosName);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    // Asks the driver to answer with this status, 6 bytes of information and the fill byte 0x5A.
    TestDriver::EchoRequest request{c.status, 6, 0x5A};
    UCHAR out[16];
    // The 0xEE pattern shows which bytes were written: after a 6-byte answer out[5] is 0x5A and
    // out[6] is still 0xEE. The odd start value of bytes likewise proves that the call stores 0
    // when nothing is returned.
    std::memset(out, 0xEE, sizeof out);
    DWORD bytes = 1234;
    // The success row expects a last error of 0, so a value left by an earlier call must not
    // remain.
    SetLastError(0);
    BOOL ok = DeviceIoControl(h, TestDriver::kIoctlEcho, &request, sizeof request, out, sizeof out, &bytes, nullptr);
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(bytes, c.dataReturned ? 6u : 0u);
    EXPECT_EQ(out[0], c.dataReturned ? 0x5A : 0xEE);
    EXPECT_EQ(out[5], c.dataReturned ? 0x5A : 0xEE);
    EXPECT_EQ(out[6], 0xEE);  // only Information bytes come back
  }
}

// The first request is held inside the driver so that the second has to queue. Releasing the first
// lets both finish, and the numbers the driver hands back, 1 and 2, prove the order.
TEST_F(DeviceIoTest, QueuedRequestsRunOneAtATimeInArrivalOrder) {
  HANDLE h = Open(kDosName);
  ULONG firstOrder = 0, secondOrder = 0;
  BOOL firstOk = FALSE, secondOk = FALSE;
  DWORD firstError = 0, secondError = 0;
  std::thread first = SendQueued(h, 1, &firstOrder, &firstOk, &firstError);
  WaitFor([&] { return View().holding == TRUE; });
  // Must be read before the second thread starts. The arrival of the second request is recognised
  // by lastQueued differing from this pointer.
  PIRP held = View().lastQueued;
  std::thread second = SendQueued(h, 0, &secondOrder, &secondOk, &secondError);
  WaitFor([&] { return View().lastQueued != held; });
  EXPECT_EQ(View().startIoCount, 1);  // the second waits behind the first

  DWORD bytes = 0;
  // Sent from the test's own thread while the first request is still held, so the release must not
  // wait in the same queue. Both joins would hang without it.
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlRelease, nullptr, 0, nullptr, 0, &bytes, nullptr));
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(firstOrder, 1u);
  EXPECT_EQ(secondOrder, 2u);
}

// Covers both sides of cancellation: a request still waiting in the queue can be cancelled, while
// one already handed to StartIo cannot and finishes normally.
TEST_F(DeviceIoTest, CancelledQueuedRequestFailsAsAborted) {
  HANDLE h = Open(kDosName);
  ULONG firstOrder = 0, secondOrder = 0;
  // secondOk starts as TRUE so that the later check for FALSE can pass only if the thread stored a
  // result.
  BOOL firstOk = FALSE, secondOk = TRUE;
  DWORD firstError = 0, secondError = 0;
  std::thread first = SendQueued(h, 1, &firstOrder, &firstOk, &firstError);
  WaitFor([&] { return View().holding == TRUE; });
  PIRP held = View().lastQueued;
  std::thread second = SendQueued(h, 0, &secondOrder, &secondOk, &secondError);
  WaitFor([&] { return View().lastQueued != held; });

  // lastQueued is the second request by now. Cancelling completes it, which unblocks its thread
  // and makes the join possible while the first is still held.
  EXPECT_TRUE(IoCancelIrp(View().lastQueued));
  second.join();
  EXPECT_FALSE(secondOk);
  EXPECT_EQ(secondError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(IoCancelIrp(held));  // StartIo took its cancel routine away

  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlRelease, nullptr, 0, nullptr, 0, &bytes, nullptr));
  first.join();
  EXPECT_TRUE(firstOk);
  EXPECT_EQ(View().startIoCount, 1);  // the cancelled request never reached StartIo
}

// The request stays pending until the device interrupts after the given delay. The driver returns
// its running interrupt count, so round 3 must read 3; a lost or doubled interrupt would show up
// as a different number.
TEST_F(DeviceIoTest, PendingRequestIsCompletedByTheInterruptsDpc) {
  HANDLE h = Open(kDosName);
  for (ULONG round = 1; round <= 3; ++round) {
    Machine::Time before = Machine::Peek();
    ULONG delay = 500, interrupts = 0;
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(h, TestDriver::kIoctlInterrupt, &delay, sizeof delay, &interrupts, sizeof interrupts,
                                &bytes, nullptr));
    EXPECT_EQ(bytes, sizeof(ULONG));
    EXPECT_EQ(interrupts, round);
    // The delay is given in microseconds and checked on the machine's clock. It is a lower bound,
    // as completion may come later than the interrupt.
    EXPECT_GE(Machine::Peek() - before, 500 * Machine::kMicrosecond);
    EXPECT_FALSE(board_.Line().Asserted());  // the service routine acknowledged it
  }
}

// The driver counts up from the input byte. At 300 bytes the values wrap: index 249 gives 7 + 249
// = 256, stored as 0, and the last index, 299, gives 50.
TEST_F(DeviceIoTest, OutDirectWritesTheCallersBufferThroughItsMdl) {
  HANDLE h = Open(kDosName);
  UCHAR first = 7;
  std::vector<UCHAR> out(300, 0);
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h, TestDriver::kIoctlOutDirect, &first, 1, out.data(), 300, &bytes, nullptr));
  EXPECT_EQ(bytes, 300u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<UCHAR>(7 + i)) << i;
  EXPECT_EQ(Machine::Mm::MdlCount(), 0u);  // the request's MDL is gone with it
}

// The handle stays open across sleep and wake. While asleep the interrupt request fails at once
// with ERROR_NOT_READY, and the count of 1 after waking shows that the refused request raised no
// interrupt.
TEST_F(DeviceIoTest, SleepsToD3AndWakesToD0) {
  HANDLE h = Open(kDosName);
  ASSERT_EQ(Machine::Pnp::SleepDevice(node_, PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(View().power, PowerDeviceD3);
  EXPECT_FALSE(View().started);
  // The power state is reported for each device object of the stack, so the function device and
  // the physical device are checked separately.
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Fdo()), PowerDeviceD3);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Machine::Pnp::PhysicalDevice(node_)), PowerDeviceD3);
  ULONG delay = 10, interrupts = 0;
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(h, TestDriver::kIoctlInterrupt, &delay, 4, &interrupts, 4, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

  ASSERT_EQ(Machine::Pnp::WakeDevice(node_), STATUS_SUCCESS);
  EXPECT_EQ(View().power, PowerDeviceD0);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Fdo()), PowerDeviceD0);
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlInterrupt, &delay, 4, &interrupts, 4, &bytes, nullptr));
  EXPECT_EQ(interrupts, 1u);
}

// A held request makes the sleep fail with STATUS_DEVICE_BUSY, and the device must be left in D0,
// able to finish that request after the release.
TEST_F(DeviceIoTest, SleepIsRefusedWhileARequestRuns) {
  HANDLE h = Open(kDosName);
  ULONG order = 0;
  BOOL ok = FALSE;
  DWORD error = 0;
  std::thread held = SendQueued(h, 1, &order, &ok, &error);
  WaitFor([&] { return View().holding == TRUE; });
  EXPECT_EQ(Machine::Pnp::SleepDevice(node_, PowerSystemSleeping3), STATUS_DEVICE_BUSY);
  EXPECT_EQ(View().power, PowerDeviceD0);
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlRelease, nullptr, 0, nullptr, 0, &bytes, nullptr));
  held.join();
  EXPECT_TRUE(ok);
}

// After a surprise removal the interface disappears and requests fail at once, but the device
// object and the driver stay until the open handle is closed. That is why View can still be used
// in between.
TEST_F(DeviceIoTest, SurpriseRemovalWaitsForTheLastHandle) {
  HANDLE h = Open(kDosName);
  // Unloads are compared against this starting value, so the test does not depend on how many
  // happened before it.
  int unloads = TestDriver::UnloadCount();
  Machine::Pnp::SurpriseRemoveDevice(node_);
  EXPECT_EQ(Machine::Pnp::State(node_), NodeState::SurpriseRemoved);
  EXPECT_TRUE(Machine::Io::DeviceInterfacePaths(TestDriver::kInterfaceGuid, true).empty());
  EXPECT_FALSE(View().started);

  ULONG delay = 10, interrupts = 0;
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(h, TestDriver::kIoctlInterrupt, &delay, 4, &interrupts, 4, &bytes, nullptr));
  EXPECT_EQ(TestDriver::UnloadCount(), unloads);

  // Closing the last handle finishes the removal within the call: the node becomes Removed and the
  // driver is unloaded before the next line runs.
  Close(h);
  EXPECT_EQ(Machine::Pnp::State(node_), NodeState::Removed);
  EXPECT_EQ(TestDriver::UnloadCount(), unloads + 1);
  EXPECT_EQ(Open(kDosName), INVALID_HANDLE_VALUE);
}

// A refused removal must leave the node Started, so the held request can still be released and
// completed. With the request done and the handle closed, the same call succeeds.
TEST_F(DeviceIoTest, RemovalIsVetoedWhileBusyAndUnloadsTheDriverAfterwards) {
  HANDLE h = Open(kDosName);
  ULONG order = 0;
  BOOL ok = FALSE;
  DWORD error = 0;
  std::thread held = SendQueued(h, 1, &order, &ok, &error);
  WaitFor([&] { return View().holding == TRUE; });
  EXPECT_EQ(Machine::Pnp::RemoveDevice(node_), STATUS_DEVICE_BUSY);
  EXPECT_EQ(Machine::Pnp::State(node_), NodeState::Started);
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlRelease, nullptr, 0, nullptr, 0, &bytes, nullptr));
  held.join();
  Close(h);

  int unloads = TestDriver::UnloadCount();
  // Taken after the handle is closed and just before the removal, so the difference of two comes
  // from the removal alone.
  size_t devices = Machine::Io::DeviceObjectCount();
  EXPECT_EQ(Machine::Pnp::RemoveDevice(node_), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Pnp::State(node_), NodeState::Removed);
  EXPECT_EQ(TestDriver::UnloadCount(), unloads + 1);
  EXPECT_EQ(Machine::Io::DeviceObjectCount(), devices - 2);  // the function and the physical device
}

// A stopped node falls back to Added, not Removed, and can be started again from there. The
// interrupt request at the end shows that the interrupt works after the restart.
TEST_F(DeviceIoTest, StopAndRestartKeepTheDevice) {
  EXPECT_EQ(Machine::Pnp::StopDevice(node_), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Pnp::State(node_), NodeState::Added);
  EXPECT_FALSE(View().started);
  EXPECT_EQ(Machine::Pnp::StartDevice(node_), STATUS_SUCCESS);
  HANDLE h = Open(kDosName);
  ULONG delay = 10, interrupts = 0;
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, TestDriver::kIoctlInterrupt, &delay, 4, &interrupts, 4, &bytes, nullptr));
}

TEST_F(DeviceIoTest, PnpQueriesAndDeviceProperties) {
  DEVICE_CAPABILITIES caps;
  ASSERT_EQ(Machine::Pnp::QueryCapabilities(node_, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.SurpriseRemovalOK, 0u);  // cleared by the driver on the way up
  EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], PowerDeviceD3);

  std::u16string text;
  EXPECT_EQ(Machine::Pnp::QueryDeviceText(node_, DeviceTextDescription, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, u"Test board");
  EXPECT_EQ(Machine::Pnp::QueryDeviceText(node_, DeviceTextLocationInformation, &text), STATUS_NOT_SUPPORTED);

  PNP_DEVICE_STATE state = 0;
  EXPECT_EQ(Machine::Pnp::QueryPnpDeviceState(node_, &state), STATUS_SUCCESS);
  EXPECT_EQ(state, static_cast<PNP_DEVICE_STATE>(PNP_DEVICE_NOT_DISABLEABLE));

  PDEVICE_OBJECT pdo = Machine::Pnp::PhysicalDevice(node_);
  ULONG needed = 0;
  // A buffer that is too small yields the required size in needed. It is in bytes while the text
  // is UTF-16, so the string gets needed / 2 elements.
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 10, nullptr, &needed), STATUS_BUFFER_TOO_SMALL);
  std::u16string ids(needed / 2, u'\0');
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, needed, ids.data(), &needed), STATUS_SUCCESS);
  // The property is a list of strings, each ended by a zero; cutting at the first zero leaves the
  // first ID.
  EXPECT_EQ(ids.substr(0, ids.find(u'\0')), u"PCI\\VEN_1031&DEV_6057&SUBSYS_00011031&REV_02");
  EXPECT_EQ(ids.substr(ids.size() - 2), std::u16string(2, u'\0'));  // MULTI_SZ end
  ULONG bus = 99;
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, 4, &bus, &needed), STATUS_SUCCESS);
  EXPECT_EQ(bus, Machine::Pci::kBusNumber);
  // The property belongs to the physical device object, so the same query on the function device
  // must be rejected.
  EXPECT_EQ(IoGetDeviceProperty(Fdo(), DevicePropertyBusNumber, 4, &bus, &needed), STATUS_INVALID_DEVICE_REQUEST);

  PCM_RESOURCE_LIST resources = Machine::Pci::TranslatedResources(pdo);
  const CM_PARTIAL_RESOURCE_LIST& partial = resources->List[0].PartialResourceList;
  // Order matters to the checks below: descriptor 0 is the memory window and descriptor 1 the
  // interrupt.
  ASSERT_EQ(partial.Count, 2u);
  EXPECT_EQ(partial.PartialDescriptors[0].Type, CmResourceTypeMemory);
  EXPECT_EQ(partial.PartialDescriptors[0].u.Memory.Length, TestDriver::kWindowLength);
  EXPECT_EQ(partial.PartialDescriptors[1].Type, CmResourceTypeInterrupt);
  EXPECT_EQ(partial.PartialDescriptors[1].ShareDisposition, CmResourceShareShared);
  EXPECT_EQ(partial.PartialDescriptors[1].Flags, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE);
  EXPECT_EQ(partial.PartialDescriptors[1].u.Interrupt.Vector, board_.Line().Vector());
}

// Each control code makes the test driver break one rule on purpose, and the verifier must name
// that rule in its report.
TEST_F(DeviceIoTest, VerifierReportsDriversThatBreakTheRules) {
  HANDLE h = Open(kDosName);
  struct Case {
    ULONG code;
    const char* message;
  };
  const Case cases[] = {
      {TestDriver::kIoctlPendingUnmarked, "without IoMarkIrpPending"},
      {TestDriver::kIoctlCompleteTwice, "completed twice"},
      {TestDriver::kIoctlInformationTooLarge, "larger than the output buffer"},
      {TestDriver::kIoctlCompleteUnderInterruptLock, "while the interrupt lock is held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture for each case, so a report from one row cannot satisfy the next.
    Verifier::Capture capture;
    UCHAR out[8] = {};
    DWORD bytes = 0;
    // The result is ignored because the report is what counts. The byte count must still stay
    // within the 8-byte buffer, even for the code that claims more.
    DeviceIoControl(h, c.code, nullptr, 0, out, sizeof out, &bytes, nullptr);
    EXPECT_TRUE(capture.Saw(c.message)) << (capture.Count() ? capture.Messages()[0] : "nothing reported");
    EXPECT_LE(bytes, sizeof out);
  }
}

// The driver allocates a pool block, hands its address back as output and does not free it.
// Removing the only board unloads the driver, and that is when the leak is reported.
TEST_F(DeviceIoTest, PoolLeftBehindIsReportedWhenTheLastBoardGoes) {
  HANDLE h = Open(kDosName);
  PVOID block = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h, TestDriver::kIoctlLeakPool, nullptr, 0, &block, sizeof block, &bytes, nullptr));
  Close(h);
  {
    Verifier::Capture capture;
    EXPECT_EQ(Machine::Pnp::RemoveDevice(node_), STATUS_SUCCESS);
    EXPECT_TRUE(capture.Saw("driver TestDrv unloaded")) << (capture.Count() ? capture.Messages()[0] : "no report");
  }
  // The block outlives the driver, so the test frees it through the address it was given.
  ExFreePool(block);
}

// Module names match regardless of case. Injected failures hit lookups and loads even though the
// module is already loaded, and after ClearInjections the old handle works again.
TEST(ModuleLoaderTest, FindsModulesByNameAndInjectsMissingOnes) {
  HMODULE lower = LoadLibraryA("setupapi.dll");
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(GetModuleHandleA("SetupApi.DLL"), lower);
  EXPECT_NE(GetProcAddress(lower, "SetupDiEnumDeviceInterfaces"), nullptr);
  EXPECT_EQ(GetProcAddress(lower, "SetupDiNoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  Machine::Modules::InjectMissingEntry("SETUPAPI.DLL", "SetupDiEnumDeviceInterfaces");
  EXPECT_EQ(GetProcAddress(lower, "SetupDiEnumDeviceInterfaces"), nullptr);
  Machine::Modules::InjectMissingLibrary("SETUPAPI.DLL");
  EXPECT_EQ(LoadLibraryA("SETUPAPI.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  Machine::Modules::ClearInjections();
  EXPECT_NE(GetProcAddress(lower, "SetupDiEnumDeviceInterfaces"), nullptr);
  EXPECT_TRUE(FreeLibrary(lower));

  EXPECT_EQ(LoadLibraryA("NOSUCHMODULE.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(Machine::Modules::RegisterDriverModule("Missing", "NOSUCHDRIVER.SYS", "PCI\\VEN_FFFF"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // This module exists, so loading succeeds and the registration fails one step later, at the
  // lookup of an entry it does not export. Hence ERROR_PROC_NOT_FOUND and not ERROR_MOD_NOT_FOUND.
  EXPECT_FALSE(Machine::Modules::RegisterDriverModule("NotADriver", "SETUPAPI.DLL", "PCI\\VEN_FFFF"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

}  // namespace
