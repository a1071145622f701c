// Bit fields of MPEG video headers, and the time code of a group-of-pictures header: the 32 bits
// after the group start code (drop-frame flag, hours, minutes, marker, seconds, pictures,
// closed-GOP and broken-link flags, most significant bit of the first byte first).
#pragma once

#include "Win/WinTypes.h"

constexpr BYTE kMpegPictureStartCode = 0x00;
constexpr BYTE kMpegSequenceHeaderCode = 0xB3;
constexpr BYTE kMpegSequenceEndCode = 0xB7;
constexpr BYTE kMpegGroupStartCode = 0xB8;
constexpr DWORD kMpegStartCodeBytes = 4;
constexpr DWORD kGopTimeCodeBytes = 4;
// A time code is a clock: its hours run from 0 to 23.
constexpr DWORD kGopHoursPerDay = 24;

// A header's bits over bytes the caller owns; fields are counted from the most significant bit
// of the first byte.
class CMpegHeaderBits {
 public:
  explicit CMpegHeaderBits(BYTE* bytes) : m_pBytes(bytes) {}
  virtual ~CMpegHeaderBits() = default;
  // Bytes the header covers.
  virtual DWORD GetSize() const = 0;

 protected:
  DWORD GetBits(DWORD first, DWORD width) const;
  void SetBits(DWORD first, DWORD width, DWORD value);

 private:
  BYTE* m_pBytes;
};

class CGopTimeCode : public CMpegHeaderBits {
 public:
  explicit CGopTimeCode(BYTE* bytes) : CMpegHeaderBits(bytes) {}
  DWORD GetSize() const override { return kGopTimeCodeBytes; }

  BOOL GetDropFrame() const { return GetBits(0, 1); }
  DWORD GetHours() const { return GetBits(1, 5); }
  DWORD GetMinutes() const { return GetBits(6, 6); }
  BOOL GetMarker() const { return GetBits(12, 1); }
  DWORD GetSeconds() const { return GetBits(13, 6); }
  DWORD GetPictures() const { return GetBits(19, 6); }
  BOOL GetClosedGop() const { return GetBits(25, 1); }
  BOOL GetBrokenLink() const { return GetBits(26, 1); }

  // Each keeps the low bits its field holds.
  void SetDropFrame(BOOL v) { SetBits(0, 1, v ? 1 : 0); }
  void SetHours(DWORD v) { SetBits(1, 5, v); }
  void SetMinutes(DWORD v) { SetBits(6, 6, v); }
  void SetSeconds(DWORD v) { SetBits(13, 6, v); }
  void SetPictures(DWORD v) { SetBits(19, 6, v); }
};
