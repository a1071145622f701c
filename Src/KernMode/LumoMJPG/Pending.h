// Requests StartIO leaves for the interrupt side (a capture pause or stop, a playback pause,
// stop or resume): each gets a cancel routine and a time-out of a few field periods, so that
// none stays pending when no field interrupt comes. Queued requests are cancelable too. Every
// completion of such a request goes through CompletePendingRequest, which completes it once
// and starts the next queued request.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"

// The time-out of a pending request in buffer periods (BufferPeriod, or a 625-line field
// before any set-up).
inline constexpr ULONG PENDING_TIMEOUT_PERIODS = 4;
inline constexpr ULONG PENDING_DEFAULT_PERIOD = 200000;  // 100-ns units

// The cancel routine of every request the device-control routine queues.
void CancelRequest(PDEVICE_OBJECT device, PIRP irp);

// StartIO, at dispatch level: `irp` (the current request) stays pending until the interrupt
// side, a reset, its time-out or a cancel completes it.
void LeaveRequestPending(BoardExtension* board, PIRP irp);

// The request left pending, or null.
PIRP PendingRequest(BoardExtension* board);

// Completes the request left pending (or, when none was, the device's current request, which
// the interrupt side holds) with `status` and starts the next queued request. Nothing when a
// cancel already took it.
void CompletePendingRequest(BoardExtension* board, NTSTATUS status, CCHAR boost);

// Stops the time-out's timer and drops an expiry already queued; at stop and removal, after the
// pending request was completed, before the extension goes.
void CancelPendingTimeout(BoardExtension* board);
