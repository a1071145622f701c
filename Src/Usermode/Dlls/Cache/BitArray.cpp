/*
 * Implements a bit array over 32-bit words, where bit 37 is bit 5 of word 1. Range changes go
 * through SetRange and searches through Next; FindFree and CountSet walk runs by alternating the
 * two searches. An array without words stays usable: changes fail or do nothing, and searches find
 * nothing.
 */
#include "BitArray.h"

#include <algorithm>
#include <cstring>
#include <new>

CBitArray::CBitArray(DWORD bits) : m_nBits(bits), m_pWords(nullptr), m_bOwnWords(0) {
  m_pWords = new (std::nothrow) DWORD[WordCount(bits)];
  // The bit count stays set even without memory, so Valid() is what tells a caller that the
  // allocation failed.
  if (!m_pWords) return;
  m_bOwnWords = 1;
  std::memset(m_pWords, 0, ByteCount(bits));
}

CBitArray::CBitArray(DWORD* words, DWORD bits) : m_nBits(bits), m_pWords(words), m_bOwnWords(0) {}

CBitArray::CBitArray(const CBitArray& other) : m_nBits(other.m_nBits), m_pWords(nullptr), m_bOwnWords(0) {
  if (!other.m_pWords) return;
  m_pWords = new (std::nothrow) DWORD[WordCount(m_nBits)];
  if (!m_pWords) return;
  m_bOwnWords = 1;
  std::memcpy(m_pWords, other.m_pWords, WordCount(m_nBits) * sizeof(DWORD));
}

CBitArray::~CBitArray() {
  if (m_bOwnWords) delete[] m_pWords;
}

CBitArray& CBitArray::operator=(const CBitArray& other) { return Set(other); }

CBitArray& CBitArray::Set(const CBitArray& other) {
  if (&other == this || !m_pWords || !other.m_pWords) return *this;
  // memmove, because two arrays may lie over the same caller's words. The bit count of this array
  // does not change.
  std::memmove(m_pWords, other.m_pWords, std::min(m_nBits, other.m_nBits) / 8);
  return *this;
}

BOOL CBitArray::Valid() const { return m_pWords != nullptr; }

// Returns the number of bits, so the highest valid position is one less.
DWORD CBitArray::Last() const { return m_nBits; }

LONG CBitArray::Set(DWORD from, DWORD to) { return SetRange(from, to, TRUE); }

LONG CBitArray::Reset(DWORD from, DWORD to) { return SetRange(from, to, FALSE); }

DWORD CBitArray::NextSet(DWORD from) const { return Next(from, true); }

DWORD CBitArray::NextReset(DWORD from) const { return Next(from, false); }

BOOL CBitArray::Is(DWORD bit) const {
  if (!m_pWords || bit >= m_nBits) return FALSE;
  return (m_pWords[bit / kWordBits] >> (bit % kWordBits)) & 1u;
}

LONG CBitArray::Set(DWORD bit) {
  if (!m_pWords || bit >= m_nBits) return CACHE_E_FAIL;
  m_pWords[bit / kWordBits] |= 1u << (bit % kWordBits);
  return CACHE_S_OK;
}

LONG CBitArray::Reset(DWORD bit) {
  if (!m_pWords || bit >= m_nBits) return CACHE_E_FAIL;
  m_pWords[bit / kWordBits] &= ~(1u << (bit % kWordBits));
  return CACHE_S_OK;
}

LONG CBitArray::XOR(DWORD bit, BOOL flip) {
  if (!m_pWords || bit >= m_nBits) return CACHE_E_FAIL;
  // Without `flip` the bit stays as it is, but the position is still checked and success returned.
  if (flip) m_pWords[bit / kWordBits] ^= 1u << (bit % kWordBits);
  return CACHE_S_OK;
}

namespace {
// Bits lo..hi (inclusive) of one word.
DWORD MaskOf(DWORD lo, DWORD hi) {
  // hi 31 is handled apart because shifting a 32-bit value by 32 is undefined. For lo 4 and hi 7:
  // 0xFF & ~0x0F = 0xF0.
  const DWORD upper = hi == 31 ? 0xFFFFFFFFu : (1u << (hi + 1)) - 1;
  return upper & ~((1u << lo) - 1);
}
}  // namespace

// Both ends are inclusive. `to` is clipped to the last bit, while a `from` past the end fails.
// Bits 30..65 use the masks 0xC0000000, 0xFFFFFFFF and 0x3.
LONG CBitArray::SetRange(DWORD from, DWORD to, BOOL value) {
  if (!m_pWords || m_nBits == 0) return CACHE_E_FAIL;
  to = std::min(to, m_nBits - 1);
  if (to < from) return CACHE_E_FAIL;
  const DWORD first = from / kWordBits;
  const DWORD last = to / kWordBits;
  for (DWORD w = first; w <= last; ++w) {
    const DWORD lo = w == first ? from % kWordBits : 0;
    const DWORD hi = w == last ? to % kWordBits : kWordBits - 1;
    const DWORD mask = MaskOf(lo, hi);
    if (value)
      m_pWords[w] |= mask;
    else
      m_pWords[w] &= ~mask;
  }
  return CACHE_S_OK;
}

void CBitArray::Clear(BOOL value) {
  if (!m_pWords) return;
  std::memset(m_pWords, value ? 0xFF : 0x00, ByteCount(m_nBits));
}

// Word-wise search: bits below `from` are masked out of the first word (they count as the
// opposite of what is sought), words that cannot hold a hit are skipped, and a hit at or beyond
// the bit count (the unused tail of the last word) is no hit.
DWORD CBitArray::Next(DWORD from, bool set) const {
  if (!m_pWords || from >= m_nBits) return kNotFound;
  const DWORD words = WordCount(m_nBits);
  for (DWORD w = from / kWordBits; w < words; ++w) {
    DWORD bits = set ? m_pWords[w] : ~m_pWords[w];
    if (w == from / kWordBits) bits &= ~((1u << (from % kWordBits)) - 1);
    // Also keeps zero away from __builtin_ctz, whose result is undefined for it.
    if (bits == 0) continue;
    const DWORD pos = w * kWordBits + static_cast<DWORD>(__builtin_ctz(bits));
    return pos < m_nBits ? pos : kNotFound;
  }
  return kNotFound;
}

// First fit: returns the start of the first clear run of at least `count` bits. With bits 0..2 and
// 5 of 10 set and count 3, the run 3..4 is too short, and 6..9 gives 6.
DWORD CBitArray::FindFree(DWORD count) const {
  DWORD c = 0;
  for (;;) {
    const DWORD s = NextReset(c);
    if (s == kNotFound) return kNotFound;
    DWORD e = NextSet(s);
    if (e == kNotFound || e > m_nBits) e = m_nBits;
    if (e - s >= count) return s;
    c = e;
  }
}

DWORD CBitArray::CountSet(DWORD limit) const {
  const DWORD a = std::min(limit, m_nBits);
  DWORD total = 0;
  DWORD pos = 0;
  while (pos < a) {
    const DWORD d = NextSet(pos);
    if (d == kNotFound || d >= a) break;
    DWORD end = NextReset(d);
    // Cuts a run that crosses the limit: bits 2..9 set with limit 6 count as 4.
    if (end == kNotFound || end > a) end = a;
    total += end - d;
    pos = end;
  }
  return total;
}
