// One drive of the machine: its volume facts and free space, and a timed unbuffered write and
// read test of up to six test files with the speeds derived from it.
#pragma once

#include <string>

#include "SystemSpeed.h"
#include "Win/WinError.h"
#include "Win/WinTypes.h"

// Result codes of the test steps (Win32 codes).
constexpr DWORD DT_OK = 0;
constexpr DWORD DT_NO_MEMORY = 8;
constexpr DWORD DT_WRITE_FAULT = 29;
constexpr DWORD DT_READ_FAULT = 30;
constexpr DWORD DT_CANNOT_CREATE = 82;
constexpr DWORD DT_INVALID_PARAMETER = 87;
constexpr DWORD DT_DISK_FULL = 112;
constexpr DWORD DT_ABORTED = 1067;  // ESC

// Cumulative ticks since the start of a test, per block.
struct TimingRecord {
  LONGLONG ReadTicks;
  LONGLONG WriteTicks;
};
static_assert(sizeof(TimingRecord) == 16);
static_assert(offsetof(TimingRecord, WriteTicks) == 8);

class CDriveInfo {
 public:
  static constexpr int kDriveCount = 26;  // A .. Z
  static constexpr DWORD kMinTestKB = 10240;
  static constexpr DWORD kMaxTestKB = 0x400000;  // 4 GB
  // The largest block a single transfer can carry (its byte count is 32 bits).
  static constexpr DWORD kMaxBlockKB = 0x3FFFFF;
  // The read test keeps every test file open at once, in this many handles.
  static constexpr WORD kMaxFiles = 6;
  // Blocks are this much larger when timing falls back to the millisecond tick.
  static constexpr DWORD kTickBlockFactor = 8;
  // The ESC check is skipped on every block number that is a multiple of this.
  static constexpr DWORD kEscSkipEvery = 100;
  static constexpr DWORD kSizeModeFreeSpace = 2;
  static constexpr const char* kDefaultTestFile = "Tovrin.avi";

  CDriveInfo(int driveIndex, UINT wantedType, GETDISKFREESPACEEX freeSpaceEx);
  ~CDriveInfo();
  CDriveInfo(const CDriveInfo&) = delete;
  CDriveInfo& operator=(const CDriveInfo&) = delete;

  BOOL Init(UINT wantedType);
  BOOL QueryVolume();
  BOOL QueryFreeSpace(DWORD* freeKB);
  DWORD PrepareTest(LPCSTR fileName, DWORD sizeKB, DWORD blockKB, DWORD reserved, DWORD fileCount, DWORD sizeMode);
  DWORD WriteTest(BOOL escAllowed);
  DWORD ReadTest(BOOL escAllowed);
  // False when no block was measured (nothing computed then).
  BOOL ComputeSpeeds();
  void DeleteTestFiles(LPCSTR fileName);
  std::string SystemErrorText(DWORD code);
  std::string GetDrivePath() const { return m_DrivePath; }

  int DriveIndex() const { return m_DriveIndex; }
  UINT DriveType() const { return m_DriveType; }
  const std::string& RootPath() const { return m_RootPath; }
  const std::string& VolumeLabel() const { return m_VolumeLabel; }
  const std::string& FileSystemName() const { return m_FileSystemName; }
  DWORD SerialNumber() const { return m_SerialNumber; }
  DWORD TotalKB() const { return m_TotalKB; }
  DWORD FreeKB() const { return m_FreeKB; }
  BOOL Tested() const { return m_Tested; }
  DWORD AverageWrite() const { return m_AverageWrite; }
  DWORD AverageRead() const { return m_AverageRead; }
  DWORD MinimumWrite() const { return m_MinimumWrite; }
  DWORD MaximumWrite() const { return m_MaximumWrite; }
  DWORD MinimumRead() const { return m_MinimumRead; }
  DWORD MaximumRead() const { return m_MaximumRead; }
  const std::string& TestPath() const { return m_TestPath; }
  DWORD TestSizeKB() const { return m_TestSizeKB; }
  DWORD BlockCount() const { return m_BlockCount; }
  DWORD BlockSizeKB() const { return m_BlockSizeKB; }
  WORD FileCount() const { return m_FileCount; }
  BOOL HighResolution() const { return m_HighResolution; }
  LONGLONG Frequency() const { return m_Frequency; }
  const TimingRecord* Records() const { return m_Records; }
  const std::string& ErrorText() const { return m_ErrorText; }

 private:
  void TakeCounter();
  LONGLONG Now() const;
  BOOL EscPressed();
  std::string TestFileName(int i) const;
  void CloseAndDelete(HANDLE* files, int count, bool remove);
  void FreeRecords();

  TimingRecord* m_Records = nullptr;
  std::string m_DrivePath;
  std::string m_RootPath;
  std::string m_VolumeLabel;
  DWORD m_SerialNumber = 0;
  DWORD m_MaxComponentLength = 0;
  DWORD m_FileSystemFlags = 0;
  std::string m_FileSystemName;
  int m_DriveIndex = -1;
  UINT m_DriveType = 0;
  DWORD m_TotalKB = 0;
  DWORD m_FreeKB = 0;
  BOOL m_Tested = FALSE;
  DWORD m_AverageWrite = 0;
  DWORD m_AverageRead = 0;
  DWORD m_MinimumWrite = 0;
  DWORD m_MaximumWrite = 0;
  DWORD m_MinimumRead = 0;
  DWORD m_MaximumRead = 0;
  std::string m_TestPath;
  DWORD m_TestSizeKB = 0;
  DWORD m_BlockCount = 0;
  DWORD m_BlockSizeKB = 0;
  WORD m_FileCount = 1;
  WORD m_FilesWritten = 0;  // test files the write test created, for the clean-up
  BOOL m_CounterFound = FALSE;
  BOOL m_HighResolution = FALSE;
  LONGLONG m_Frequency = 1000;
  GETDISKFREESPACEEX m_GetDiskFreeSpaceEx;
  std::string m_ErrorText;
};
