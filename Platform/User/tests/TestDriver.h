// A small WDM driver and the PCI board model it drives, for the I/O manager, PnP and power
// tests. The board decodes a few registers and raises its interrupt line a set time after the
// driver writes the fire register; the driver answers buffered, queued, pending-then-DPC and
// out-direct requests, and a few requests that break platform rules on purpose.
#pragma once

#include <atomic>

#include "Kernel/IoSpace.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/PciBus.h"
#include "Kernel/Wdm.h"
#include "Win/DevIoCtl.h"
#include "Win/Guid.h"

namespace TestDriver {

constexpr USHORT kVendor = 0x1031;
constexpr USHORT kDevice = 0x6057;
constexpr const char* kHardwareIdPrefix = "PCI\\VEN_1031&DEV_6057";
constexpr GUID kInterfaceGuid = {0x3E1B7C52, 0x0A4D, 0x4F2B, {0x9C, 0x11, 0x5A, 0x20, 0x7E, 0x61, 0xD0, 0x42}};

#define TEST_IOCTL(function, method) CTL_CODE(0xFFFF, 0x800 + (function), (method), FILE_ANY_ACCESS)
// in: EchoRequest; the answer is `fill` repeated over `information` bytes, with `status`.
constexpr ULONG kIoctlEcho = TEST_IOCTL(0, METHOD_BUFFERED);
// Queued for StartIo; in: a ULONG, 1 = StartIo keeps it until kIoctlRelease; out: ULONG, the
// order in which StartIo saw it.
constexpr ULONG kIoctlQueued = TEST_IOCTL(1, METHOD_BUFFERED);
// Completes the request StartIo keeps and starts the next one.
constexpr ULONG kIoctlRelease = TEST_IOCTL(2, METHOD_BUFFERED);
// Queued; StartIo arms the board, whose interrupt's DPC completes it. out: ULONG interrupt count.
constexpr ULONG kIoctlInterrupt = TEST_IOCTL(3, METHOD_BUFFERED);
// in: a byte b; the output buffer (through the MDL) gets b, b+1, b+2...
constexpr ULONG kIoctlOutDirect = TEST_IOCTL(4, METHOD_OUT_DIRECT);
// Rule breakers.
constexpr ULONG kIoctlPendingUnmarked = TEST_IOCTL(5, METHOD_BUFFERED);
constexpr ULONG kIoctlCompleteTwice = TEST_IOCTL(6, METHOD_BUFFERED);
constexpr ULONG kIoctlInformationTooLarge = TEST_IOCTL(7, METHOD_BUFFERED);
constexpr ULONG kIoctlCompleteUnderInterruptLock = TEST_IOCTL(8, METHOD_BUFFERED);
// Allocates pool and keeps it; out: the block's address, for the test to free after the report.
constexpr ULONG kIoctlLeakPool = TEST_IOCTL(9, METHOD_BUFFERED);

struct EchoRequest {
  NTSTATUS status;
  ULONG information;
  UCHAR fill;
};

// Board registers.
constexpr ULONG kRegId = 0x00;
constexpr ULONG kRegStatus = 0x04;  // bit 0: interrupt pending; write 1 to clear
constexpr ULONG kRegFire = 0x08;    // raise the interrupt this many microseconds later
constexpr ULONG kWindowLength = 0x1000;

class BoardModel : public Machine::IoSpaceDevice {
 public:
  BoardModel(USHORT subsystemVendor = 0x1031, USHORT subsystemId = 0x0001, UCHAR revision = 2);
  ~BoardModel() override;
  ULONG Read32(ULONG offset) override;
  void Write32(ULONG offset, ULONG value) override;
  Machine::Pci::DeviceModel Pci();
  Machine::InterruptLine& Line() { return line_; }

 private:
  Machine::InterruptLine line_;
  USHORT subsystemVendor_, subsystemId_;
  UCHAR revision_;
  std::atomic<ULONG> status_{0};
};

// What a test may look at in a started device.
struct DeviceView {
  LONG opens;
  LONG startIoCount;
  LONG interrupts;
  BOOLEAN started;
  BOOLEAN holding;  // StartIo keeps a request
  DEVICE_POWER_STATE power;
  PIRP lastQueued;  // the last request handed to IoStartPacket
  ULONG dosIndex;   // the n of "\\.\TestDrv<n>"
};
DeviceView View(PDEVICE_OBJECT functionDevice);

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
// How many times DriverEntry and DriverUnload ran.
int EntryCount();
int UnloadCount();

}  // namespace TestDriver
