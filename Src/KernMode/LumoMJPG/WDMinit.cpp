#include "WDMinit.h"

namespace {
int g_driverGlobalsKey;  // its address identifies the record among the driver-object extensions
}  // namespace

NTSTATUS AllocateDriverGlobals(PDRIVER_OBJECT driver, DriverGlobals** globals) {
  PVOID record = nullptr;
  const NTSTATUS status = IoAllocateDriverObjectExtension(driver, &g_driverGlobalsKey, sizeof(DriverGlobals), &record);
  if (!NT_SUCCESS(status)) return status;
  *globals = static_cast<DriverGlobals*>(record);
  **globals = DriverGlobals{};
  return STATUS_SUCCESS;
}

DriverGlobals* GetDriverGlobals(PDRIVER_OBJECT driver) {
  if (!driver) return nullptr;
  return static_cast<DriverGlobals*>(IoGetDriverObjectExtension(driver, &g_driverGlobalsKey));
}
