// The buffer headers the driver shares with user mode, and the check that a filled buffer holds
// a whole JPEG field. The driver writes a header's length and stamp first and its state last,
// so the state is read with acquire and written back with release.
#include <cstdint>

#include "BoardAccess.h"

namespace {

LumoBufferHeader* HeadersAt(DWORD userAddress) {
  return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(userAddress));
}

void ClearHeaders(DWORD userAddress, DWORD count) {
  LumoBufferHeader* headers = HeadersAt(userAddress);
  if (!headers) return;
  for (DWORD i = 0; i < count; ++i) {
    headers[i].Length = 0;
    headers[i].Stamp = 0;
    __atomic_store_n(&headers[i].State, LUMO_BUFFER_FREE, __ATOMIC_RELEASE);
  }
}

// Fixed places of the headers the driver's compressor writes into every field.
constexpr DWORD kFrameHeaderAt = 160;  // baseline start of frame, length 17
constexpr DWORD kScanHeaderAt = 176;   // the frame header's third component, then start of scan
constexpr DWORD kFixedHeadersEnd = 184;
constexpr BYTE kStartOfImage[] = {0xFF, 0xD8, 0xFF, 0xE0};
constexpr BYTE kStartOfFrame[] = {0xFF, 0xC0, 0x00, 0x11};
constexpr BYTE kStartOfScan[] = {0x02, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03};
constexpr DWORD kTailLook = 4;

template <size_t N>
bool Holds(const BYTE* at, const BYTE (&bytes)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (at[i] != bytes[i]) return false;
  return true;
}

// The end-of-image marker at one of the places the compressor's fill leaves it in the last
// four bytes.
bool EndsWithMarker(const BYTE* field, DWORD length) {
  const BYTE* t = field + length - kTailLook;
  return (t[0] == 0xD9 && t[1] == 0xFF && t[2] == 0xFF && t[3] == 0xFF) ||
         (t[0] == 0xFF && t[1] == 0xD9 && t[2] == 0xFF && t[3] == 0xFF) ||
         (t[1] == 0xFF && t[2] == 0xD9 && t[3] == 0xFF) || (t[2] == 0xFF && t[3] == 0xD9);
}

}  // namespace

void ResetBufferTable(LumoBufferMap* map, DWORD flags) {
  ClearHeaders(map->VideoHeaders, map->VideoBufferCount);
  if ((flags & LUMO_BOARD_AUDIO_TEST_MASK) != 0) ClearHeaders(map->AudioHeaders, map->AudioChunkCount);
}

int FindOldestReadyBuffer(const LumoBufferMap* map) {
  const LumoBufferHeader* headers = HeadersAt(map->VideoHeaders);
  if (!headers) return -1;
  int oldest = -1;
  DWORD oldestStamp = 0xFFFFFFFF;  // a stamp must be below it to count
  for (DWORD i = 0; i < map->VideoBufferCount; ++i) {
    if (__atomic_load_n(&headers[i].State, __ATOMIC_ACQUIRE) == LUMO_BUFFER_FREE) continue;
    const DWORD stamp = headers[i].Stamp;
    if (stamp < oldestStamp) {
      oldestStamp = stamp;
      oldest = static_cast<int>(i);
    }
  }
  return oldest;
}

BOOL IsCompleteJpegField(const BYTE* field, DWORD* length, DWORD capacity) {
  // A field too short for the fixed headers, or longer than its buffer, is not read.
  if (!field || !length || *length < kFixedHeadersEnd || *length > capacity) return FALSE;
  if (!Holds(field, kStartOfImage) || !Holds(field + kFrameHeaderAt, kStartOfFrame) ||
      !Holds(field + kScanHeaderAt, kStartOfScan))
    return FALSE;
  if (EndsWithMarker(field, *length)) return TRUE;
  *length -= kTailLook;
  if (EndsWithMarker(field, *length)) return TRUE;
  *length -= kTailLook;
  return FALSE;
}
