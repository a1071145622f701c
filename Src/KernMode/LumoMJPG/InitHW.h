// Board bring-up and teardown: the chips in their fixed order at device start and wake-up, in
// reverse at stop, power-down and shutdown; the default parameter block and stored settings of
// a cold start; and the diagnostic and PCI-settings requests answered in the dispatch routine.
// Bring-up and teardown run at passive level from the Plug and Play and power paths while no
// client request is carried out; the requests run beside whatever the board does, without a lock.
#pragma once

#include "BoardExtension.h"
#include "Kernel/IoTypes.h"
#include "LumoIoctl.h"
#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

// The register window of the board was never mapped.
inline constexpr NTSTATUS INITHW_STATUS_NOT_MAPPED = NtStatusFrom(0xC00000A0u);
// A chip did not come up; the event code names the step.
inline constexpr NTSTATUS INITHW_STATUS_CHIP_FAILED = STATUS_NO_SUCH_DEVICE;

// A diagnostic register access outside the mapped register window, or not on a register
// boundary, is refused without touching the board.
inline constexpr ULONG INITHW_REGISTER_ALIGN = 4;
// The overlay FIFO threshold's bits in bridge register 0x018.
inline constexpr ULONG INITHW_OVERLAY_THRESHOLD_BITS = 0x7F000000;

// Bytes answered by the diagnostic requests (one DWORD at the start of the block).
inline constexpr ULONG INITHW_HW_ANSWER_SIZE = 4;

// Video-in defaults of a cold start.
inline constexpr DWORD INITHW_PICTURE_DEFAULT = 128;  // hue, saturation, contrast, brightness, sharpness
inline constexpr DWORD INITHW_VIDEO_IN_FLAGS = LUMO_VIN_FLAG_AGC | LUMO_VIN_FLAG_LOOP;

// Overlay, audio and compression defaults.
inline constexpr DWORD INITHW_OVERLAY_BITS = 15;
inline constexpr DWORD INITHW_AUDIO_HEAD = 1;
inline constexpr DWORD INITHW_AUDIO_LEVEL = 4096;
inline constexpr DWORD INITHW_AUDIO_IN_FLAGS = LUMO_AIN_FLAG_SOURCE2;
inline constexpr DWORD INITHW_AUDIO_OUT_FLAGS = LUMO_AOUT_FLAG_MUTE;
inline constexpr DWORD INITHW_AUDIO_OUT_RESERVED = 1;
inline constexpr DWORD INITHW_JPEG_INFO[6] = {24, 0, 2, 8, 2, 1};  // JpegInfo1 .. VerticalSubsampling
inline constexpr WORD INITHW_AUDIO_CHANNELS = 2;
inline constexpr DWORD INITHW_AUDIO_RATE = 44100;
inline constexpr WORD INITHW_AUDIO_BITS = 16;
inline constexpr WORD INITHW_AUDIO_EXTRA = 18;

// Brings the board's chips up: bridge, capture path, decoder, encoder, routing, audio codec,
// JPEG codec, strip controller. Without `params` (device start) the defaults are built from the
// registry of board slot `slot`; with it (wake-up) the given block is used. `eventCode` gets 0 or
// the LUMO_MSG_ code of the failing step; the chips brought up before it are shut down again.
// STATUS_SUCCESS, INITHW_STATUS_NOT_MAPPED or INITHW_STATUS_CHIP_FAILED.
NTSTATUS InitializeHardware(BoardExtension* board, const LumoModeParams* params, ULONG slot, PULONG eventCode);
// Shuts the JPEG codec and the bridge down, and with `withChips` also the encoder, decoder and
// audio codec, leaving the routing on the output loop; mode and routing mode stay what they were
// so that a wake-up restores them. STATUS_UNSUCCESSFUL when the register window is not mapped.
NTSTATUS DeinitHardware(BoardExtension* board, BOOLEAN withChips);

// The board's defaults: board flags cleared, mode state, the parameter block and the stored
// settings (read from the registry and folded in). FALSE when neither the VideoStandard nor the
// Locale value could be read.
BOOLEAN InitDefaultParams(BoardExtension* board);
// The video-in group of `params` with its defaults and the board's start standard; the same
// answer as InitDefaultParams.
BOOLEAN InitVideoInDefaults(BoardExtension* board, LumoModeParams* params);
// Mode 0, run state LUMO_RUN_NONE.
void InitModeState(BoardExtension* board);

// A board of type 1 (found without its audio codec) becomes type 6.
void CheckVelaplus(BoardExtension* board);
// The latency the system programmed; always LUMO_PCI_LATENCY_UNKNOWN. STATUS_SUCCESS.
NTSTATUS GetPciLatencyByBios(BoardExtension* board, PULONG latency);
// Nothing of the driver's software state needs undoing at stop. STATUS_SUCCESS.
NTSTATUS DeinitSoftware(BoardExtension* board);

// The diagnostic requests (IOCTL_LUMO_MODIFY_BRIDGE_REG .. IOCTL_LUMO_WRITE_I2C) and the PCI
// settings (IOCTL_LUMO_GET_PCI_SETTINGS, IOCTL_LUMO_SET_PCI_SETTINGS) of a METHOD_BUFFERED
// request: carried out and completed here. Returns the status the request was completed with.
NTSTATUS ModeHwControl(BoardExtension* board, PIRP irp, PIO_STACK_LOCATION stack);

// Trace hooks of the dispatch routine and the buffer queues; no effect.
void ShowDispatchIOCTL(BoardExtension* board, ULONG ioControlCode);
void ShowHeaderQueueList(BoardExtension* board);
