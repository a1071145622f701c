// Requests from user mode: opening a device by its user-mode path (IRP_MJ_CREATE, one file
// object per open), synchronous device-control requests (METHOD_BUFFERED, METHOD_IN_DIRECT,
// METHOD_OUT_DIRECT, METHOD_NEITHER) and closing (IRP_MJ_CLEANUP then IRP_MJ_CLOSE). A request
// the driver leaves pending is waited for through the machine scheduler, whichever thread
// completes it. Opens are not share-checked: a driver that wants exclusive opens counts them.
#pragma once

#include <string>

#include "Kernel/IoTypes.h"

namespace Machine::Io {

NTSTATUS OpenFile(const std::string& userPath, ACCESS_MASK desiredAccess, ULONG shareAccess, PFILE_OBJECT* fileObject);

// Sends IOCTL `code`. For METHOD_BUFFERED the answer (Information bytes) is copied back unless
// the status is an error, so warnings still return data. `bytesReturned` gets Information, or
// 0 for an error. Information beyond the output buffer is reported and not copied.
NTSTATUS DeviceControl(PFILE_OBJECT fileObject, ULONG code, const void* inBuffer, ULONG inLength, void* outBuffer,
                       ULONG outLength, ULONG* bytesReturned);

void CloseFile(PFILE_OBJECT fileObject);

// Called with the bottom device of a stack whose last file object has just closed (the PnP
// manager finishes a surprise removal then).
using StackIdleHook = void (*)(PDEVICE_OBJECT bottomDevice);
void SetStackIdleHook(StackIdleHook hook);
// File objects open on the stack whose bottom device is `bottomDevice`.
LONG OpenCount(PDEVICE_OBJECT bottomDevice);

}  // namespace Machine::Io
