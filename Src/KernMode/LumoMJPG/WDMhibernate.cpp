/*
 * Turns a device power change into chip teardown or bring-up: leaving D0 clears Started, and only
 * a successful wake-up here sets it again.
 */
#include "WDMhibernate.h"

#include "InitHW.h"
#include "WDMfunc.h"
#include "errlog.h"

NTSTATUS WakeupHardwareFromHibernate(BoardExtension* board) {
  ULONG event = 0;
  const NTSTATUS status = InitializeHardware(board, &board->CurrentParams, board->SlotIndex, &event);
  if (event) LogError(board->DriverObject, event);
  if (!NT_SUCCESS(status)) {
    DeinitHardware(board, TRUE);
    return STATUS_UNSUCCESSFUL;
  }
  board->Started = 1;
  return STATUS_SUCCESS;
}

NTSTATUS DevicePower(BoardExtension* board, DriverGlobals* globals, DEVICE_POWER_STATE state) {
  BoardSlot* slot = GetActualDevice(globals, board);
  if (slot) slot->Device.PowerState = state;
  if (state == PowerDeviceD0) {
    if (slot && slot->Device.ReinitOnWake) return WakeupHardwareFromHibernate(board);
    return STATUS_SUCCESS;
  }
  // A repeated power-down finds Started already 0, so chips that are shut down are not torn down
  // twice.
  if (board->Started) {
    DeinitHardware(board, TRUE);
    board->Started = 0;
  }
  return STATUS_SUCCESS;
}
