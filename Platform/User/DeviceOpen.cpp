#include "User/DeviceOpen.h"

#include <cstring>

#include "User/WinBase.h"

namespace UserDevices {

bool IsDeviceName(LPCSTR name) {
  return name && (std::strncmp(name, "\\\\.\\", 4) == 0 || std::strncmp(name, "\\\\?\\", 4) == 0);
}

// Until the I/O manager is present no device exists.
HANDLE OpenDevice(LPCSTR, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

}  // namespace UserDevices
