#include "errlog.h"

#include "Kernel/ErrorLog.h"
#include "LumoMsg.h"

void LogError(PVOID ioObject, ULONG code) {
  if (!ioObject) return;
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(
      IoAllocateErrorLogEntry(ioObject, static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET))));
  if (!packet) return;
  // The packet comes zeroed: major function, retry count, dump data, strings, category, unique
  // value and sequence number all stay 0.
  packet->ErrorCode = static_cast<NTSTATUS>(code != 0 ? code : LUMO_MSG_DEVICE_NOT_FOUND);
  packet->FinalStatus = STATUS_UNSUCCESSFUL;
  IoWriteErrorLogEntry(packet);
}
