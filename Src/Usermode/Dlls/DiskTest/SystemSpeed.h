// The process-wide facts of the disk test: platform and build, the extended free-space entry
// of the kernel, the high-resolution counter, and the measured memory copy speed that bounds
// what a video stream can get from a disk.
#pragma once

#include "User/Module.h"
#include "Win/WinTypes.h"

typedef BOOL(WINAPI* GETDISKFREESPACEEX)(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

class CSystemSpeed {
 public:
  static constexpr DWORD kDefaultMemorySpeed = 80000;  // KB/s until measured
  // Builds below this one on the 9x platform and up to this one on NT get the smaller margin.
  static constexpr WORD kWin9xMarginBuild = 1544;
  static constexpr WORD kNtMarginBuild = 1380;
  static constexpr DWORD kWin9xMarginOld = 130, kWin9xMarginNew = 140;  // per mille
  static constexpr DWORD kNtMarginOld = 95, kNtMarginNew = 100;
  // The extended free-space query exists from this build on.
  static constexpr WORD kFreeSpaceExBuild = 1000;

  CSystemSpeed();
  ~CSystemSpeed();
  CSystemSpeed(const CSystemSpeed&) = delete;
  CSystemSpeed& operator=(const CSystemSpeed&) = delete;

  void MeasureMemorySpeed();
  // The video rate in KB/s a disk rate of x KB/s allows with overhead factor k; 0 when the
  // overhead eats the whole rate, or either is negative.
  DWORD TransferRate(LONG x, LONG k) const;

  DWORD MemorySpeed() const { return m_MemorySpeed; }
  DWORD PlatformId() const { return m_PlatformId; }
  WORD BuildNumber() const { return static_cast<WORD>(m_BuildNumber & 0xFFFF); }
  GETDISKFREESPACEEX FreeSpaceEx() const { return m_GetDiskFreeSpaceEx; }
  BOOL HighResolution() const { return m_HighResolution; }
  LONGLONG Frequency() const { return m_Frequency; }
  // Per mille of the derived rate kept back for the platform.
  DWORD SafetyMargin() const;

 private:
  LONGLONG Now() const;
  // 16 MB as 128 passes over the destination's 512-byte slots.
  static void CopyOnce(BYTE* destination, const BYTE* source);

  DWORD m_MemorySpeed = kDefaultMemorySpeed;
  DWORD m_PlatformId = 0;
  DWORD m_BuildNumber = 0;
  HMODULE m_Kernel = nullptr;
  GETDISKFREESPACEEX m_GetDiskFreeSpaceEx = nullptr;
  BOOL m_HighResolution = FALSE;
  LONGLONG m_Frequency = 1000;
};
