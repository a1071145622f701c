// Playback: user mode fills video buffers with Motion-JPEG frames, writes length and stamp
// (the frame number) into their headers and sets the state; the driver hands them to the
// bridge when their stamp is due (DpcPlay) and gives each back with state 0 once shown. This
// module sets the board up for it, starts it (fresh, after a pause or stop, or after a re-arm
// from render mode), ends it (with a block for good, without one into render mode) and
// restarts it.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// Audio codec register 28 pulse of a playback start after a re-arm.
inline constexpr USHORT MODEPLAY_AUDIO_PULSE_ON = 0x4900;
inline constexpr USHORT MODEPLAY_AUDIO_PULSE_OFF = 0x4800;

// 1 done, 0 not done; `failures` receives the LUMO_FAILED_ bits of what failed. `mode` is
// LUMO_MODE_PLAY, or LUMO_MODE_RENDER for the single-field timing of render mode.
ULONG SetupHardwarePlay(BoardExtension* board, LumoModeParams* params, ULONG mode, PULONG failures);
// The audio of a playback: 1 set up, 0 not (with LUMO_FAILED_AUDIO_OUT when the codec refused,
// none when the client asked for no audio).
ULONG SetupAudioHardwarePlay(BoardExtension* board, LumoModeParams* params, PULONG failures);

// The overlay group of a playback or render set-up: STATUS_SUCCESS, or
// STATUS_LUMO_OVERLAY_REFUSED with LUMO_FAILED_OVERLAY added for a client that announced itself.
NTSTATUS SetupPlayOverlay(BoardExtension* board, const LumoModeParams* params, PULONG failures);

// IOCTL_LUMO_PLAY_INIT. With a block: the set-up, with its LumoParamResult in `result`. Without
// one, from render mode: the re-arm (no result). STATUS_SUCCESS, STATUS_LUMO_OVERLAY_REFUSED,
// STATUS_UNSUCCESSFUL or STATUS_DEVICE_BUSY.
NTSTATUS ModePlayInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information);
// IOCTL_LUMO_STREAM_START in playback and render mode. `keepPending` = 1: the interrupt side
// completes the request (a resume). STATUS_SUCCESS, STATUS_NO_MORE_ENTRIES when no buffer is
// filled, STATUS_UNSUCCESSFUL.
NTSTATUS ModePlayStart(BoardExtension* board, PULONG keepPending);
// IOCTL_LUMO_STREAM_FINI in playback: with a block every buffer goes back; without one the
// bridge goes on showing the last picture in render mode. STATUS_DEVICE_BUSY while a DPC is
// pending or two slots are still the bridge's.
NTSTATUS ModePlayFini(BoardExtension* board, LumoModeParams* params);
// IOCTL_LUMO_RESTART in playback: only answers whether the codec is sound.
NTSTATUS RestartPlay(BoardExtension* board, LumoModeParams* params, PVOID unused);

// Interrupt-synchronised: the audio codec runs (AudioTrigger with LUMO_AUDIO_RUNNING).
BOOLEAN Sync_StartPlayAudio(PVOID board);
