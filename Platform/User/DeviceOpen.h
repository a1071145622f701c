// Opening a device from user mode: CreateFile hands every "\\.\name" and device-interface path
// ("\\?\...") here, and the emulated I/O manager answers with a handle to a file object of the
// device, or INVALID_HANDLE_VALUE with the last error set.
#pragma once

#include "Win/WinTypes.h"

namespace UserDevices {

// True for the names CreateFile must send to OpenDevice.
bool IsDeviceName(LPCSTR name);
HANDLE OpenDevice(LPCSTR name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes);

}  // namespace UserDevices
