// The test sequence of the selected drive with its progress texts in the caller's window.
#include <cstdio>

#include "DriveList.h"
#include "Language.h"
#include "Spindra.h"
#include "StoredSpeeds.h"
#include "User/WinBase.h"

namespace {

constexpr DWORD kDefaultSizeKB = 102400;
constexpr DWORD kDefaultBlockKB = 96;
constexpr DWORD kReservedArgument = static_cast<DWORD>(-1);
constexpr DWORD kOneFile = 1;
constexpr DWORD kSizeModeClamp = 1;
constexpr DWORD kFailureShowMs = 2000;
constexpr int kWindowTextChars = 256;

// The status window's text for the time of the test.
class StatusText {
 public:
  explicit StatusText(HWND window) : window_(window) {
    if (window_) GetWindowTextA(window_, saved_, sizeof saved_);
  }
  void Show(const char* text) {
    if (window_) SetWindowTextA(window_, text);
  }
  void Restore() {
    if (window_) SetWindowTextA(window_, saved_);
  }
  bool Present() const { return window_ != nullptr; }

 private:
  HWND window_;
  char saved_[kWindowTextChars + 1] = "";
};

void ShowProgress(StatusText& status, UINT id, DWORD testSizeKB) {
  char format[kWindowTextChars] = "";
  LoadStringA(DiskTest().Instance, id + g_Language.m_StringBase, format, sizeof format);
  char text[kWindowTextChars + 32];
  snprintf(text, sizeof text, format, testSizeKB / 1024);
  status.Show(text);
}

// The code's system text for a while, then the caller's text back.
DWORD ShowFailure(StatusText& status, CDriveInfo& drive, DWORD code, DWORD answer) {
  std::string message = drive.SystemErrorText(code);
  char text[kWindowTextChars + 1];
  snprintf(text, sizeof text, "%s", message.c_str());
  status.Show(text);
  Sleep(kFailureShowMs);
  status.Restore();
  return answer;
}

}  // namespace

DWORD WINAPI TestDrive(LPCSTR fileName, DWORD sizeKB, DWORD blockKB, HWND statusWindow) {
  CDriveInfo* drive = DiskTest().Selected;
  if (!drive) return 0;
  StatusText status(statusWindow);
  BOOL escAllowed = status.Present();

  DWORD code = drive->PrepareTest(fileName, sizeKB ? sizeKB : kDefaultSizeKB, blockKB ? blockKB : kDefaultBlockKB,
                                  kReservedArgument, kOneFile, kSizeModeClamp);
  if (code != DT_OK) return ShowFailure(status, *drive, code, DT_DISK_FULL);

  ShowProgress(status, IDS_TEST_WRITING, drive->TestSizeKB());
  code = drive->WriteTest(escAllowed);
  if (code != DT_OK && code != DT_ABORTED) {
    // A failed write leaves up to the whole test size on the disk: take it away.
    drive->DeleteTestFiles(fileName);
    return ShowFailure(status, *drive, code, code);
  }

  ShowProgress(status, IDS_TEST_READING, drive->TestSizeKB());
  code = drive->ReadTest(escAllowed);
  if (code != DT_OK && code != DT_ABORTED) return ShowFailure(status, *drive, code, code);

  // Stopped with ESC, the blocks done still count; with no block done there is nothing to keep.
  if (drive->ComputeSpeeds()) StoreSpeeds(drive->GetDrivePath(), drive->AverageRead(), drive->AverageWrite());
  status.Restore();
  return DT_OK;
}
