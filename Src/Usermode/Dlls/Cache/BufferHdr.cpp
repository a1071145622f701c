#include "BufferHdr.h"

#include <cstring>

void BHDR_Clear(BUFFERHDR* hdr) {
  if (!hdr) return;
  std::memset(hdr, 0, sizeof(*hdr));
  hdr->cbSize = BHDR_SIZE;
}

BUFFERHDR* BHDR_SetFile(BUFFERHDR* hdr, HANDLE hFile, DWORD positionLow, LONG positionHigh, DWORD size) {
  if (!hdr) return nullptr;
  hdr->hFile = hFile;
  hdr->llPosition = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(positionHigh)) << 32) | positionLow);
  hdr->cbBuffer = size;
  hdr->dwLength = static_cast<LONG>(size);
  hdr->dwOffset = 0;
  hdr->wFlags |= BHDR_POSVALID;
  return hdr;
}

BUFFERHDR* BHDR_SetData(BUFFERHDR* hdr, LPVOID pData, DWORD offset, LONG length) {
  if (!hdr) return nullptr;
  hdr->pData = static_cast<LPBYTE>(pData);
  hdr->dwOffset = offset;
  hdr->dwLength = length;
  return hdr;
}

LONG BHDR_Lock(BUFFERHDR* hdr) {
  if (!hdr || hdr->wLockCount > BHDR_MAXLOCK) return CACHE_E_FAIL;
  ++hdr->wLockCount;
  return CACHE_S_OK;
}

LONG BHDR_Unlock(BUFFERHDR* hdr) {
  if (!hdr || hdr->wLockCount == 0) return 0;
  return --hdr->wLockCount;
}

namespace {

// A header's bytes as a half-open range: [start, start + length) forward, and the |length|
// bytes that end at start when the length is negative.
struct Span {
  LONGLONG lo;
  LONGLONG hi;
};

Span SpanOf(LONGLONG start, LONG length) {
  return length >= 0 ? Span{start, start + length} : Span{start + length, start};
}

// The containment ladder shared by both tests: outside the buffer, inside it but not wholly
// inside the window, wholly inside the window. Both ranges are normalised so that a backward
// request or window is judged by the bytes it really covers.
LONG Contain(Span request, LONGLONG bufferStart, LONGLONG bufferEnd, Span window) {
  if (request.lo < bufferStart || request.hi > bufferEnd) return BHDR_OUTSIDE;
  if (request.lo < window.lo || request.hi > window.hi) return BHDR_INBUFFER;
  return BHDR_INWINDOW;
}

LONGLONG Address(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<UINT_PTR>(p)); }

// An address plus an offset wraps in 32 bits, as the target's pointer arithmetic does.
LONGLONG Address(const void* p, DWORD offset) {
  return static_cast<LONGLONG>(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)) + offset);
}

}  // namespace

// File positions compare as signed 64-bit values; offsets and sizes are unsigned 32-bit, the
// length signed.
LONG BHDR_IsIn(const BUFFERHDR* request, const BUFFERHDR* entry) {
  if (!request || !entry || request->hFile != entry->hFile) return BHDR_OUTSIDE;
  const LONGLONG r = request->llPosition + static_cast<LONGLONG>(request->dwOffset);
  const LONGLONG e = entry->llPosition;
  const LONGLONG v = e + static_cast<LONGLONG>(entry->dwOffset);
  return Contain(SpanOf(r, request->dwLength), e, e + static_cast<LONGLONG>(entry->cbBuffer),
                 SpanOf(v, entry->dwLength));
}

// Memory addresses are 32-bit: a start address wraps as on the target, but a range never runs
// past either end of the address space (such a request lies in no buffer).
LONG BHDR_IsInCached(const BUFFERHDR* request, const BUFFERHDR* entry) {
  if (!request || !entry) return BHDR_OUTSIDE;
  const LONGLONG b = Address(entry->pData);
  return Contain(SpanOf(Address(request->pData, request->dwOffset), request->dwLength), b,
                 b + static_cast<LONGLONG>(entry->cbBuffer),
                 SpanOf(Address(entry->pData, entry->dwOffset), entry->dwLength));
}
