// Device register windows. A device model registers the physical range its registers decode;
// MmMapIoSpace hands the driver a window onto it, and every READ_REGISTER_/WRITE_REGISTER_ call
// through the window reaches the device model synchronously, on the calling thread. The window
// is not backed by memory: a plain load or store through it faults, as it must never be used.
//
// Checked rules: an access outside a mapped window (or after MmUnmapIoSpace), a misaligned
// access, unmapping what was not mapped.
#pragma once

#include <cstdint>
#include <string>

#include "Kernel/KeTypes.h"
#include "Kernel/Mm.h"

// Maps `numberOfBytes` at `physicalAddress`; nullptr when no device decodes the whole range or on
// an injected failure.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

namespace Machine {

// A device model's register file. Offsets are from the registered physical base. Byte and
// word accesses are reported as unsupported unless the device overrides them.
class IoSpaceDevice {
 public:
  virtual ~IoSpaceDevice() = default;
  virtual ULONG Read32(ULONG offset) = 0;
  virtual void Write32(ULONG offset, ULONG value) = 0;
  virtual USHORT Read16(ULONG offset);
  virtual void Write16(ULONG offset, USHORT value);
  virtual UCHAR Read8(ULONG offset);
  virtual void Write8(ULONG offset, UCHAR value);
};

// Registers `device` for [physicalBase, physicalBase + length). Ranges must not overlap
// (reported). The device must outlive the registration.
void RegisterIoSpace(uint64_t physicalBase, ULONG length, IoSpaceDevice* device);
// Removes the registration starting at `physicalBase`. Windows still mapped onto it report
// every further access.
void UnregisterIoSpace(uint64_t physicalBase);

namespace Mm {
void FailIoSpaceMapping(unsigned n);
size_t IoSpaceMappingCount();
size_t IoSpaceOutstandingSince(uint64_t serial, std::string* report);
}  // namespace Mm

}  // namespace Machine
