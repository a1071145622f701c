/*
 * Feeds bitmap lines to the codec through the bridge's window and finds the markers in motion-JPEG
 * code. The line writers send the first pixel, wait once for the codec to become ready and then
 * send the rest without further polling. The scanners work on plain memory and stay within the
 * length given, with 0 or null for nothing found.
 */
#include "dib.h"

#include <cstring>

#include "VexilLOW.h"

namespace {

ULONG Word(const UCHAR* p) {
  ULONG w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void WriteWindow(BoardExtension* board, ULONG index, ULONG value) {
  // The index wraps after 64 words, so pixel 64 goes to the window's first word again and pixel 65
  // to 0x304.
  Vexil_WriteReg(board, DIB_WINDOW + 4 * (index % DIB_WINDOW_WORDS), value);
}

bool WaitWindowReady(BoardExtension* board) {
  for (ULONG i = 0; i < DIB_READY_POLLS; ++i)
    if (!(Vexil_ReadReg(board, DIB_WINDOW) & DIB_WINDOW_BUSY)) return true;
  return false;
}

// The 24-bit pixel at `p` as a window word; the line's last one without the byte after it.
ULONG Pixel24(const UCHAR* p, bool last) {
  // The word's top byte already belongs to the next pixel. The last pixel has no such neighbour
  // and is put together from its own three bytes.
  if (!last) return Word(p);
  return static_cast<ULONG>(p[2]) << 16 | static_cast<ULONG>(p[1]) << 8 | p[0];
}

}  // namespace

ULONG WriteDIB(BoardExtension* board, const UCHAR* bitmap, ULONG offset, ULONG pixels) {
  if (pixels == 0) return 1;
  const UCHAR* line = bitmap + offset;
  WriteWindow(board, 0, Word(line));
  if (!WaitWindowReady(board)) return 0;
  for (ULONG i = 1; i < pixels; ++i) WriteWindow(board, i, Word(line + 4 * i));
  return 1;
}

ULONG Write24DIB(BoardExtension* board, const UCHAR* bitmap, ULONG offset, ULONG pixels) {
  if (pixels == 0) return 1;
  const UCHAR* line = bitmap + offset;
  WriteWindow(board, 0, Pixel24(line, pixels == 1));
  if (!WaitWindowReady(board)) return 0;
  for (ULONG i = 1; i < pixels; ++i) WriteWindow(board, i, Pixel24(line + 3 * i, i + 1 == pixels));
  return 1;
}

PUCHAR DamageEndCode(PUCHAR data, ULONG length) {
  for (ULONG i = length; i-- > 0;)
    if (data[i] == 0xD9) {
      data[i] = 0;
      return data + i;
    }
  return nullptr;
}

ULONG SearchEndOfFrame(const UCHAR* data, ULONG length) {
  for (ULONG i = length; i-- > 0;)
    if (data[i] == 0xD9) return i + 1;
  return 0;
}

ULONG SearchEndOfFrameTD(const UCHAR* data, ULONG length, ULONG twoFields) {
  ULONG wanted = twoFields ? 2 : 1;
  // With pairs FF D9 at offsets 10 and 20 the result is 12, or 22 for two fields.
  for (ULONG i = 1; i < length; ++i)
    if (data[i - 1] == 0xFF && data[i] == 0xD9 && --wanted == 0) return i + 1;
  return 0;
}

// Data that itself begins with FF D8 gives 1, so a search for the second field has to start behind
// the first field's marker.
ULONG Search2ndField(const UCHAR* data, ULONG length) {
  for (ULONG i = 1; i < length; ++i)
    if (data[i - 1] == 0xFF && data[i] == 0xD8) return i;
  return 0;
}

ULONG ScanHeaderLength(const UCHAR* data, ULONG length) {
  if (length < 3 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  ULONG position = 2;
  // Every segment is read only where the data holds it: user data bounds the walk.
  while (position < length && data[position] == 0xFF) {
    if (position + 1 >= length) return 0;
    // FF 00 is a stuffed data byte, not a marker, so the entropy-coded data begins here.
    if (data[position + 1] == 0) break;
    if (position + 3 >= length) return 0;
    // The big-endian length counts its own two bytes but not the marker: 00 43 is 67, so the walk
    // moves on by 69.
    position += 2 + (static_cast<ULONG>(data[position + 2]) << 8 | data[position + 3]);
  }
  return position < length ? position : 0;
}

void MemCpy32B(PVOID destination, const VOID* source, ULONG bytes) {
  auto* d = static_cast<PUCHAR>(destination);
  const auto* s = static_cast<const UCHAR*>(source);
  const ULONG words = bytes / 4;
  // The source may lie after the destination in the same buffer: forwards, word by word.
  for (ULONG i = 0; i < words; ++i) {
    ULONG w;
    std::memcpy(&w, s + 4 * i, 4);
    std::memcpy(d + 4 * i, &w, 4);
  }
  for (ULONG i = words * 4; i < bytes; ++i) d[i] = s[i];
}

void MemCpy32(PUCHAR destination, const UCHAR* source, ULONG lineBytes, ULONG stride, ULONG lines) {
  // Source lines are padded to whole words: 30 pixels of 24 bits take 90 bytes, and the next line
  // starts at 92.
  const ULONG sourceStride = (lineBytes + 3) / 4 * 4;
  const ULONG step = stride & ~3u;
  for (ULONG y = 0; y < lines; ++y) {
    MemCpy32B(destination, source, lineBytes);
    if (y + 1 == lines) break;  // no address before the bitmap is formed
    source += sourceStride;
    destination -= step;
  }
}
