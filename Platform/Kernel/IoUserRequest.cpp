/*
 * Plays the part of user-mode file calls: opening, closing and device control against a driver
 * stack. OpenFile resolves a path, records the file with the top and bottom devices of its stack,
 * and sends a create request; DeviceControl and CloseFile look the record up and send theirs to
 * the same top device. Each request is built by BuildFileIrp and run to its end by CallAndWait, so
 * buffers on the caller's stack can back it. The file table and open counts are guarded by the
 * object lock, which these functions release before calling a driver.
 */
#include "Kernel/IoUserRequest.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Kernel/IoInternal.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/KeDpc.h"
#include "Kernel/Mm.h"
#include "Kernel/Seh.h"
#include "Win/DevIoCtl.h"
#include "Win/Verifier.h"

namespace Machine::Io {
namespace {

struct FileRecord {
  std::unique_ptr<FILE_OBJECT> file;
  // Backs the file object's FileName.Buffer, so it must not change or move while the file is open.
  std::u16string name;
  PDEVICE_OBJECT top = nullptr;     // receives the file's requests
  PDEVICE_OBJECT bottom = nullptr;  // counts the stack's opens
};

std::map<PFILE_OBJECT, FileRecord>& Files() {
  static auto* files = new std::map<PFILE_OBJECT, FileRecord>;
  return *files;
}

std::atomic<StackIdleHook> g_idleHook{nullptr};

PDEVICE_OBJECT BottomOf(PDEVICE_OBJECT device) {
  while (device->IoState->lower) device = device->IoState->lower;
  return device;
}

PIRP BuildFileIrp(PFILE_OBJECT file, PDEVICE_OBJECT top, UCHAR major) {
  PIRP irp = BuildIrp(top, major, 0);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = file;
  // The next location is the one the top driver will see as its current location once IoCallDriver
  // has advanced the IRP.
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  return irp;
}

// Runs the request to its end on this thread's behalf; the IRP stays allocated.
void CallAndWait(PDEVICE_OBJECT top, PIRP irp, const char* what) {
  SetIrpFinished(irp, [](PIRP) {});
  IoCallDriver(top, irp);
  // Completion may depend on a DPC the driver queued during dispatch, so pending ones run before
  // this thread waits.
  RunPendingDpcs();
  WaitForIrp(irp, what);
}

// Undoes the counting done by OpenFile. The file must be in the table: CloseFile has looked it up,
// and OpenFile has just added it.
void DropFile(PFILE_OBJECT file) {
  PDEVICE_OBJECT top;
  PDEVICE_OBJECT bottom;
  LONG remaining;
  {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    FileRecord& record = Files()[file];
    top = record.top;
    bottom = record.bottom;
    remaining = --bottom->IoState->stackOpens;
    Files().erase(file);
  }
  StackIdleHook hook = g_idleHook.load();
  // Read before the references are released, since a device waiting for deletion may go away with
  // its last reference.
  bool bottomGone = bottom->IoState->deletePending;
  ReleaseDeviceReference(top);
  if (bottom != top) ReleaseDeviceReference(bottom);
  // The hook runs outside the object lock, and only when the last open on a stack that is not
  // being deleted has gone.
  if (remaining == 0 && hook && !bottomGone) hook(bottom);
}

struct DirectBuffer {
  PMDL mdl = nullptr;
  bool locked = false;
};

NTSTATUS LockCallerBuffer(PIRP irp, void* buffer, ULONG length, LOCK_OPERATION operation, DirectBuffer* direct) {
  // An empty buffer is not an error: the request goes out without an MDL, and ReleaseCallerBuffer
  // then has nothing to do.
  if (!buffer || length == 0) return STATUS_SUCCESS;
  direct->mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
  if (!direct->mdl) return STATUS_INSUFFICIENT_RESOURCES;
  __try {
    MmProbeAndLockPages(direct->mdl, UserMode, operation);
    direct->locked = true;
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    // The MDL exists but is not locked at this point. The `locked` flag keeps ReleaseCallerBuffer
    // from unlocking pages that were never locked.
    return GetExceptionCode();
  }
  return STATUS_SUCCESS;
}

void ReleaseCallerBuffer(PIRP irp, DirectBuffer* direct) {
  if (!direct->mdl) return;
  if (direct->locked) MmUnlockPages(direct->mdl);
  IoFreeMdl(direct->mdl);
  irp->MdlAddress = nullptr;
}

}  // namespace

void SetStackIdleHook(StackIdleHook hook) { g_idleHook.store(hook); }

// Pass the bottom device of the stack, as opens are counted there.
LONG OpenCount(PDEVICE_OBJECT bottomDevice) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  return bottomDevice->IoState->stackOpens;
}

NTSTATUS OpenFile(const std::string& userPath, ACCESS_MASK desiredAccess, ULONG shareAccess, PFILE_OBJECT* fileObject) {
  *fileObject = nullptr;
  PDEVICE_OBJECT named;
  PDEVICE_OBJECT top;
  PFILE_OBJECT file;
  {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    named = ResolveUserPath(userPath);
    if (!named) return STATUS_OBJECT_NAME_NOT_FOUND;
    top = IoGetAttachedDevice(named);
    if (top->IoState->deletePending) return STATUS_DELETE_PENDING;
    FileRecord record;
    record.file = std::make_unique<FILE_OBJECT>();
    record.name = Utf16(userPath);
    record.top = top;
    record.bottom = BottomOf(top);
    file = record.file.get();
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = named;
    // The two top bits set the access flags: 0xC0000000 gives both read and write, 0x80000000 read
    // only.
    file->ReadAccess = (desiredAccess & 0x80000000u) != 0;
    file->WriteAccess = (desiredAccess & 0x40000000u) != 0;
    // Taken under the same lock as the lookup. A stack of one device is counted once, and DropFile
    // repeats the same test when releasing.
    ++top->ReferenceCount;
    if (record.bottom != top) ++record.bottom->ReferenceCount;
    ++record.bottom->IoState->stackOpens;
    FileRecord& stored = Files()[file] = std::move(record);
    // Set after the move because a short string keeps its characters inside the string object, so
    // a pointer taken earlier would refer to the moved-from record. The `file` pointer stays
    // valid, as moving a unique_ptr does not move its object.
    file->FileName.Buffer = stored.name.data();
    file->FileName.Length = static_cast<USHORT>(stored.name.size() * sizeof(WCHAR));
    file->FileName.MaximumLength = file->FileName.Length;
  }
  IO_SECURITY_CONTEXT security{};
  security.DesiredAccess = desiredAccess;
  PIRP irp = BuildFileIrp(file, top, IRP_MJ_CREATE);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->Parameters.Create.SecurityContext = &security;
  location->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
  CallAndWait(top, irp, "CreateFile (IRP_MJ_CREATE)");
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  if (!NT_SUCCESS(status)) {
    // A refused create gets no cleanup or close request; only the record and its counts are
    // undone.
    DropFile(file);
    return status;
  }
  *fileObject = file;
  return STATUS_SUCCESS;
}

void CloseFile(PFILE_OBJECT fileObject) {
  PDEVICE_OBJECT top;
  {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    auto it = Files().find(fileObject);
    if (it == Files().end()) {
      Verifier::Fail("close of file object %p, which is not open", static_cast<void*>(fileObject));
      return;
    }
    top = it->second.top;
  }
  // A deleted device no longer has a driver to tell.
  for (UCHAR major : {static_cast<UCHAR>(IRP_MJ_CLEANUP), static_cast<UCHAR>(IRP_MJ_CLOSE)}) {
    // Tested before each request, because the driver may delete the device while handling the
    // cleanup.
    if (top->IoState->deletePending) break;
    PIRP irp = BuildFileIrp(fileObject, top, major);
    CallAndWait(top, irp, major == IRP_MJ_CLEANUP ? "CloseHandle (IRP_MJ_CLEANUP)" : "CloseHandle (IRP_MJ_CLOSE)");
    IoFreeIrp(irp);
  }
  DropFile(fileObject);
}

NTSTATUS DeviceControl(PFILE_OBJECT fileObject, ULONG code, const void* inBuffer, ULONG inLength, void* outBuffer,
                       ULONG outLength, ULONG* bytesReturned) {
  *bytesReturned = 0;
  PDEVICE_OBJECT top;
  {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    auto it = Files().find(fileObject);
    if (it == Files().end()) return STATUS_INVALID_HANDLE;
    top = it->second.top;
  }
  if (top->IoState->deletePending) return STATUS_DELETE_PENDING;
  if ((inLength && !inBuffer) || (outLength && !outBuffer)) return STATUS_ACCESS_VIOLATION;
  const ULONG method = METHOD_FROM_CTL_CODE(code);
  PIRP irp = BuildFileIrp(fileObject, top, IRP_MJ_DEVICE_CONTROL);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->Parameters.DeviceIoControl.IoControlCode = code;
  location->Parameters.DeviceIoControl.InputBufferLength = inLength;
  location->Parameters.DeviceIoControl.OutputBufferLength = outLength;

  std::vector<uint64_t> system;  // 8-byte aligned like pool
  DirectBuffer direct;
  NTSTATUS status = STATUS_SUCCESS;
  if (method == METHOD_NEITHER) {
    location->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(inBuffer);
    irp->UserBuffer = outBuffer;
  } else {
    // Buffered requests share one buffer for input and answer, so it takes the larger size: 4
    // bytes in and 10 out need 10, held in (10 + 7) / 8 = 2 words. The direct methods put only the
    // input here. Zero-filling means that answer bytes the driver leaves unwritten are not stray
    // memory.
    ULONG systemLength = method == METHOD_BUFFERED ? std::max(inLength, outLength) : inLength;
    if (systemLength) {
      system.assign((systemLength + 7) / 8, 0);
      if (inLength) std::memcpy(system.data(), inBuffer, inLength);
      irp->AssociatedIrp.SystemBuffer = system.data();
    }
    if (method != METHOD_BUFFERED) {
      irp->UserBuffer = outBuffer;
      // The access is named from the device's side: for METHOD_OUT_DIRECT it writes into the
      // caller's buffer, for METHOD_IN_DIRECT it reads from it.
      status = LockCallerBuffer(irp, outBuffer, outLength, method == METHOD_OUT_DIRECT ? IoWriteAccess : IoReadAccess,
                                &direct);
    }
  }
  if (!NT_SUCCESS(status)) {
    ReleaseCallerBuffer(irp, &direct);
    IoFreeIrp(irp);
    return status;
  }
  CallAndWait(top, irp, "DeviceIoControl (waiting for the driver to complete the request)");
  // Status and Information are copied out first because the IRP is freed before they are used.
  status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  ReleaseCallerBuffer(irp, &direct);
  IoFreeIrp(irp);
  // NT_ERROR matches error severity only, so a warning such as STATUS_BUFFER_OVERFLOW still
  // returns its partial data and byte count.
  if (NT_ERROR(status)) return status;
  if (method != METHOD_NEITHER && information > outLength) {
    Verifier::Fail("IOCTL 0x%08X completed with Information %lu, larger than the output buffer of %u bytes", code,
                   static_cast<unsigned long>(information), outLength);
    // Without this limit the copy below would run past the caller's buffer, and possibly past the
    // system buffer as well.
    information = outLength;
  }
  if (method == METHOD_BUFFERED && information) std::memcpy(outBuffer, system.data(), information);
  *bytesReturned = static_cast<ULONG>(information);
  return status;
}

}  // namespace Machine::Io
