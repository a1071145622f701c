/*
 * Gets and sets bit fields in four bytes taken as one big-endian word; a set loads, merges and
 * stores the word, so neighbouring fields keep their bits.
 */
#include "GopTimeCode.h"

namespace {

DWORD LoadBigEndian(const BYTE* b) {
  return static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 | b[3];
}

void StoreBigEndian(BYTE* b, DWORD v) {
  b[0] = static_cast<BYTE>(v >> 24);
  b[1] = static_cast<BYTE>(v >> 16);
  b[2] = static_cast<BYTE>(v >> 8);
  b[3] = static_cast<BYTE>(v);
}

// Shifting a 32-bit value by 32 is undefined, hence the separate case.
DWORD Mask(DWORD width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace

// Fields lie within the first 32 bits of every header handled here.
DWORD CMpegHeaderBits::GetBits(DWORD first, DWORD width) const {
  // Hours, first 1 and width 5, shift right by 26 and keep 0x1F.
  return (LoadBigEndian(m_pBytes) >> (32 - first - width)) & Mask(width);
}

void CMpegHeaderBits::SetBits(DWORD first, DWORD width, DWORD value) {
  DWORD shift = 32 - first - width;
  DWORD word = LoadBigEndian(m_pBytes);
  word = (word & ~(Mask(width) << shift)) | ((value & Mask(width)) << shift);
  StoreBigEndian(m_pBytes, word);
}
