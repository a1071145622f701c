/*
 * Reads one drive's volume facts and times unbuffered writes and reads on it. A test runs as
 * PrepareTest, WriteTest, ReadTest, ComputeSpeeds: the first fixes the sizes and allocates the
 * records, the two tests store cumulative ticks in them, and the last turns the ticks into KB/s.
 * ESC in a test cuts the shared block count, so the later steps use only blocks that were
 * measured. ReadTest needs the files WriteTest left and deletes them after reading.
 */
#include "DriveInfo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "User/FileApi.h"
#include "User/PerfCounter.h"
#include "User/SystemMessage.h"
#include "User/TimePeriod.h"
#include "User/Volume.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {

constexpr DWORD kKB = 1024;
constexpr DWORD kLabelChars = 256;
constexpr DWORD kFileSystemChars = 32;
constexpr DWORD kErrorTextChars = 255;
constexpr UINT kTimerPeriodMs = 1;

// Clamps where a plain cast would wrap: 5,000,000,000 becomes 4,294,967,295, not 705,032,704.
DWORD Saturate32(ULONGLONG v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

// Raises the timer resolution for the timed loop when timing runs on the millisecond tick.
class TimerPeriodScope {
 public:
  // active_ records that timeBeginPeriod succeeded, because each successful call must be paired
  // with one timeEndPeriod of the same period.
  explicit TimerPeriodScope(bool needed) : active_(needed && timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR) {}
  ~TimerPeriodScope() {
    if (active_) timeEndPeriod(kTimerPeriodMs);
  }
  TimerPeriodScope(const TimerPeriodScope&) = delete;
  TimerPeriodScope& operator=(const TimerPeriodScope&) = delete;

 private:
  bool active_;
};

// The unbuffered block buffer: sector-aligned, as the transfers need.
class BlockBuffer {
 public:
  // VirtualAlloc returns page-aligned memory. On failure the pointer is null, so callers test
  // get() before use.
  explicit BlockBuffer(DWORD bytes)
      : p_(static_cast<BYTE*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~BlockBuffer() {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    if (p_) VirtualFree(p_, 0, MEM_RELEASE);
  }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  BYTE* get() const { return p_; }

 private:
  BYTE* p_;
};

// Tests by opening for reading, so a file that cannot be opened this way counts as absent.
bool FileExists(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace

// An index outside 0 to 25 is stored as -1, which Init and the other methods take as "no drive".
// The result of Init is dropped here; DriveType() tells the caller what was found.
CDriveInfo::CDriveInfo(int driveIndex, UINT wantedType, GETDISKFREESPACEEX freeSpaceEx)
    : m_DriveIndex(driveIndex >= 0 && driveIndex < kDriveCount ? driveIndex : -1), m_GetDiskFreeSpaceEx(freeSpaceEx) {
  Init(wantedType);
}

CDriveInfo::~CDriveInfo() { FreeRecords(); }

void CDriveInfo::FreeRecords() {
  delete[] m_Records;
  m_Records = nullptr;
}

void CDriveInfo::TakeCounter() {
  LARGE_INTEGER frequency;
  m_HighResolution = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
  // 1000 matches the milliseconds of GetTickCount, so the speed formulas hold for either clock.
  m_Frequency = m_HighResolution ? frequency.QuadPart : 1000;
}

BOOL CDriveInfo::Init(UINT wantedType) {
  m_AverageWrite = m_AverageRead = 0;
  m_MinimumWrite = m_MaximumWrite = m_MinimumRead = m_MaximumRead = 0;
  m_Tested = FALSE;
  m_TestSizeKB = m_BlockCount = m_BlockSizeKB = 0;
  m_FileCount = 1;
  m_FilesWritten = 0;
  FreeRecords();
  TakeCounter();
  // Remembered apart from m_HighResolution so that PrepareTest knows whether the counter is worth
  // asking again.
  m_CounterFound = m_HighResolution;
  if (m_DriveIndex < 0) {
    // No drive letter: nothing to ask the platform about.
    m_DrivePath.clear();
    m_RootPath.clear();
    m_DriveType = DRIVE_UNKNOWN;
    return FALSE;
  }
  char letter = static_cast<char>('A' + m_DriveIndex);
  m_DrivePath = std::string(1, letter) + ":";
  m_RootPath = m_DrivePath + "\\";
  m_DriveType = GetDriveTypeA(m_RootPath.c_str());
  // A wantedType of 0 accepts every type. On a mismatch the path and type are set, but the volume
  // is not queried.
  if (wantedType && m_DriveType != wantedType) return FALSE;
  return QueryVolume();
}

// The return value speaks for the volume information only; the outcome of the free space query is
// not passed on.
BOOL CDriveInfo::QueryVolume() {
  DWORD freeKB;
  QueryFreeSpace(&freeKB);
  char label[kLabelChars + 1] = "";
  char fileSystem[kFileSystemChars + 1] = "";
  BOOL ok = GetVolumeInformationA(m_RootPath.c_str(), label, sizeof label, &m_SerialNumber, &m_MaxComponentLength,
                                  &m_FileSystemFlags, fileSystem, sizeof fileSystem);
  m_VolumeLabel = ok ? label : "";
  m_FileSystemName = ok ? fileSystem : "";
  return ok;
}

BOOL CDriveInfo::QueryFreeSpace(DWORD* freeKB) {
  // Leaves *freeKB unset, so callers that read it start it at 0.
  if (m_DriveType == DRIVE_UNKNOWN) return FALSE;
  if (m_GetDiskFreeSpaceEx) {
    ULARGE_INTEGER available, total, free;
    // Kept to 32 bits by saturating: a wrapped count would report a huge disk as full.
    if (m_GetDiskFreeSpaceEx(m_RootPath.c_str(), &available, &total, &free)) {
      m_TotalKB = Saturate32(total.QuadPart / kKB);
      // The available count is what the calling user may use, which disk quotas can make smaller
      // than the free space of the volume.
      m_FreeKB = Saturate32(available.QuadPart / kKB);
    }
    if (freeKB) *freeKB = m_FreeKB;
    return TRUE;
  }
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
  if (!GetDiskFreeSpaceA(m_RootPath.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    if (freeKB) *freeKB = 0;
    return FALSE;
  }
  // Widened before multiplying: 8 sectors of 512 bytes make a 4096-byte cluster, and 2,000,000 of
  // those are 8,192,000,000 bytes, too many for 32 bits, or 8,000,000 KB.
  ULONGLONG cluster = static_cast<ULONGLONG>(bytesPerSector) * sectorsPerCluster;
  m_TotalKB = Saturate32(cluster * totalClusters / kKB);
  m_FreeKB = Saturate32(cluster * freeClusters / kKB);
  if (freeKB) *freeKB = m_FreeKB;
  return TRUE;
}

// Run the tests only after DT_OK: the sizes are set before the records that have to match them.
// The fourth parameter is ignored.
DWORD CDriveInfo::PrepareTest(LPCSTR fileName, DWORD sizeKB, DWORD blockKB, DWORD, DWORD fileCount, DWORD sizeMode) {
  // A count of 0 would divide by zero, more than six would overrun the read test's handles.
  if (fileCount < 1 || fileCount > kMaxFiles || blockKB == 0) return DT_INVALID_PARAMETER;
  if (m_DriveIndex < 0) return DT_INVALID_PARAMETER;
  m_FileCount = static_cast<WORD>(fileCount);
  if (m_CounterFound)
    TakeCounter();
  else
    m_HighResolution = FALSE, m_Frequency = 1000;

  if (!fileName) fileName = kDefaultTestFile;
  // "x.avi" and "\x.avi" both give "C:\x.avi" on drive C. TestFileName appends the file number, so
  // the first file is "C:\x.avi0".
  m_TestPath = fileName[0] == '\\' ? m_DrivePath + fileName : m_DrivePath + "\\" + fileName;

  // A block lasts longer against the coarse tick this way: 512 KB becomes 4096 KB without the
  // counter.
  ULONGLONG blockSize = m_HighResolution ? blockKB : static_cast<ULONGLONG>(blockKB) * kTickBlockFactor;
  // At the limit the byte count is 4,294,966,272; one KB more would wrap to 0 in the 32-bit
  // blockBytes of the tests.
  if (blockSize > kMaxBlockKB) return DT_INVALID_PARAMETER;
  m_BlockSizeKB = static_cast<DWORD>(blockSize);

  // Free space is taken now: what the drive list saw at load may be long out of date.
  DWORD freeKB = 0;
  QueryFreeSpace(&freeKB);
  // The size is per file. Only the free space mode may pass kMaxTestKB, and only where the file
  // system name lacks "FAT"; "FAT32" and "exFAT" both contain it and get the fixed range.
  if (sizeMode == kSizeModeFreeSpace && m_FileSystemName.find("FAT") == std::string::npos)
    m_TestSizeKB = std::max(std::min(sizeKB, m_FreeKB), kMinTestKB);
  else
    m_TestSizeKB = std::clamp(sizeKB, kMinTestKB, kMaxTestKB);

  // Rounds down: 10240 KB in blocks of 4096 KB gives 2 blocks. A block larger than the test size
  // gives 0, which WriteTest reports as DT_WRITE_FAULT.
  m_BlockCount = m_TestSizeKB / m_BlockSizeKB;
  // All files must fit together: 3 files of 2 blocks of 4096 KB need 24576 KB. The 64-bit product
  // cannot wrap.
  if (m_FreeKB < static_cast<ULONGLONG>(m_BlockCount) * m_FileCount * m_BlockSizeKB) return DT_DISK_FULL;

  FreeRecords();
  // nothrow turns a failed allocation into DT_NO_MEMORY, and the trailing () zeroes the records.
  m_Records = new (std::nothrow) TimingRecord[m_BlockCount + 1]();
  return m_Records ? DT_OK : DT_NO_MEMORY;
}

// Counts in units of 1/m_Frequency second from an arbitrary origin, so only differences between
// two calls have meaning.
LONGLONG CDriveInfo::Now() const {
  if (m_HighResolution) {
    LARGE_INTEGER now;
    if (QueryPerformanceCounter(&now)) return now.QuadPart;
  }
  return GetTickCount();
}

// One key-down message leaves the queue per check, whatever key it carries.
BOOL CDriveInfo::EscPressed() {
  MSG msg;
  // PeekMessage sees only the calling thread's queue, so ESC is noticed only when the test runs on
  // the thread whose window gets the keys.
  if (!PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE)) return FALSE;
  if (msg.wParam != VK_ESCAPE) return FALSE;
  // Takes a key-up that is already queued as well, so that it does not reach the window after the
  // test.
  PeekMessageA(&msg, nullptr, WM_KEYUP, WM_KEYUP, PM_REMOVE);
  return TRUE;
}

std::string CDriveInfo::TestFileName(int i) const { return m_TestPath + std::to_string(i); }

// Writes the files one after the other, each in full. They share one set of records, so a later
// file overwrites the times of the one before, and the write speeds come from the last file
// written.
DWORD CDriveInfo::WriteTest(BOOL escAllowed) {
  if (!m_Records) return DT_INVALID_PARAMETER;  // no test prepared
  DWORD blockBytes = m_BlockSizeKB * kKB;
  BlockBuffer buffer(blockBytes);
  if (!buffer.get()) return DT_NO_MEMORY;
  memset(buffer.get(), 0xA5, blockBytes);

  DWORD result = DT_OK;
  m_FilesWritten = 0;
  WORD files = m_FileCount;
  for (int i = 0; i < files && result == DT_OK; ++i) {
    // FILE_FLAG_NO_BUFFERING keeps the system cache out of the timing, and in return demands
    // transfers in whole sectors.
    HANDLE file = CreateFileA(TestFileName(i).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_NO_BUFFERING, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      result = DT_CANNOT_CREATE;
      break;
    }
    // Counted as soon as the file exists, so one cut short by ESC or a fault is still cleaned up.
    m_FilesWritten = static_cast<WORD>(i + 1);
    DWORD j = 1;
    {
      LONGLONG start = Now();
      TimerPeriodScope period(!m_HighResolution);
      for (; j <= m_BlockCount; ++j) {
        if (escAllowed && j % kEscSkipEvery != 0 && EscPressed()) {
          // After ESC only file 0 is read back; it holds at least as many blocks as the reduced
          // count.
          m_FileCount = 1;
          result = DT_ABORTED;
          break;
        }
        DWORD written = 0;
        if (!WriteFile(file, buffer.get(), blockBytes, &written, nullptr) || written != blockBytes) {
          result = DT_WRITE_FAULT;
          break;
        }
        m_Records[j - 1].WriteTicks = Now() - start;
      }
    }
    // Block j was not written when ESC was seen: ESC at j = 41 leaves 40 measured blocks.
    if (result == DT_ABORTED && j <= m_BlockCount) m_BlockCount = j - 1;
    if (m_BlockCount == 0) result = DT_WRITE_FAULT;
    CloseHandle(file);
  }
  m_Tested = TRUE;
  return result;
}

void CDriveInfo::CloseAndDelete(HANDLE* files, int count, bool remove) {
  for (int i = 0; i < count; ++i) {
    // Closing comes first because the files are opened without sharing, and Windows refuses to
    // delete them while such a handle is open.
    if (files[i] != INVALID_HANDLE_VALUE) CloseHandle(files[i]);
    if (remove) DeleteFileA(TestFileName(i).c_str());
  }
}

// Reads block k from every file before taking the time, so one record covers m_FileCount blocks.
// ComputeSpeeds divides by the file count for that reason.
DWORD CDriveInfo::ReadTest(BOOL escAllowed) {
  if (!m_Records) return DT_INVALID_PARAMETER;  // no test prepared
  DWORD blockBytes = m_BlockSizeKB * kKB;
  BlockBuffer buffer(blockBytes);
  if (!buffer.get()) return DT_NO_MEMORY;

  HANDLE files[kMaxFiles];
  std::fill(std::begin(files), std::end(files), INVALID_HANDLE_VALUE);
  int opened = 0;
  for (; opened < m_FileCount; ++opened) {
    files[opened] = CreateFileA(TestFileName(opened).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr);
    if (files[opened] == INVALID_HANDLE_VALUE) {
      // The test files stay on disk here; only the handles opened so far are closed.
      CloseAndDelete(files, opened, false);
      return DT_CANNOT_CREATE;
    }
  }

  DWORD result = DT_OK;
  DWORD k = 1;
  {
    LONGLONG start = Now();
    TimerPeriodScope period(!m_HighResolution);
    for (; k <= m_BlockCount; ++k) {
      if (escAllowed && k % kEscSkipEvery != 0 && EscPressed()) {
        // A read fault stays the result: speeds that took in failed reads are not kept.
        if (result == DT_OK) result = DT_ABORTED;
        break;
      }
      for (int f = 0; f < m_FileCount; ++f) {
        DWORD read = 0;
        if (!ReadFile(files[f], buffer.get(), blockBytes, &read, nullptr) || read != blockBytes) {
          result = DT_READ_FAULT;
          break;  // the other files of this block are skipped, the loop goes on
        }
      }
      m_Records[k - 1].ReadTicks = Now() - start;
    }
  }
  if (result == DT_ABORTED && k <= m_BlockCount) m_BlockCount = k - 1;
  CloseAndDelete(files, opened, true);
  // Files the write test made beyond the count read here (it stopped at ESC) go too.
  for (int i = opened; i < m_FilesWritten; ++i) DeleteFileA(TestFileName(i).c_str());
  m_FilesWritten = 0;
  m_Tested = TRUE;
  return result;
}

// Five blocks of 1024 KB with write ticks 10, 20, 30, 40, 50 at frequency 1000 span 40 ticks, so
// the average is 4 * 1024 * 1000 / 40 = 102400 KB/s. A span of 0 leaves the average as it was.
BOOL CDriveInfo::ComputeSpeeds() {
  DWORD n = m_BlockCount;
  if (n == 0 || !m_Records) return FALSE;  // no block measured
  const ULONGLONG frequency = static_cast<ULONGLONG>(m_Frequency);
  // The span from the first record to the last times the blocks after the first.
  const ULONGLONG bytesKB = static_cast<ULONGLONG>(m_BlockSizeKB) * (n - 1);
  const LONGLONG files = m_FileCount;

  LONGLONG writeSpan = m_Records[n - 1].WriteTicks - m_Records[0].WriteTicks;
  if (writeSpan > 0) m_AverageWrite = Saturate32(bytesKB * frequency / static_cast<ULONGLONG>(writeSpan));
  LONGLONG readSpan = (m_Records[n - 1].ReadTicks - m_Records[0].ReadTicks) / files;
  if (readSpan > 0) m_AverageRead = Saturate32(bytesKB * frequency / static_cast<ULONGLONG>(readSpan));

  DWORD minWrite = 0, maxWrite = 0, minRead = 0, maxRead = 0;
  // Stops at 1 because each step needs the record before it. With a single block the loop does not
  // run, and minimum and maximum are 0.
  for (DWORD i = n - 1; i >= 1; --i) {
    // At least 1, since two blocks can end on the same tick and the delta is a divisor.
    LONGLONG writeDelta = std::max<LONGLONG>(m_Records[i].WriteTicks - m_Records[i - 1].WriteTicks, 1);
    // The integer division comes first, so a block that took longer than a second gives 0. The
    // minimum skips such zeros, as 0 there means "none yet".
    DWORD write = Saturate32(frequency / static_cast<ULONGLONG>(writeDelta) * m_BlockSizeKB);
    maxWrite = std::max(maxWrite, write);
    if (write && (!minWrite || write < minWrite)) minWrite = write;
    LONGLONG readDelta = std::max<LONGLONG>((m_Records[i].ReadTicks - m_Records[i - 1].ReadTicks) / files, 1);
    DWORD read = Saturate32(frequency / static_cast<ULONGLONG>(readDelta) * m_BlockSizeKB);
    maxRead = std::max(maxRead, read);
    if (read && (!minRead || read < minRead)) minRead = read;
  }
  m_MinimumWrite = minWrite;
  m_MaximumWrite = maxWrite;
  m_MinimumRead = minRead;
  m_MaximumRead = maxRead;
  return TRUE;
}

void CDriveInfo::DeleteTestFiles(LPCSTR fileName) {
  if (m_DriveIndex < 0) return;
  if (!fileName) fileName = kDefaultTestFile;
  std::string base = m_RootPath + fileName;
  if (FileExists(base)) DeleteFileA(base.c_str());
  // ESC sets m_FileCount to 1 while m_FilesWritten keeps the number created, so the larger one
  // covers all the files.
  int count = std::max<int>(m_FileCount, m_FilesWritten);
  for (int i = 0; i < count; ++i) {
    std::string name = base + std::to_string(i);
    if (FileExists(name)) DeleteFileA(name.c_str());
  }
}

std::string CDriveInfo::SystemErrorText(DWORD code) {
  char text[kErrorTextChars + 1] = "";
  // IGNORE_INSERTS leaves markers such as %1 in the text, as there are no arguments to fill them.
  // A code without a message gives an empty string.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  m_ErrorText = text;
  return m_ErrorText;
}
