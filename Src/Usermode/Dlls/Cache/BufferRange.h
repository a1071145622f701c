// The containment tests behind BHDR_IsIn and BHDR_IsInCached, inline so that the cache's list
// searches (which run them on every entry, several times per cluster) need no call per entry.
// Internal to Pantrix.
#pragma once

#include "BufferHdr.h"

namespace BufferRange {

// A header's bytes as a half-open range: [start, start + length) forward, and the |length|
// bytes that end at start when the length is negative.
struct Span {
  LONGLONG lo;
  LONGLONG hi;
};

inline Span SpanOf(LONGLONG start, LONG length) {
  return length >= 0 ? Span{start, start + length} : Span{start + length, start};
}

// The containment ladder shared by both tests: outside the buffer, inside it but not wholly
// inside the window, wholly inside the window. Both ranges are normalised so that a backward
// request or window is judged by the bytes it really covers. Most entries of a search lie
// elsewhere, so the buffer test comes before the window is worked out.
inline LONG Contain(const Span& request, LONGLONG bufferStart, DWORD bufferSize, LONGLONG windowStart,
                    LONG windowLength) {
  if (request.lo < bufferStart || request.hi > bufferStart + static_cast<LONGLONG>(bufferSize)) return BHDR_OUTSIDE;
  const Span window = SpanOf(windowStart, windowLength);
  if (request.lo < window.lo || request.hi > window.hi) return BHDR_INBUFFER;
  return BHDR_INWINDOW;
}

inline LONGLONG Address(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<UINT_PTR>(p)); }

// An address plus an offset wraps in 32 bits, as the target's pointer arithmetic does.
inline LONGLONG Address(const void* p, DWORD offset) {
  return static_cast<LONGLONG>(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)) + offset);
}

// A request's file range, worked out once for a search over many entries. File positions
// compare as signed 64-bit values; offsets and sizes are unsigned 32-bit, the length signed.
struct FileRange {
  const BUFFERHDR* request;
  Span span;
};

inline FileRange FileRangeOf(const BUFFERHDR* request) {
  if (!request) return FileRange{nullptr, Span{0, 0}};
  return FileRange{request, SpanOf(request->llPosition + static_cast<LONGLONG>(request->dwOffset), request->dwLength)};
}

inline LONG IsIn(const FileRange& request, const BUFFERHDR* entry) {
  if (!request.request || !entry || request.request->hFile != entry->hFile) return BHDR_OUTSIDE;
  const LONGLONG e = entry->llPosition;
  return Contain(request.span, e, entry->cbBuffer, e + static_cast<LONGLONG>(entry->dwOffset), entry->dwLength);
}

inline LONG IsIn(const BUFFERHDR* request, const BUFFERHDR* entry) { return IsIn(FileRangeOf(request), entry); }

// A request's memory range. Memory addresses are 32-bit: a start address wraps as on the
// target, but a range never runs past either end of the address space (such a request lies in
// no buffer).
struct MemoryRange {
  bool valid;
  Span span;
};

inline MemoryRange MemoryRangeOf(const BUFFERHDR* request) {
  if (!request) return MemoryRange{false, Span{0, 0}};
  return MemoryRange{true, SpanOf(Address(request->pData, request->dwOffset), request->dwLength)};
}

inline LONG IsInCached(const MemoryRange& request, const BUFFERHDR* entry) {
  if (!request.valid || !entry) return BHDR_OUTSIDE;
  return Contain(request.span, Address(entry->pData), entry->cbBuffer, Address(entry->pData, entry->dwOffset),
                 entry->dwLength);
}

inline LONG IsInCached(const BUFFERHDR* request, const BUFFERHDR* entry) {
  return IsInCached(MemoryRangeOf(request), entry);
}

}  // namespace BufferRange
