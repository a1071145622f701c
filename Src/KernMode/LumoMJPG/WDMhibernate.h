// The board's side of a device power change: teardown on the way down, bring-up with the
// parameters in force before the sleep on the way back. Passive level.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "WDMinit.h"

// Records the slot's device power state; D0 re-initialises (when the slot asks for it), any
// other state tears a started board down. STATUS_UNSUCCESSFUL when the wake-up fails.
NTSTATUS DevicePower(BoardExtension* board, DriverGlobals* globals, DEVICE_POWER_STATE state);
// The bring-up with the board's current parameter block; a failure shuts the chips down again
// and is logged with the event code of its step.
NTSTATUS WakeupHardwareFromHibernate(BoardExtension* board);
