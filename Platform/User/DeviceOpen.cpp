/*
 * Recognises device paths by their four-character prefix and opens them through the I/O manager,
 * wrapping the file object in a handle whose last close releases it.
 */
#include "User/DeviceOpen.h"

#include <cstring>
#include <memory>

#include "Kernel/IoUserRequest.h"
#include "User/DeviceIo.h"
#include "User/DeviceIoStatus.h"
#include "User/WinBase.h"

namespace UserDevices {

bool IsDeviceName(LPCSTR name) {
  return name && (std::strncmp(name, "\\\\.\\", 4) == 0 || std::strncmp(name, "\\\\?\\", 4) == 0);
}

HANDLE OpenDevice(LPCSTR name, DWORD desiredAccess, DWORD shareMode, DWORD) {
  PFILE_OBJECT file = nullptr;
  NTSTATUS status = Machine::Io::OpenFile(name, desiredAccess, shareMode, &file);
  if (!NT_SUCCESS(status)) {
    // A missing device is reported as a missing file before the general status mapping is tried.
    SetLastError(status == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_FILE_NOT_FOUND : RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = UserHandles::Insert(std::make_shared<DeviceFile>(file));
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace UserDevices
