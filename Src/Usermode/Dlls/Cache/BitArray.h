// CBitArray: a fixed-length array of bits kept in 32-bit words, least significant bit first.
// The memory cache keeps one bit per block of its area (set = the block holds cached data).
#pragma once

#include "CacheResult.h"
#include "PantrixApi.h"
#include "Win/WinTypes.h"

class PANTRIX_API CBitArray {
 public:
  static constexpr DWORD kDefaultBits = 255;
  static constexpr DWORD kNotFound = 0xFFFFFFFFu;

  explicit CBitArray(DWORD bits = kDefaultBits);
  // Over the caller's words, used as they are and never freed.
  CBitArray(DWORD* words, DWORD bits);
  // A copy of its own: the other array's words are copied into new words that the copy owns, so
  // that neither frees the other's (no words when they cannot be had).
  CBitArray(const CBitArray& other);
  virtual ~CBitArray();

  // Copies the other array's bits (whole bytes of the shorter count); the words stay our own.
  CBitArray& operator=(const CBitArray& other);
  CBitArray& Set(const CBitArray& other);

  BOOL Valid() const;
  DWORD Last() const;
  BOOL Is(DWORD bit) const;

  LONG Set(DWORD bit);
  LONG Reset(DWORD bit);
  LONG XOR(DWORD bit, BOOL flip);
  LONG Set(DWORD from, DWORD to);
  LONG Reset(DWORD from, DWORD to);
  LONG SetRange(DWORD from, DWORD to, BOOL value);
  void Clear(BOOL value);

  DWORD NextSet(DWORD from) const;
  DWORD NextReset(DWORD from) const;
  DWORD FindFree(DWORD count) const;
  DWORD CountSet(DWORD limit) const;

 private:
  static constexpr DWORD kWordBits = 32;
  static DWORD WordCount(DWORD bits) { return (bits + kWordBits - 1) / kWordBits; }
  static DWORD ByteCount(DWORD bits) { return (bits + 7) / 8; }
  DWORD Next(DWORD from, bool set) const;

  DWORD m_nBits;
  DWORD* m_pWords;
  BYTE m_bOwnWords;
};
