// Windows base types with their i386 sizes. `long` is 32 bits on the target; on this i386
// build it is too, and the asserts below keep it that way.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE, UCHAR, *PUCHAR, *PBYTE, *LPBYTE;
typedef int8_t CHAR_S8;
typedef char CHAR, *PCHAR, *LPSTR, *PSTR;
typedef const char *LPCSTR, *PCSTR;
typedef uint16_t WORD, USHORT, *PUSHORT, *PWORD, *LPWORD;
typedef int16_t SHORT, *PSHORT;
typedef uint32_t DWORD, ULONG, UINT, *PULONG, *PDWORD, *LPDWORD, *PUINT;
typedef int32_t LONG, INT, *PLONG, *LPLONG, *PINT;
typedef int64_t LONGLONG, *PLONGLONG;
typedef uint64_t ULONGLONG, DWORDLONG, *PULONGLONG;
typedef int BOOL, *PBOOL, *LPBOOL;
typedef uint8_t BOOLEAN, *PBOOLEAN;
typedef char16_t WCHAR, *PWCHAR, *PWSTR, *LPWSTR;
typedef const char16_t *PCWSTR, *LPCWSTR;
typedef void VOID, *PVOID, *LPVOID;
typedef const void *LPCVOID, *PCVOID;
typedef void *HANDLE, **PHANDLE, **LPHANDLE;
typedef uintptr_t ULONG_PTR, DWORD_PTR, SIZE_T, *PULONG_PTR, *PSIZE_T;
typedef intptr_t LONG_PTR, SSIZE_T, INT_PTR;
typedef uintptr_t UINT_PTR, WPARAM;
typedef intptr_t LPARAM, LRESULT;
typedef LONG NTSTATUS, *PNTSTATUS;
// Window handles are opaque and distinct types, as on the target.
struct HWND__;
typedef HWND__* HWND;
struct HMENU__;
typedef HMENU__* HMENU;
typedef LONG HRESULT;
typedef float FLOAT;
typedef double DOUBLE;
typedef ULONG_PTR KAFFINITY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INFINITE 0xFFFFFFFFu

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xFF))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xFF))

#define MAKEFOURCC(a, b, c, d)                                                        \
  (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
   (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4);
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(long) == 4, "i386 build required");
static_assert(sizeof(PVOID) == 4, "i386 build required");
static_assert(sizeof(WCHAR) == 2 && sizeof(LONGLONG) == 8 && sizeof(LARGE_INTEGER) == 8);

// Calling-convention markers of the target. On this platform every call uses the default
// convention and exports carry their plain names.
#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDAPICALLTYPE __attribute__((stdcall))
// COM methods keep the target's convention: the callee pops its arguments.
#define STDMETHODCALLTYPE __attribute__((stdcall))
#define NTAPI
#define __stdcall
#define __cdecl

// 100-ns intervals since 1601 (file and registry times).
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
