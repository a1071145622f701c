// The per-board device extension, created zeroed with the device object. Each driver module
// owns the fields it uses; they are grouped here by owner.
#pragma once

#include "Win/WinTypes.h"

struct BoardExtension {
  // Driver spine.
  ULONG SlotIndex;  // 0 for the first board; names the registry subkey Board<n>

  // PCI settings (bridge special settings and the driver parameters in the registry).
  ULONG CaptureStartDelay;  // kept and written back, not otherwise used
  ULONG OverlayThreshold;   // already in its register position: bits 24-30 of bridge register 0x18
  ULONG CapFifoThreshold;   // code FIFO threshold in capture (bridge register 0x120)
  ULONG PlayFifoThreshold;  // code FIFO threshold in playback (bridge register 0x120)
  ULONG PciLatency;         // the latency in force
  ULONG BiosPciLatency;     // the latency the system reports; 0xFFFFFFFF = unknown
};
