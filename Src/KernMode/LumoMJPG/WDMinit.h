// The driver-wide record (the driver-object extension), found by the driver object.
#pragma once

#include "Kernel/Wdm.h"

struct DriverGlobals {
  ULONG Ready;       // 1 once the driver entry has set the record up
  ULONG BoardCount;  // boards added
};

// Allocates the driver's record, zeroed (the driver entry's first step).
NTSTATUS AllocateDriverGlobals(PDRIVER_OBJECT driver, DriverGlobals** globals);
// The record of the driver, or NULL when there is none.
DriverGlobals* GetDriverGlobals(PDRIVER_OBJECT driver);
