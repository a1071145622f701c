/*
 * Sends a user-mode control request through the file object behind a device handle, then turns the
 * kernel status into a BOOL and a last error.
 */
#include "User/DeviceIo.h"

#include "Kernel/IoUserRequest.h"
#include "User/DeviceIoStatus.h"
#include "User/WinBase.h"

namespace UserDevices {

void DeviceFile::OnLastClose() {
  if (file_) Machine::Io::CloseFile(file_);
  // Cleared so that a later DeviceIoControl on this object fails with ERROR_INVALID_HANDLE instead
  // of using a closed file.
  file_ = nullptr;
}

}  // namespace UserDevices

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  auto open = UserHandles::LookupAs<UserDevices::DeviceFile>(device);
  if (!open || !open->File()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  UserDevices::ObserveControl(ioControlCode, inBuffer, inBufferSize);
  ULONG returned = 0;
  NTSTATUS status = Machine::Io::DeviceControl(open->File(), ioControlCode, inBuffer, inBufferSize, outBuffer,
                                               outBufferSize, &returned);
  // Both outputs are filled before the status is tested, so a failed request reports them too.
  if (bytesReturned) *bytesReturned = returned;
  if (overlapped) {
    overlapped->Internal = static_cast<ULONG_PTR>(status);
    overlapped->InternalHigh = returned;
  }
  // Success codes other than 0 (informational) still succeed; warnings fail with their data.
  if (NT_SUCCESS(status)) return TRUE;
  SetLastError(RtlNtStatusToDosError(status));
  return FALSE;
}
