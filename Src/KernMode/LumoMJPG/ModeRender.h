// Render mode: single frames on the video output on request, without interrupts or pacing.
// Each request puts the next filled video buffer into the next transfer slot, and the bridge
// shows it until the next one comes. Playback enters render mode at its end without a block
// and leaves it again by a re-arm (ModePlay).
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// IOCTL_LUMO_RENDER_FRAME. With a block: render mode is set up and buffer 0 shown, with the
// LumoParamResult in `result`. Without one: the next filled buffer is shown. STATUS_SUCCESS,
// STATUS_LUMO_OVERLAY_REFUSED, STATUS_UNSUCCESSFUL (nothing to show, or the bridge still owns
// the next slot) or STATUS_DEVICE_BUSY (three slots still the bridge's).
NTSTATUS ModePlayRenderFrame(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                             PULONG_PTR information);
// IOCTL_LUMO_RESTART in render mode: the playback routing again. STATUS_SUCCESS.
NTSTATUS RestartRender(BoardExtension* board, LumoModeParams* params, PVOID unused);
