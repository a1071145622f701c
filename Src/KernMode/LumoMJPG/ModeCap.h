// Continuous capture's set-up: the board's video path in its capture configuration for a
// parameter block (bridge, routing, decoder colour, JPEG codec and strip controller).
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// One field in 100-ns units, by line system.
inline constexpr ULONG MODECAP_FIELD_PERIOD_525 = 166833;
inline constexpr ULONG MODECAP_FIELD_PERIOD_625 = 200000;
// The field period of a standard (LUMO_STD_NTSC_ALT counts with the 525-line set), and the
// 625-line flag the audio start takes (PAL, SECAM, PAL-N).
ULONG FieldPeriodOf(DWORD standard);
bool Is625Lines(DWORD standard);

inline constexpr LONG MODECAP_TIMEOUT_OFF = -1;  // CaptureTimeout while not armed

// Routing modes the capture set-up chooses (vidinout).
inline constexpr ULONG MODECAP_ROUTE_LIVE = 1;  // video-in flags bit 0: the input looped to the output
inline constexpr ULONG MODECAP_ROUTE_LOOP = 3;

// 1 done, 0 not done; `failures` receives the LUMO_FAILED_ bits of the groups that failed. The
// steps before a failing one stay done.
ULONG SetupHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures);

inline constexpr ULONG MODECAP_NO_STAMP = 0xFFFFFFFF;  // CurrentStamp before the first buffer
inline constexpr LONG MODECAP_START_TIMEOUT = 200;     // DPC runs a start waits for its first frame
inline constexpr DWORD MODECAP_FULL_VOLUME = 4096;     // audio-out volume and balance of other clients
inline constexpr ULONG MODECAP_MIN_AUDIO_CHUNK = 4096;
inline constexpr DWORD MODECAP_OVERLAY_OFF_ALT = 3;    // overlay enable words that switch it off: 0 and 3

// The audio of a capture: 1 done, 0 not done (with the LUMO_FAILED_ bits of what failed, or
// none when the client asked for no audio).
ULONG SetupAudioHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures);
// The overlay group of a capture set-up: off, or configured and on. A refusal gives
// LUMO_FAILED_OVERLAY for a settings-aware client and is ignored for others; else 0.
ULONG SetupCaptureOverlay(BoardExtension* board, LumoModeParams* params);
// IOCTL_LUMO_CAPTURE_INIT: always writes the LumoParamResult into `result` (which may be the
// block itself) and its length into `information`.
NTSTATUS ModeCaptureInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                         PULONG_PTR information);
// IOCTL_LUMO_STREAM_START in capture: STATUS_SUCCESS or STATUS_DEVICE_BUSY.
NTSTATUS ModeCaptureStart(BoardExtension* board);
// IOCTL_LUMO_RESTART in capture: a codec that reports a fault is set up and started again, and
// the frames lost meanwhile are counted.
NTSTATUS RestartCapture(BoardExtension* board, LumoModeParams* params, PVOID unused);
