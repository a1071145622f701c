// Device handles: what CreateFile gives for "\\.\X" and device-interface paths, and
// DeviceIoControl on them. Every request is synchronous: a request the driver leaves pending is
// waited for (through the machine scheduler) until some thread completes it. Warnings and
// errors answer FALSE with the status turned into the thread's last error; the bytes returned
// are reported for warnings too, since the data came back.
#pragma once

#include <functional>

#include "User/FileApi.h"
#include "User/Handles.h"
#include "Win/WinTypes.h"

struct _FILE_OBJECT;

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

namespace UserDevices {

// Sees every DeviceIoControl call of the machine before it is sent (code and input), so that
// tests can tell what a caller asked of a driver. An empty function removes the observer.
using ControlObserver = std::function<void(DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize)>;
void SetControlObserver(ControlObserver observer);
void ObserveControl(DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize);

// A handle's open of a device; closing its last handle sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE.
class DeviceFile : public UserHandles::Object {
 public:
  explicit DeviceFile(struct _FILE_OBJECT* file) : file_(file) {}
  struct _FILE_OBJECT* File() const { return file_; }
  void OnLastClose() override;

 private:
  struct _FILE_OBJECT* file_;
};

}  // namespace UserDevices
