#include "SystemSpeed.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "User/PerfCounter.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {

constexpr size_t kSourceBytes = 64 * 1024;
constexpr size_t kDestinationBytes = 128 * 1024;
constexpr size_t kSlotBytes = 512;
constexpr int kPasses = 128;  // 128 passes x 256 slots x 512 bytes = 16 MB
constexpr LONGLONG kCopiedKB = 0x4000;
constexpr int kRounds = 4;
// A round copies again until the clock has moved: a copy quicker than one tick tells nothing.
// The bound holds where copying moves no clock at all.
constexpr int kMaxCopiesPerRound = 16;

DWORD Saturate32(ULONGLONG v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

}  // namespace

CSystemSpeed::CSystemSpeed() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(&info)) {
    m_PlatformId = info.dwPlatformId;
    m_BuildNumber = info.dwBuildNumber;
  }
  if (BuildNumber() > kFreeSpaceExBuild) {
    m_Kernel = LoadLibraryA("KERNEL32.DLL");
    if (m_Kernel) {
      m_GetDiskFreeSpaceEx = reinterpret_cast<GETDISKFREESPACEEX>(
          reinterpret_cast<void*>(GetProcAddress(m_Kernel, "GetDiskFreeSpaceExA")));
      if (!m_GetDiskFreeSpaceEx) {
        FreeLibrary(m_Kernel);
        m_Kernel = nullptr;
      }
    }
  }
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    m_HighResolution = TRUE;
    m_Frequency = frequency.QuadPart;
  }
}

CSystemSpeed::~CSystemSpeed() {
  if (m_Kernel) FreeLibrary(m_Kernel);
}

LONGLONG CSystemSpeed::Now() const {
  if (m_HighResolution) {
    LARGE_INTEGER now;
    if (QueryPerformanceCounter(&now)) return now.QuadPart;
  }
  return GetTickCount();
}

void CSystemSpeed::MeasureMemorySpeed() {
  BYTE* source = new (std::nothrow) BYTE[kSourceBytes];
  BYTE* destination = new (std::nothrow) BYTE[kDestinationBytes];
  if (!source || !destination) {
    delete[] source;
    delete[] destination;
    return;
  }
  memset(source, 0x5A, kSourceBytes);
  ShowCursor(FALSE);
  ULONGLONG sum = 0;
  int timed = 0;
  for (int round = 0; round < kRounds; ++round) {
    LONGLONG start = Now();
    LONGLONG elapsed = 0;
    ULONGLONG copiedKB = 0;
    for (int copy = 0; copy < kMaxCopiesPerRound && elapsed <= 0; ++copy) {
      CopyOnce(destination, source);
      copiedKB += kCopiedKB;
      elapsed = Now() - start;
    }
    if (elapsed <= 0) break;  // the clock does not move for copies: nothing to measure
    sum += static_cast<ULONGLONG>(m_Frequency) * copiedKB / static_cast<ULONGLONG>(elapsed);
    ++timed;
  }
  ShowCursor(TRUE);
  delete[] source;
  delete[] destination;
  // A speed of 0 would make every transfer rate 0: without a measurement the default stays.
  if (timed > 0) m_MemorySpeed = std::max<DWORD>(1, Saturate32(sum / static_cast<ULONGLONG>(timed)));
}

void CSystemSpeed::CopyOnce(BYTE* destination, const BYTE* source) {
  for (int pass = 0; pass < kPasses; ++pass) {
    for (size_t slot = 0; slot < kDestinationBytes / kSlotBytes; ++slot)
      memcpy(destination + slot * kSlotBytes, source, kSlotBytes);
    // Keeps the copies: the destination is never read otherwise.
    asm volatile("" : : "r"(destination) : "memory");
  }
}

DWORD CSystemSpeed::SafetyMargin() const {
  if (m_PlatformId == VER_PLATFORM_WIN32_NT) return BuildNumber() <= kNtMarginBuild ? kNtMarginOld : kNtMarginNew;
  return BuildNumber() < kWin9xMarginBuild ? kWin9xMarginOld : kWin9xMarginNew;
}

DWORD CSystemSpeed::TransferRate(LONG x, LONG k) const {
  if (x <= 0 || k < 0) return 0;  // neither is a rate or an overhead
  LONGLONG y = static_cast<LONGLONG>(x) - (static_cast<LONGLONG>(x) / 2048 + 1) * k;
  if (y <= 0) return 0;  // the overhead takes the whole rate
  LONGLONG memory = m_MemorySpeed;
  LONGLONG z = y * memory / (static_cast<LONGLONG>(x) + memory);
  return Saturate32(static_cast<ULONGLONG>(z * (1000 - static_cast<LONGLONG>(SafetyMargin())) / 1000));
}
