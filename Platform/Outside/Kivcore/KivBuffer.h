// The library's view of the callers' 40-byte buffer descriptor (a shared binary layout).
#pragma once

#include <cstddef>

#include "KivApi.h"

namespace Kiv {

struct Buffer {
  DWORD cbSize;
  BYTE* pData;
  DWORD cbBuffer;
  DWORD dwOffset;
  LONG dwLength;
  HANDLE hFile;
  LONGLONG llPosition;
  WORD wLockCount;
  WORD wFlags;
  DWORD dwReserved;
};
static_assert(sizeof(Buffer) == 40);
static_assert(offsetof(Buffer, pData) == 4 && offsetof(Buffer, dwLength) == 16);
static_assert(offsetof(Buffer, llPosition) == 24 && offsetof(Buffer, wFlags) == 34);

inline Buffer* AsBuffer(BUFFERHDR* hdr) { return reinterpret_cast<Buffer*>(hdr); }
inline DWORD WordOf(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace Kiv
