// The driver as the Plug and Play manager runs it: boards of every accepted identity added and
// started on the emulated PCI bus, refused identities, stop, removal and surprise removal giving
// back what the start took, a user-mode client reaching a board through SetupAPI and its DOS
// name, and system sleep with the wake-up re-initialisation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"
#include "Kernel/ErrorLog.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PciBus.h"
#include "Kernel/Pool.h"
#include "Kernel/Power.h"
#include "Kernel/Process.h"
#include "Kernel/Wdm.h"
#include "LumoIoctl.h"
#include "LumoMsg.h"
#include "OsKind.h"
#include "Testing/MappedBoard.h"
#include "Testing/RegistrySandbox.h"
#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/SetupApi.h"
#include "User/WinBase.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "WDMfunc.h"
#include "WDMhelpers.h"
#include "WDMinit.h"
#include "WDMpnp.h"
#include "Win/Verifier.h"

namespace {

using Machine::Pnp::NodeId;
using Machine::Pnp::NodeState;
using SimBoard::BoardPreset;

// The same name registers and unregisters the driver, and it is spelled out again in the registry
// path below, so the three must be changed together.
constexpr const char* kService = "LumoMJPG";
constexpr const char* kBridgePrefix = "PCI\\VEN_11DE";  // every device of the bridge's vendor comes to the driver

// Parameter key of the board in slot 0. SetUp writes the video standard here before a board is
// plugged, so that the first start already finds it.
const std::u16string kBoard0 = LumoTesting::RegistrySandbox::ServicePath(u"LumoMJPG\\DriverParameters\\Board0");

// One simulated board, on the bus while the test holds it.
struct PluggedBoard {
  explicit PluggedBoard(BoardPreset preset)
      : board(std::make_unique<SimBoard::LumoBoard>(preset)), pci(std::make_unique<SimBoard::BoardOnPci>(*board)) {}
  // Declared before `pci` because members are initialised in this order: the bus side is built
  // from `*board`. The reverse order would dereference an empty pointer, and on destruction the
  // bus side must go before the board it refers to.
  std::unique_ptr<SimBoard::LumoBoard> board;
  std::unique_ptr<SimBoard::BoardOnPci> pci;
  // Stays kNoNode until Plug has put the board on the bus; TearDown uses that to tell whether
  // there is anything to remove.
  NodeId node = Machine::Pnp::kNoNode;
};

// Gives each test a fresh machine with the driver registered but not yet loaded: DriverEntry runs
// when the first board is plugged. Tests drive a board through its node and compare the driver's
// own extension and globals with what the bus, the name space and the event log show. TearDown
// then removes what is left, so each test also checks that the driver gives everything back.
class DriverPnp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the device count and the registration below belong to the clean machine
    // and not to the previous test.
    Machine::ResetForTest();
    registry_ = std::make_unique<LumoTesting::RegistrySandbox>();
    registry_->SetDword(kBoard0, u"VideoStandard", LUMO_STD_NTSC);
    ErrorLog::Clear();
    // Baseline for the leak check, taken before any board is plugged. Physical devices of plugged
    // boards count too, so the number is reached again only when those are gone as well.
    devicesBefore_ = Machine::Io::DeviceObjectCount();
    Machine::Pnp::RegisterDriver(kService, kBridgePrefix, DriverEntry);
  }
  void TearDown() override {
    // Handles go before the boards: a surprise-removed board reaches Removed only with its last
    // handle, and the loop below would otherwise still find it in an earlier state.
    for (HANDLE h : handles_) CloseHandle(h);
    // Boards whose add or start failed are removed here too, since their nodes are still on the
    // bus. Only a node that was never plugged or is already Removed is skipped.
    for (auto& b : boards_)
      if (b->node != Machine::Pnp::kNoNode && Machine::Pnp::State(b->node) != NodeState::Removed)
        Machine::Pnp::RemoveDevice(b->node);
    // Every board is gone: the driver was unloaded and checked for leaks.
    EXPECT_EQ(leaks_.Count(), 0u) << (leaks_.Count() ? leaks_.Messages()[0] : "");
    EXPECT_EQ(Machine::Io::DeviceObjectCount(), devicesBefore_);
    Machine::Pnp::UnregisterDriver(kService);
    // The simulated boards are destroyed last, after their nodes were removed and the driver was
    // unregistered, so nothing can reach for a board that no longer exists.
    boards_.clear();
    ErrorLog::Clear();
  }

  // Plugs a board of `preset`, with its PCI identity changed by `edit`.
  template <typename Edit>
  PluggedBoard& Plug(BoardPreset preset, Edit edit) {
    // Held by pointer, so the reference returned from here stays valid when later plugs make the
    // vector grow. Tests rely on this when they keep `first` while plugging `second`.
    boards_.push_back(std::make_unique<PluggedBoard>(preset));
    PluggedBoard& b = *boards_.back();
    // A local copy: the identity is changed before the node exists, so the driver meets the edited
    // IDs from its very first look at the device.
    Machine::Pci::DeviceModel model = b.pci->Model();
    edit(model);
    b.node = Machine::Pnp::PlugPciDevice(model);
    // A node is expected even for a board the driver refuses. Whether it was added and started is
    // for the caller to check through Pnp::State.
    EXPECT_NE(b.node, Machine::Pnp::kNoNode);
    return b;
  }
  PluggedBoard& Plug(BoardPreset preset) {
    return Plug(preset, [](Machine::Pci::DeviceModel&) {});
  }

  // Takes the top device's extension as the driver's own, so it may be used only while the
  // driver's device is on the stack: after a failed start, a stop or a surprise removal with an
  // open handle, but not after a refused add or a completed removal.
  static BoardExtension* Ext(const PluggedBoard& b) {
    PDEVICE_OBJECT top = Machine::Pnp::TopDevice(b.node);
    return top ? static_cast<BoardExtension*>(top->DeviceExtension) : nullptr;
  }
  // Dereferences the extension without a check, so the driver's device must exist. The globals
  // hang on the driver object, which is why any board's node leads to the same ones.
  static DriverGlobals* Globals(const PluggedBoard& b) { return GetDriverGlobals(Ext(b)->DriverObject); }
  static std::vector<std::string> Interfaces() {
    return Machine::Io::DeviceInterfacePaths(INTERFACE_GUID_LUMOMJPG, true);
  }
  // Numbers count from 1 while slots count from 0: the board in slot 2 is \\.\Tarn3.
  static std::string DosName(ULONG number) { return "\\\\.\\Tarn" + std::to_string(number); }
  // Codes of the events logged since the last ErrorLog::Clear, in order. Tests that compare the
  // whole list clear the log first, or earlier events would be counted in.
  static std::vector<ULONG> Events() {
    std::vector<ULONG> codes;
    for (const auto& r : ErrorLog::Records()) codes.push_back(static_cast<ULONG>(r.errorCode));
    return codes;
  }

  // Opens without sharing and notes the handle for TearDown, so a test that stops at a failed
  // ASSERT still lets its board go. A failed open is returned but not noted.
  HANDLE Open(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  // Forgets the handle before closing it, so that TearDown does not close it a second time.
  void Close(HANDLE h) {
    std::erase(handles_, h);
    EXPECT_TRUE(CloseHandle(h));
  }

  std::unique_ptr<LumoTesting::RegistrySandbox> registry_;
  std::vector<std::unique_ptr<PluggedBoard>> boards_;
  std::vector<HANDLE> handles_;
  size_t devicesBefore_ = 0;
  // Constructed with the fixture, before SetUp runs, so it collects reports over the whole test,
  // up to the removals in TearDown.
  Verifier::Capture leaks_;
};

// ---------------------------------------------------------------------------------------------
// Start of every accepted board
// ---------------------------------------------------------------------------------------------

class AcceptedBoard : public DriverPnp, public ::testing::WithParamInterface<BoardPreset> {};

TEST_P(AcceptedBoard, StartsWithItsInterfaceDosNameAndBringUp) {
  PluggedBoard& b = Plug(GetParam());
  ASSERT_EQ(Machine::Pnp::State(b.node), NodeState::Started) << std::hex << Machine::Pnp::LastStatus(b.node);
  BoardExtension* x = Ext(b);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Started, 1u);
  EXPECT_EQ(x->Self, x);
  EXPECT_EQ(x->OsKind, LUMO_OS_NT);
  // The expected flags are worked out from the simulated board's model, which lets one test body
  // serve all the presets.
  EXPECT_EQ(x->BoardFlags, LumoTesting::MappedBoard::BoardFlagsOf(b.board->Model())) << std::hex << x->BoardFlags;
  EXPECT_NE(x->RegisterBase, nullptr);
  EXPECT_NE(x->VideoDma.Size, 0u);
  EXPECT_NE(x->AudioDma.Size, 0u);
  EXPECT_NE(x->OverlayDma.Size, 0u);
  EXPECT_NE(x->InterruptObject, nullptr);
  EXPECT_TRUE(Events().empty());

  DriverGlobals* g = Globals(b);
  EXPECT_EQ(g->Ready, 1u);
  EXPECT_EQ(g->BoardCount, 1u);
  EXPECT_EQ(g->Slots[0].Board, x);
  // InUse is expected to hold the number of the bus the board sits on, not merely a yes or no.
  EXPECT_EQ(g->Slots[0].InUse, Machine::Pci::kBusNumber);
  EXPECT_EQ(g->Slots[0].Device.PnpState, WDM_PNP_STARTED);
  EXPECT_EQ(g->Slots[0].Device.DeviceId, 0x6057);
  EXPECT_EQ(g->Slots[0].Device.SubsystemVendor, b.board->Model().Pci.SubsystemVendorId);
  EXPECT_EQ(g->Slots[0].Device.Capabilities.SurpriseRemovalOK, 0u);  // the start's capability query

  // The interface is registered and enabled on every board; the DOS name only with audio.
  ASSERT_EQ(Interfaces().size(), 1u);
  const bool audio = (x->BoardFlags & LUMO_BOARD_AUDIO) != 0;
  EXPECT_EQ(Machine::Io::ResolveUserPath(DosName(1)) != nullptr, audio);
  // The interface belongs to the physical device, not to the driver's own device object, so its
  // path must resolve to the bottom of the stack.
  EXPECT_EQ(Machine::Io::ResolveUserPath(Interfaces()[0]), Machine::Pnp::PhysicalDevice(b.node));
}

INSTANTIATE_TEST_SUITE_P(Presets, AcceptedBoard,
                         ::testing::Values(BoardPreset::Tarn, BoardPreset::TarnPlus, BoardPreset::VelaPlus,
                                           BoardPreset::TarnPlusMse, BoardPreset::TarnPlusRimble,
                                           BoardPreset::VelaPlusRimble));

// ---------------------------------------------------------------------------------------------
// Refused boards
// ---------------------------------------------------------------------------------------------

struct RefusedCase {
  const char* name;
  USHORT deviceId;
  USHORT subsystemVendor;
  NTSTATUS status;
};

TEST_F(DriverPnp, RefusesOtherIdentitiesWithTheirEvent) {
  // Each case changes one part of the identity and leaves the vendor alone, so the prefix still
  // matches and the driver itself has to refuse. The two refusals differ in status: a wrong
  // subsystem vendor gives WDM_STATUS_REFUSED, a wrong device ID gives STATUS_NO_SUCH_DEVICE.
  const RefusedCase cases[] = {
      {"another subsystem vendor", 0x6057, 0x1234, WDM_STATUS_REFUSED},
      {"another device", 0x6058, 0x1031, STATUS_NO_SUCH_DEVICE},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused boards stay plugged until TearDown, but their events must not carry over: the check
    // below wants exactly one event per case.
    ErrorLog::Clear();
    PluggedBoard& b = Plug(BoardPreset::TarnPlus, [&](Machine::Pci::DeviceModel& m) {
      m.DeviceId = c.deviceId;
      m.SubsystemVendorId = c.subsystemVendor;
    });
    EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::AddFailed);
    EXPECT_EQ(Machine::Pnp::LastStatus(b.node), c.status);
    EXPECT_EQ(Events(), std::vector<ULONG>{LUMO_MSG_DEVICE_NOT_FOUND});
    EXPECT_TRUE(Interfaces().empty());
  }
}

TEST_F(DriverPnp, ANinthBoardIsRefusedAndARemovedBoardsSlotServesTheNext) {
  // Eight boards fill the driver's slots. The state is asserted for each one, because the refusal
  // below means something only when all eight slots are taken.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Machine::Pnp::State(Plug(BoardPreset::Tarn).node), NodeState::Started);
  EXPECT_EQ(Interfaces().size(), 8u);
  EXPECT_EQ(Globals(*boards_[0])->BoardCount, 8u);
  ErrorLog::Clear();
  PluggedBoard& ninth = Plug(BoardPreset::Tarn);
  EXPECT_EQ(Machine::Pnp::State(ninth.node), NodeState::AddFailed);
  EXPECT_EQ(Machine::Pnp::LastStatus(ninth.node), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Events(), std::vector<ULONG>{LUMO_MSG_DEVICE_NOT_FOUND});

  // The third board goes; its slot (index 2) takes the next board.
  ASSERT_EQ(Machine::Pnp::RemoveDevice(boards_[2]->node), STATUS_SUCCESS);
  EXPECT_EQ(Globals(*boards_[0])->BoardCount, 7u);
  PluggedBoard& next = Plug(BoardPreset::TarnPlus);
  ASSERT_EQ(Machine::Pnp::State(next.node), NodeState::Started);
  // The DOS name follows the slot, not the order of plugging: this is the tenth board plugged, yet
  // it gets slot 2 and with it Tarn3.
  EXPECT_EQ(Ext(next)->SlotIndex, 2u);
  EXPECT_NE(Machine::Io::ResolveUserPath(DosName(3)), nullptr);
  // The count went from 8 to 7 with the removal and is 8 again now, so the refused ninth board was
  // never counted.
  EXPECT_EQ(Globals(next)->BoardCount, 8u);
}

TEST_F(DriverPnp, AStartThatFailsIsLoggedAndKeepsNothing) {
  // Taken before the first plug and so before the driver is loaded; whatever driver and device
  // hold after the failed start shows up as growth.
  const size_t poolBefore = Machine::Pool::OutstandingCount();
  PluggedBoard& b = Plug(BoardPreset::NoBoard);
  EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::StartFailed);
  EXPECT_FALSE(NT_SUCCESS(Machine::Pnp::LastStatus(b.node)));
  EXPECT_FALSE(Events().empty());
  // The add succeeded and only the start failed, so the driver's device and its extension are
  // still there to look at.
  BoardExtension* x = Ext(b);
  EXPECT_EQ(x->Started, 0u);
  EXPECT_EQ(x->RegisterBase, nullptr);
  EXPECT_EQ(x->VideoDma.Size, 0u);
  EXPECT_TRUE(Interfaces().empty());
  EXPECT_EQ(Globals(b)->Slots[0].Board, x);  // the slot is kept until the removal
  EXPECT_GT(Machine::Pool::OutstandingCount(), poolBefore);  // the extension's remove lock
}

TEST_F(DriverPnp, AllocationFailuresAtEntryAndAddAreLoggedAndLeaveNothingTaken) {
  // No copy of the registry path: the driver does not load.
  Machine::Pool::FailAllocationWithTag(1, WDM_PATH_TAG);
  // NoDriver rather than AddFailed: DriverEntry runs during this plug and fails, so the add is
  // never reached and the status is the one from the load.
  PluggedBoard& unloaded = Plug(BoardPreset::TarnPlus);
  EXPECT_EQ(Machine::Pnp::State(unloaded.node), NodeState::NoDriver);
  EXPECT_EQ(Machine::Pnp::LastStatus(unloaded.node), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Events(), std::vector<ULONG>{LUMO_MSG_NO_MEMORY});

  // No remove lock: the device goes again and so does its slot.
  ErrorLog::Clear();
  // The first plug left no driver, so this one loads it again. That load must get through and the
  // failure must hit the add, which the AddFailed state below confirms.
  Machine::Pool::FailAllocationWithTag(1, 0);
  PluggedBoard& refused = Plug(BoardPreset::TarnPlus);
  EXPECT_EQ(Machine::Pnp::State(refused.node), NodeState::AddFailed);
  EXPECT_EQ(Machine::Pnp::LastStatus(refused.node), STATUS_NO_MEMORY);
  EXPECT_EQ(Events(), std::vector<ULONG>{LUMO_MSG_NO_MEMORY});
  EXPECT_EQ(Machine::Io::DeviceObjectCount(), devicesBefore_ + 2);  // the two physical devices

  PluggedBoard& added = Plug(BoardPreset::TarnPlus);
  ASSERT_EQ(Machine::Pnp::State(added.node), NodeState::Started);
  // Slot 0 and a count of 1 show that the refused board gave back its slot, although its physical
  // device is still on the bus.
  EXPECT_EQ(Ext(added)->SlotIndex, 0u);
  EXPECT_EQ(Globals(added)->BoardCount, 1u);
}

// ---------------------------------------------------------------------------------------------
// Stop and removal
// ---------------------------------------------------------------------------------------------

TEST_F(DriverPnp, StopGivesBackWhatTheStartTookAndARestartBringsItBack) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  ASSERT_EQ(Machine::Pnp::State(b.node), NodeState::Started);
  ASSERT_EQ(Machine::Pnp::StopDevice(b.node), STATUS_SUCCESS);
  // The device object survives a stop, so this pointer stays good through the restart below.
  BoardExtension* x = Ext(b);
  EXPECT_EQ(x->Started, 0u);
  EXPECT_EQ(x->RegisterBase, nullptr);
  // A stop gives up the DMA areas, unlike sleep, which keeps them.
  EXPECT_EQ(x->VideoDma.Size + x->AudioDma.Size + x->OverlayDma.Size, 0u);
  EXPECT_EQ(x->InterfaceName.Buffer, nullptr);
  EXPECT_EQ(x->InterruptObject, nullptr);
  EXPECT_TRUE(Interfaces().empty());  // a stopped board is not offered to clients
  EXPECT_EQ(Machine::Io::ResolveUserPath(DosName(1)), nullptr);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PnpState, WDM_PNP_NOT_STARTED);

  ASSERT_EQ(Machine::Pnp::StartDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(x->Started, 1u);
  EXPECT_NE(x->InterruptObject, nullptr);
  EXPECT_EQ(Interfaces().size(), 1u);
  EXPECT_NE(Machine::Io::ResolveUserPath(DosName(1)), nullptr);
}

TEST_F(DriverPnp, RemovalUnloadsTheDriverWithoutLeaks) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlusRimble);
  ASSERT_EQ(Machine::Pnp::State(b.node), NodeState::Started);
  ASSERT_EQ(Machine::Pnp::RemoveDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::Removed);
  EXPECT_TRUE(Interfaces().empty());
  EXPECT_EQ(Machine::Io::ResolveUserPath(DosName(1)), nullptr);
  // Checked here as well as in TearDown, to tie a leak to this removal. The extension and the
  // globals went with the driver and must not be read any more.
  EXPECT_EQ(leaks_.Count(), 0u);
  EXPECT_EQ(Machine::Io::DeviceObjectCount(), devicesBefore_);
}

TEST_F(DriverPnp, RemovalAndStopAreRefusedWhileTheBoardStreamsWithAClient) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  HANDLE h = Open(DosName(1));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BoardExtension* x = Ext(b);
  // Set by hand in place of a real capture; together with the open handle it makes the driver
  // refuse the query that comes before a removal or a stop.
  x->RunState = LUMO_RUN_RUNNING;
  EXPECT_EQ(Machine::Pnp::RemoveDevice(b.node), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Machine::Pnp::StopDevice(b.node), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::Started);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PnpState, WDM_PNP_STARTED);  // the cancels restored it
  EXPECT_EQ(x->Started, 1u);
  // Idle with the handle still open: the NT family lets it go.
  x->RunState = LUMO_RUN_STOPPED;
  // A query alone leaves the board in the pending state. It has to be followed by a removal or, as
  // here, by a cancel that brings back the earlier state.
  EXPECT_EQ(Machine::Pnp::QueryRemoveDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PnpState, WDM_PNP_REMOVE_PENDING);
  EXPECT_EQ(Machine::Pnp::CancelRemoveDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PnpState, WDM_PNP_STARTED);
}

TEST_F(DriverPnp, SurpriseRemovalStopsTheBoardAndTheRemovalFollowsTheLastHandle) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  HANDLE h = Open(DosName(1));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Machine::Pnp::SurpriseRemoveDevice(b.node);
  // Still valid because the open handle holds back the final removal. After Close(h) below, the
  // extension is gone and `x` must not be used.
  BoardExtension* x = Ext(b);
  EXPECT_EQ(x->Started, 0u);
  EXPECT_EQ(x->RegisterBase, nullptr);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PnpState, WDM_PNP_SURPRISE_REMOVED);
  EXPECT_TRUE(Interfaces().empty());
  Close(h);
  EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::Removed);
}

TEST_F(DriverPnp, DeviceTextAndSystemControl) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  std::u16string text;
  ASSERT_EQ(Machine::Pnp::QueryDeviceText(b.node, DeviceTextDescription, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, u"Overlay device");
  // The interface's link name is longer than a location may be.
  EXPECT_EQ(Machine::Pnp::QueryDeviceText(b.node, DeviceTextLocationInformation, &text),
            STATUS_INSUFFICIENT_RESOURCES);
  PDEVICE_OBJECT top = Machine::Pnp::TopDevice(b.node);
  PIRP irp = Machine::Io::BuildIrp(top, IRP_MJ_SYSTEM_CONTROL, 0);
  // The status itself does not matter, only that the request is finished: one that is neither
  // completed nor passed down would stay pending.
  EXPECT_NE(Machine::Io::SendAndWait(top, irp, nullptr, "system control"), STATUS_PENDING);
}

// ---------------------------------------------------------------------------------------------
// User mode
// ---------------------------------------------------------------------------------------------

// Device paths of the board interface as a client finds them.
std::vector<std::string> FindBoards() {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&INTERFACE_GUID_LUMOMJPG, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  // There is no count to ask for, so the index runs until the enumeration fails, which it does one
  // past the last interface.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &INTERFACE_GUID_LUMOMJPG, index, &data)) break;
    DWORD size = 0;
    // Called without a buffer, this is expected to fail and serves only to fetch the size, which
    // includes the path's variable length.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> storage(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    // SetupAPI wants the size of the fixed structure here, not that of the allocated buffer; with
    // any other value the call fails.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    paths.push_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

TEST_F(DriverPnp, AClientFindsEachBoardAndAsksItsFlagsAndTheDriverInfo) {
  PluggedBoard& first = Plug(BoardPreset::TarnPlus);
  PluggedBoard& second = Plug(BoardPreset::VelaPlus);
  ASSERT_EQ(Machine::Pnp::State(second.node), NodeState::Started);
  const std::vector<std::string> paths = FindBoards();
  ASSERT_EQ(paths.size(), 2u);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    HANDLE h = Open(paths[i]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Relies on the interfaces being listed in the order in which the boards were plugged.
    const BoardExtension* x = Ext(i == 0 ? first : second);
    DWORD flags = 0, bytes = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, &flags, sizeof flags, &bytes, nullptr));
    EXPECT_EQ(bytes, sizeof flags);
    EXPECT_EQ(flags, x->BoardFlags);
    LumoDriverInfo info{};
    info.Size = LUMO_DRIVER_INFO_SIZE;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, &info, sizeof info, &bytes, nullptr));
    EXPECT_EQ(bytes, LUMO_DRIVER_INFO_SIZE);
    EXPECT_EQ(info.BoardCount, 2u);
    EXPECT_EQ(info.BoardSlot, x->SlotIndex);
    // Each pass closes its handle before the next one opens, so exactly one is open at this point.
    EXPECT_EQ(info.OpenCount, 1u);
    Close(h);
  }
  // The audio board answers at its DOS name too; the board without audio has none.
  HANDLE byName = Open(DosName(1));
  ASSERT_NE(byName, INVALID_HANDLE_VALUE);
  DWORD flags = 0, bytes = 0;
  EXPECT_TRUE(DeviceIoControl(byName, IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, &flags, sizeof flags, &bytes, nullptr));
  EXPECT_EQ(flags, Ext(first)->BoardFlags);
  // The second board sits in slot 1 and would be Tarn2, but it has no audio and therefore no DOS
  // name.
  EXPECT_EQ(Open(DosName(2)), INVALID_HANDLE_VALUE);
}

TEST_F(DriverPnp, DiagnosticRequestsNeedAnAdministratorsHandle) {
  Plug(BoardPreset::TarnPlus);
  LumoHwAccess access{};  // bridge register 0 read back, nothing changed
  DWORD bytes = 0;
  const DWORD user = Machine::CreateProcessContext("user", false);
  {
    // The handle is opened, used and closed inside this scope, as the unprivileged process. That
    // is why CreateFileA is called directly: Open would leave the handle to TearDown, which runs
    // outside the scope.
    Machine::ProcessScope in(user);
    HANDLE h = CreateFileA(DosName(1).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (DWORD code : {IOCTL_LUMO_MODIFY_BRIDGE_REG, IOCTL_LUMO_READ_GUEST, IOCTL_LUMO_WRITE_GUEST, IOCTL_LUMO_READ_I2C,
                       IOCTL_LUMO_WRITE_I2C, IOCTL_LUMO_GET_PCI_SETTINGS, IOCTL_LUMO_SET_PCI_SETTINGS}) {
      SCOPED_TRACE(code);
      LumoPciSettings block{};
      EXPECT_FALSE(DeviceIoControl(h, code, &block, sizeof block, &block, sizeof block, &bytes, nullptr));
      // Read straight after the call, before another call can change it. Access denied shows that
      // the rights were the reason and not the zeroed block.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // The same handle still serves an ordinary request, so the refusals depend on the request code
    // and not on the open.
    DWORD flags = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, &flags, sizeof flags, &bytes, nullptr));
    EXPECT_TRUE(CloseHandle(h));
  }
  HANDLE admin = Open(DosName(1));
  ASSERT_NE(admin, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeviceIoControl(admin, IOCTL_LUMO_MODIFY_BRIDGE_REG, &access, sizeof access, &access, sizeof access, &bytes,
                              nullptr));
  EXPECT_EQ(bytes, 4u);
}

TEST_F(DriverPnp, SurpriseRemovalWhileCapturingStopsTheStreamAndTheLastCloseTouchesNoRegister) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  HANDLE h = Open(DosName(1));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BoardExtension* x = Ext(b);
  x->HardwareRunning = 1;  // as a capture leaves it
  x->RunState = LUMO_RUN_RUNNING;
  Machine::Pnp::SurpriseRemoveDevice(b.node);
  // Cleared by the surprise removal itself, together with the register window, so the close that
  // follows finds no running hardware to reset.
  EXPECT_EQ(x->HardwareRunning, 0u);
  EXPECT_EQ(x->RegisterBase, nullptr);
  Close(h);  // no reset through the gone register window
  EXPECT_EQ(Machine::Pnp::State(b.node), NodeState::Removed);
}

// ---------------------------------------------------------------------------------------------
// Power
// ---------------------------------------------------------------------------------------------

TEST_F(DriverPnp, SleepTearsDownAndTheWakeUpRestoresTheParametersInForce) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  BoardExtension* x = Ext(b);
  ASSERT_EQ(x->VideoInCurrent.Standard, LUMO_STD_NTSC);  // the registry's standard at the cold start
  // Set directly in the parameters in force, while the registry still says NTSC. A wake-up that
  // read the registry again would end with NTSC and fail the check for PAL below.
  x->CurrentParams.VideoInStandard = LUMO_STD_PAL;  // what a client set since
  const ULONG flags = x->BoardFlags;

  ASSERT_EQ(Machine::Pnp::SleepDevice(b.node, PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(x->Started, 0u);
  EXPECT_EQ(b.board->GetBridge().Stored(VEXIL_SYSTEM_CONTROL), VEXIL_SYSTEM_POWER_DOWN);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PowerState, PowerDeviceD3);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Machine::Pnp::TopDevice(b.node)), PowerDeviceD3);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Machine::Pnp::PhysicalDevice(b.node)), PowerDeviceD3);
  EXPECT_EQ(x->Disabled, 1u);
  EXPECT_NE(x->VideoDma.Size, 0u);  // the areas stay over the sleep
  // The system requests went on down to the bus, after the board's own device request.
  EXPECT_EQ(Machine::Pci::SystemPowerSeen(Machine::Pnp::PhysicalDevice(b.node)), PowerSystemSleeping3);

  ASSERT_EQ(Machine::Pnp::WakeDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(x->Started, 1u);
  EXPECT_EQ(x->Disabled, 0u);
  EXPECT_EQ(x->BoardFlags, flags);
  EXPECT_EQ(x->VideoInCurrent.Standard, LUMO_STD_PAL);
  EXPECT_EQ(Machine::Pci::SystemPowerSeen(Machine::Pnp::PhysicalDevice(b.node)), PowerSystemWorking);
  EXPECT_NE(b.board->GetBridge().Stored(VEXIL_SYSTEM_CONTROL), VEXIL_SYSTEM_POWER_DOWN);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PowerState, PowerDeviceD0);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Machine::Pnp::TopDevice(b.node)), PowerDeviceD0);
  EXPECT_EQ(Machine::Power::ReportedDeviceState(Machine::Pnp::PhysicalDevice(b.node)), PowerDeviceD0);
}

TEST_F(DriverPnp, SleepIsRefusedWhileTheBoardCaptures) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  HANDLE h = Open(DosName(1));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Ext(b)->RunState = LUMO_RUN_RUNNING;
  EXPECT_EQ(Machine::Pnp::SleepDevice(b.node, PowerSystemSleeping3), STATUS_DEVICE_BUSY);
  EXPECT_EQ(Ext(b)->Started, 1u);
  EXPECT_EQ(Globals(b)->Slots[0].Device.PowerState, PowerDeviceD0);
  // Back to idle, so that the removal in TearDown is not refused as it would be for a capturing
  // board.
  Ext(b)->RunState = LUMO_RUN_STOPPED;
}

TEST_F(DriverPnp, ABoardRemovedAsleepGivesEverythingBack) {
  PluggedBoard& b = Plug(BoardPreset::VelaPlusRimble);
  ASSERT_EQ(Machine::Pnp::SleepDevice(b.node, PowerSystemHibernate), STATUS_SUCCESS);
  // Started is already 0 here although the DMA areas are still held, so the removal must not take
  // a board that is not started for one that has nothing to give back.
  ASSERT_EQ(Ext(b)->Started, 0u);
  ASSERT_EQ(Machine::Pnp::RemoveDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(leaks_.Count(), 0u) << (leaks_.Count() ? leaks_.Messages()[0] : "");
}

TEST_F(DriverPnp, PowerRequestsForABoardThatIsNotStartedGoDownAndDoNotVetoSleep) {
  PluggedBoard& b = Plug(BoardPreset::TarnPlus);
  ASSERT_EQ(Machine::Pnp::StopDevice(b.node), STATUS_SUCCESS);
  // With the board stopped there is no hardware to shut down, but the request must still succeed
  // and reach the bus: a failure here would keep the whole system awake.
  EXPECT_EQ(Machine::Pnp::SleepDevice(b.node, PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Pci::SystemPowerSeen(Machine::Pnp::PhysicalDevice(b.node)), PowerSystemSleeping3);
  EXPECT_EQ(Machine::Pnp::WakeDevice(b.node), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Pci::SystemPowerSeen(Machine::Pnp::PhysicalDevice(b.node)), PowerSystemWorking);
}

}  // namespace
