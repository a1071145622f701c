// Small kernel types shared by the kernel interfaces: processor modes, priorities and the
// opaque objects that several interfaces only pass around.
#pragma once

#include "Win/WinTypes.h"

typedef signed char CCHAR;
typedef int16_t CSHORT;
typedef LONG KPRIORITY;

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode = 0, UserMode = 1, MaximumMode } MODE;

// The emulated process a user mapping belongs to. Opaque to drivers: only compared and stored.
struct _EPROCESS;
typedef struct _EPROCESS* PEPROCESS;
typedef struct _EPROCESS* PKPROCESS;

// Defined by the I/O manager; declared here for the routines that take one.
struct _IRP;
struct _DEVICE_OBJECT;

#define PAGE_SIZE 0x1000u
#define PAGE_SHIFT 12
#define BYTE_OFFSET(va) (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1)))
#define PAGE_ALIGN(va) (reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1)))
#define ROUND_TO_PAGES(size) ((static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
  (static_cast<ULONG>((BYTE_OFFSET(va) + static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) >> PAGE_SHIFT))

#define IO_NO_INCREMENT 0
