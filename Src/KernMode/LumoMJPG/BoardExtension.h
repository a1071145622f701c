// The per-board device extension, created zeroed with the device object. Each driver module
// owns the fields it uses; they are grouped here by owner.
#pragma once

#include "DecoderData.h"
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

  // Video decoder (Decoder, SAA7110, vpx3220, VPX3225).
  ULONG IsVpx3225;                 // the VPX found is the VPX3225 (0: the VPX3220 family)
  DecoderVideoIn VideoInCurrent;   // the video-in group as the decoder last applied it
  DecoderWorkArea DecoderWork;     // the chip found's own state
};
