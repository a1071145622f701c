// The I/O manager's objects as drivers see them: driver, device and file objects, IRPs with
// their stack locations, the device queue and list entries.
#pragma once

#include <cstddef>

#include "Kernel/Irql.h"
#include "Kernel/KeDpc.h"
#include "Kernel/KeTypes.h"
#include "Kernel/PnpTypes.h"
#include "Kernel/PowerTypes.h"
#include "Win/NtStatus.h"
#include "Win/UnicodeString.h"

struct _MDL;
typedef struct _MDL* PMDL;

// --- Doubly linked lists ---

typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// An empty list is a head that points to itself, which is what IsListEmpty tests. A zeroed head is
// not a valid empty list, so this must run before any insertion.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  // The entry's own links are set first because head->Blink still names the old tail here.
  // Inserting into an empty list also works: the old tail is then the head itself.
  entry->Flink = head;
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  entry->Flink = head->Flink;
  entry->Blink = head;
  head->Flink->Blink = entry;
  head->Flink = entry;
}
// TRUE means the list is now empty, since both neighbours are then the head. The entry's own links
// are left unchanged, so removing it a second time would write through stale neighbours.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list this returns the head itself, not nullptr, so callers need to test IsListEmpty
// first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
// Steps back from a member to the structure that holds it: a field at offset 0x58 found at address
// 0x1058 gives 0x1000. The type and field must match the real container, as nothing checks them.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))

// --- Codes ---

typedef ULONG DEVICE_TYPE;
typedef ULONG ACCESS_MASK;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0E
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0F
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1B
// The highest code, not the number of codes: the MajorFunction table has 0x1B + 1 = 28 entries so
// that IRP_MJ_PNP has a slot.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_BUS_EXTENDER 0x0000002A
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// DEVICE_OBJECT::Flags
#define DO_VERIFY_VOLUME 0x00000002
// Chooses how read and write requests carry data: a system buffer with this flag, an MDL with
// DO_DIRECT_IO, the caller's raw address with neither. Device control requests follow the method
// bits of their control code instead.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
#define DO_DEVICE_HAS_NAME 0x00000040
// By the Windows driver model's rules, a driver clears this on a device it created in AddDevice
// once that device is ready for requests.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_BUS_ENUMERATED_DEVICE 0x00001000
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

// IO_STACK_LOCATION::Control
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
// The three SL_INVOKE_ON_ bits select the outcomes for which CompletionRoutine is called. They can
// be combined; 0xE0 asks for all three.
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IO_TYPE_FILE 5
#define IO_TYPE_IRP 6

// Priority boosts passed to IoCompleteRequest (accepted, without effect on this machine).
#define IO_SOUND_INCREMENT 8
#define IO_VIDEO_INCREMENT 1

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _FILE_OBJECT;
struct _IRP;
struct _IO_STACK_LOCATION;

// These are function types, with a separate pointer type for each, so a driver can declare its
// routine as `DRIVER_DISPATCH MyDispatch;` and have the compiler check the definition against it.
typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* driverObject, struct _DEVICE_OBJECT* physicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef void DRIVER_STARTIO(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
typedef void DRIVER_UNLOAD(struct _DRIVER_OBJECT* driverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef void DRIVER_CANCEL(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp, PVOID context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef void IO_DPC_ROUTINE(PKDPC dpc, struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp, PVOID context);
typedef IO_DPC_ROUTINE* PIO_DPC_ROUTINE;

typedef struct _IO_STATUS_BLOCK {
  // Status and Pointer share storage, so writing one overwrites the other.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// --- Device queue ---

typedef struct _KDEVICE_QUEUE_ENTRY {
  LIST_ENTRY DeviceListEntry;
  ULONG SortKey;
  // Tells whether the entry is on a queue, which its links cannot show because unlinking does not
  // clear them.
  BOOLEAN Inserted;
} KDEVICE_QUEUE_ENTRY, *PKDEVICE_QUEUE_ENTRY;

typedef struct _KDEVICE_QUEUE {
  CSHORT Type;
  CSHORT Size;
  LIST_ENTRY DeviceListHead;
  // Separate from the list being empty: a busy queue with an empty list means one request is
  // running and none is waiting.
  BOOLEAN Busy;
} KDEVICE_QUEUE, *PKDEVICE_QUEUE;

// --- Objects ---

typedef struct _DRIVER_EXTENSION {
  struct _DRIVER_OBJECT* DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  struct _DEVICE_OBJECT* DeviceObject;  // the driver's devices, linked through NextDevice
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

namespace Machine::Io {
struct DeviceState;  // the I/O manager's bookkeeping of a device object
struct IrpState;     // ... of an IRP
}  // namespace Machine::Io

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;  // open file objects
  struct _DRIVER_OBJECT* DriverObject;
  // Links devices of the same driver, whereas AttachedDevice links devices of one stack, usually
  // owned by different drivers.
  struct _DEVICE_OBJECT* NextDevice;
  struct _DEVICE_OBJECT* AttachedDevice;  // the device above this one in its stack
  struct _IRP* CurrentIrp;                // the request StartIo is working on
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;  // zeroed at creation
  DEVICE_TYPE DeviceType;
  // The number of stack locations an IRP sent to this device needs, counting the devices below it.
  CCHAR StackSize;
  KDEVICE_QUEUE DeviceQueue;
  KDPC Dpc;  // IoInitializeDpcRequest / IoRequestDpc
  ULONG AlignmentRequirement;
  Machine::Io::DeviceState* IoState;  // I/O manager only
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  // The device that was opened by name; requests go to the top of its stack, which can be another
  // device.
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeletePending;
  ULONG Flags;
  // The buffer belongs to the open-file record and is valid until the file is dropped.
  UNICODE_STRING FileName;
} FILE_OBJECT, *PFILE_OBJECT;

typedef struct _IO_SECURITY_CONTEXT {
  PVOID SecurityQos;
  PVOID AccessState;
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // The members overlap, so the major function, and for PnP requests the minor function too,
  // decides which one may be read. Reading another member reinterprets the same bytes.
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      DEVICE_TEXT_TYPE DeviceTextType;
      LCID LocaleId;
    } QueryDeviceText;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;
// Holds only with 4-byte pointers and a LARGE_INTEGER aligned to 4: 4 one-byte fields, 16 bytes of
// Parameters and four pointers make 4 + 16 + 16 = 36.
static_assert(offsetof(IO_STACK_LOCATION, Parameters) == 4 && sizeof(IO_STACK_LOCATION) == 36);

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;  // METHOD_IN/OUT_DIRECT: the caller's buffer
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;  // METHOD_BUFFERED: one buffer for input and answer
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  // Cancel and CancelRoutine are guarded by the cancel spin lock; a cancel routine passes
  // CancelIrql when it releases that lock.
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;  // METHOD_NEITHER: the caller's output buffer
  union {
    struct {
      // A driver that puts the IRP on a device queue must not keep values in DriverContext
      // meanwhile, because the queue entry overwrites them. ListEntry lies outside this union.
      union {
        KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
        PVOID DriverContext[4];
      };
      PVOID Thread;
      LIST_ENTRY ListEntry;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  Machine::Io::IrpState* IoState;  // I/O manager only
} IRP, *PIRP;
