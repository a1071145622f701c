// Bookkeeping of the I/O manager behind device objects and IRPs, shared by its modules.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kernel/IoManager.h"

namespace Machine::Io {

struct DeviceState {
  std::u16string name;
  std::unique_ptr<uint64_t[]> extension;  // 8-byte aligned, zeroed
  PDEVICE_OBJECT lower = nullptr;          // the device this one is attached to
  bool deletePending = false;
  PIO_DPC_ROUTINE dpcRoutine = nullptr;
  void* devNode = nullptr;     // the PnP manager's node, on physical device objects
  std::u16string instancePath;  // device-instance path, on physical device objects
  LONG stackOpens = 0;         // file objects open on the stack, counted on its bottom device
  POWER_STATE systemPower{};
  POWER_STATE devicePower{};
};

struct IrpState {
  // One spare location below the first, so that a driver copying its location to a next one
  // that does not exist writes into the spare (and is reported by IoCallDriver) instead of
  // outside the IRP.
  std::unique_ptr<IO_STACK_LOCATION[]> storage;
  IO_STACK_LOCATION* stack = nullptr;  // storage + 1
  // 0 active, 1 in the completion walk, 2 finished.
  std::atomic<int> completion{0};
  // Dispatch routines running on the IRP, plus kFreeRequested once IoFreeIrp was called: the
  // last of them to leave frees it.
  static constexpr int kFreeRequested = 1 << 30;
  std::atomic<int> callDepth{0};
  bool driverAllocated = true;
  bool freeWhenFinished = false;  // nobody waits: freed once finished
  IrpFinished finished;
  bool done = false;  // under Machine::WaitLock()
  // Per stack location: the dispatch routine there returned STATUS_PENDING / the completion
  // walk has left it (its pending mark is final then).
  std::mutex lock;
  std::vector<uint8_t> returnedPending;
  std::vector<uint8_t> walkedPast;
};

// Guards device stacks, names and the lists of objects.
std::recursive_mutex& ObjectLock();

// Case-insensitive comparison of object names (ASCII folding is enough for them).
bool NamesEqual(const std::u16string& a, const std::u16string& b);
std::u16string Utf16(const std::string& text);
std::string Narrow(const std::u16string& text);
std::u16string FromUnicodeString(PCUNICODE_STRING s);

// Called by IoDeleteDevice so that the namespace drops links and interfaces of the device.
void ForgetDeviceNames(PDEVICE_OBJECT deviceObject);
// Frees a deleted device whose last file object went away.
void ReleaseDeviceReference(PDEVICE_OBJECT deviceObject);

}  // namespace Machine::Io
