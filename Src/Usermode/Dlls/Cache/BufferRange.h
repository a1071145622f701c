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

// A request's bytes, worked out once for a search over many entries; the length of a span is
// at most 2^31.
struct Request {
  bool valid;
  HANDLE file;  // for the file test only
  Span span;
  DWORD length;
};

inline Request RequestOf(bool valid, HANDLE file, LONGLONG start, LONG length) {
  if (!valid) return Request{false, nullptr, Span{0, 0}, 0};
  const Span span = SpanOf(start, length);
  return Request{true, file, span, static_cast<DWORD>(span.hi - span.lo)};
}

// The containment ladder shared by both tests: outside the buffer, inside it but not wholly
// inside the window, wholly inside the window. Both ranges are normalised so that a backward
// request or window is judged by the bytes it really covers. Most entries of a search lie
// elsewhere, so the buffer test comes before the window is worked out, and it is made on the
// distance from the buffer's start, which stays in 32 bits for every request that can lie
// inside a buffer: fewer 64-bit values to juggle on this 32-bit target.
inline LONG Contain(const Request& request, LONGLONG bufferStart, DWORD bufferSize, LONGLONG windowStart,
                    LONG windowLength) {
  const LONGLONG from = request.span.lo - bufferStart;
  if (from < 0 || static_cast<ULONGLONG>(from) > bufferSize) return BHDR_OUTSIDE;
  if (static_cast<ULONGLONG>(static_cast<DWORD>(from)) + request.length > bufferSize) return BHDR_OUTSIDE;
  const Span window = SpanOf(windowStart, windowLength);
  if (request.span.lo < window.lo || request.span.hi > window.hi) return BHDR_INBUFFER;
  return BHDR_INWINDOW;
}

inline LONGLONG Address(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<UINT_PTR>(p)); }

// An address plus an offset wraps in 32 bits, as the target's pointer arithmetic does.
inline LONGLONG Address(const void* p, DWORD offset) {
  return static_cast<LONGLONG>(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)) + offset);
}

// File positions compare as signed 64-bit values; offsets and sizes are unsigned 32-bit, the
// length signed.
inline Request FileRangeOf(const BUFFERHDR* request) {
  if (!request) return RequestOf(false, nullptr, 0, 0);
  return RequestOf(true, request->hFile, request->llPosition + static_cast<LONGLONG>(request->dwOffset),
                   request->dwLength);
}

inline LONG IsIn(const Request& request, const BUFFERHDR* entry) {
  if (!request.valid || !entry || request.file != entry->hFile) return BHDR_OUTSIDE;
  const LONGLONG e = entry->llPosition;
  return Contain(request, e, entry->cbBuffer, e + static_cast<LONGLONG>(entry->dwOffset), entry->dwLength);
}

inline LONG IsIn(const BUFFERHDR* request, const BUFFERHDR* entry) { return IsIn(FileRangeOf(request), entry); }

// Memory addresses are 32-bit: a start address wraps as on the target, but a range never runs
// past either end of the address space (such a request lies in no buffer).
inline Request MemoryRangeOf(const BUFFERHDR* request) {
  if (!request) return RequestOf(false, nullptr, 0, 0);
  return RequestOf(true, nullptr, Address(request->pData, request->dwOffset), request->dwLength);
}

inline LONG IsInCached(const Request& request, const BUFFERHDR* entry) {
  if (!request.valid || !entry) return BHDR_OUTSIDE;
  return Contain(request, Address(entry->pData), entry->cbBuffer, Address(entry->pData, entry->dwOffset),
                 entry->dwLength);
}

inline LONG IsInCached(const BUFFERHDR* request, const BUFFERHDR* entry) {
  return IsInCached(MemoryRangeOf(request), entry);
}

}  // namespace BufferRange
