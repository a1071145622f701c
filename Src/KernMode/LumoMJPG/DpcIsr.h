// The interrupt side: the service routine acknowledges the bridge's field interrupt, notes the
// field, counts frames into the shared stream status, synchronises the first frame of a
// playback and starts the capture audio, then queues the device's DPC. The DPC runs the mode's
// worker and then Sync_EndDPC, which finishes a pending pause, stop or resume; the request it
// finishes is completed after the synchronised routine has returned.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "Win/WinTypes.h"

inline constexpr ULONG DPCISR_FIELD_IRQ = 1;       // IrqMask: the bridge's field interrupt
inline constexpr ULONG DPCISR_FIELD_IDS = 32;      // FieldIds entries
inline constexpr ULONG DPCISR_FIELD_ID_MASK = 31;  // the field indexes run modulo 32
inline constexpr ULONG DPCISR_PLAY_BOOST = IO_SOUND_INCREMENT;  // a playback pause completes with it

// The capture audio's start pulse on codec register 28, at the first finished frame.
inline constexpr USHORT DPCISR_AUDIO_PULSE_ON = 0x5900;
inline constexpr USHORT DPCISR_AUDIO_PULSE_OFF = 0x5800;

BOOLEAN LumoIRQRoutine(PKINTERRUPT interrupt, PVOID context);
void DpcForIsr(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);

// Interrupt-synchronised; the context is a DpcEndContext. Finishes a pending capture stop or
// pause, or a playback stop, pause or resume, and says whether the current request completes.
struct DpcEndContext {
  BoardExtension* Board;
  BOOLEAN Complete;  // out: complete the device's current request with STATUS_SUCCESS
  CCHAR Boost;       // out: its priority boost
  BOOLEAN Forced;    // in: the request's time-out ran out; a playback pause or resume waits no longer
};
BOOLEAN Sync_EndDPC(PVOID context);

// The current field's id (LUMO_BUFFER_FIELD_1 or _2) from the board latch: 1 read, 0 when the
// guest bus failed (the id is then 1).
ULONG GetBufferFieldId(BoardExtension* board, PULONG id);
