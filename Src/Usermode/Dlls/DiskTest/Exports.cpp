// Selection, drive facts, speeds and the rates derived from them.
#include <cstring>

#include "DriveList.h"
#include "Language.h"
#include "Spindra.h"
#include "StoredSpeeds.h"

namespace {

constexpr int kCopyLengthModulo = 256;
constexpr DWORD kDiskShareNum = 9, kDiskShareDen = 10;  // 90 % of the disk for the stream
constexpr DWORD kBitsPerByte = 8;
constexpr DWORD kDualPlayReserve = 200;  // KB/s kept back when two streams play at once

// Null after load until one of the Select calls succeeds, so every caller checks it.
CDriveInfo* Selected() { return DiskTest().Selected; }

// The measured speeds of a tested drive, else the stored ones.
StoredSpeeds Speeds(const CDriveInfo& d) {
  if (d.Tested()) return {d.AverageWrite(), d.AverageRead()};
  return ReadStoredSpeeds(d.GetDrivePath());
}

// Copies at most length modulo 256 characters (no terminator when the text is that long).
int CopyText(const std::string& text, LPSTR buffer, int length) {
  // 300 leaves room for 44 characters; 256 leaves 0, which returns 1 with the buffer untouched, as
  // a negative length does.
  int room = length % kCopyLengthModulo;
  if (room <= 0) return 1;
  if (!buffer) return 1;
  // The + 1 takes the terminator along: "C:" needs a length of 3 to arrive complete.
  size_t n = std::min<size_t>(text.size() + 1, static_cast<size_t>(room));
  memcpy(buffer, text.c_str(), n);
  return 0;
}

}  // namespace

BOOL WINAPI SelectFirstDrive() {
  DiskTestState& s = DiskTest();
  if (s.Drives.empty()) return FALSE;
  s.Iteration = 0;
  // Drives keeps ownership; the pointer is good until the list is cleared.
  s.Selected = s.Drives[0].get();
  return TRUE;
}

// Needs an earlier selection. At the last drive it returns FALSE and keeps that drive selected.
BOOL WINAPI SelectNextDrive() {
  DiskTestState& s = DiskTest();
  if (!s.Selected || s.Iteration + 1 >= s.Drives.size()) return FALSE;
  s.Selected = s.Drives[++s.Iteration].get();
  return TRUE;
}

// The index is the drive letter (0 = A), not the place in the list: 3 selects D: even if it is the
// first entry. Iteration moves along, so SelectNextDrive goes on from there. When nothing matches,
// the old selection stays.
BOOL WINAPI SelectDrivefromIndex(int driveIndex) {
  DiskTestState& s = DiskTest();
  if (driveIndex < 0 || driveIndex >= CDriveInfo::kDriveCount) return FALSE;
  for (size_t i = 0; i < s.Drives.size(); ++i) {
    if (s.Drives[i]->DriveIndex() != driveIndex) continue;
    s.Iteration = i;
    s.Selected = s.Drives[i].get();
    return TRUE;
  }
  return FALSE;
}

// 0 would be A:, which is never listed, so it can stand for "nothing selected".
int WINAPI DriveIndex() { return Selected() ? Selected()->DriveIndex() : 0; }

int WINAPI DrivePath(LPSTR buffer, int length) {
  return Selected() ? CopyText(Selected()->GetDrivePath(), buffer, length) : 0;
}

int WINAPI DriveName(LPSTR buffer, int length) {
  return Selected() ? CopyText(Selected()->VolumeLabel(), buffer, length) : 0;
}

int WINAPI DriveType(int* type) {
  if (type) *type = Selected() ? static_cast<int>(Selected()->DriveType()) : 0;
  return 0;
}

// Asks the system on each call, which also refreshes the total that TotalkBytes returns from
// memory.
DWORD WINAPI FreekBytes() {
  DWORD freeKB = 0;
  if (Selected()) Selected()->QueryFreeSpace(&freeKB);
  return freeKB;
}

DWORD WINAPI TotalkBytes() { return Selected() ? Selected()->TotalKB() : 0; }
BOOL WINAPI IfTested() { return Selected() ? Selected()->Tested() : FALSE; }
DWORD WINAPI ReadSpeed() { return Selected() ? Speeds(*Selected()).Read : 0; }
DWORD WINAPI WriteSpeed() { return Selected() ? Speeds(*Selected()).Write : 0; }
// Minimum and maximum come from a test only; unlike the averages they have no stored values to
// fall back on.
DWORD WINAPI ReadSpeedMin() { return Selected() && Selected()->Tested() ? Selected()->MinimumRead() : 0; }
DWORD WINAPI ReadSpeedMax() { return Selected() && Selected()->Tested() ? Selected()->MaximumRead() : 0; }
DWORD WINAPI WriteSpeedMin() { return Selected() && Selected()->Tested() ? Selected()->MinimumWrite() : 0; }
DWORD WINAPI WriteSpeedMax() { return Selected() && Selected()->Tested() ? Selected()->MaximumWrite() : 0; }

DWORD WINAPI VideoTransferRate(LONG overhead, LONG) {
  if (!Selected() || !DiskTest().SystemSpeed) return 0;
  StoredSpeeds s = Speeds(*Selected());
  // The stream has to fit both directions, so the slower one decides.
  DWORD slower = std::min(s.Write, s.Read);
  // A speed past the signed range is no rate the engine can take.
  if (slower > 0x7FFFFFFFu) slower = 0x7FFFFFFFu;
  return DiskTest().SystemSpeed->TransferRate(static_cast<LONG>(slower), overhead);
}

DWORD WINAPI VideoRecStreamRate() {
  // A write speed of 50000 KB/s gives 45000 KB/s for the stream, or 360000 kbit/s.
  return Selected() ? Speeds(*Selected()).Write * kDiskShareNum / kDiskShareDen * kBitsPerByte : 0;
}

DWORD WINAPI VideoPlayStreamRate() {
  return Selected() ? Speeds(*Selected()).Read * kDiskShareNum / kDiskShareDen * kBitsPerByte : 0;
}

DWORD WINAPI VideoDualPlayStreamRate() {
  if (!Selected()) return 0;
  DWORD share = Speeds(*Selected()).Read * kDiskShareNum / kDiskShareDen;
  if (share < kDualPlayReserve) return 0;  // too slow for two streams at all
  // The rate is for each of the two streams: a read speed of 50000 gives a share of 45000, less
  // 200 is 44800, half is 22400 KB/s, or 179200 kbit/s.
  return (share - kDualPlayReserve) / 2 * kBitsPerByte;
}

DWORD WINAPI MaxRecTime(DWORD videoKBs, DWORD audioKBs) {
  if (!Selected()) return 0;
  // Added in 64 bits so that two large rates cannot wrap to a small sum or to 0.
  ULONGLONG rate = static_cast<ULONGLONG>(videoKBs) + audioKBs;
  if (rate == 0) return 0;
  // KB divided by KB/s gives seconds: 36,000,000 KB free at 9800 + 200 KB/s lasts 3600.
  return static_cast<DWORD>(FreekBytes() / rate);
}

void WINAPI SelectLanguage(DWORD primaryLanguageId) { g_Language.Select(static_cast<WORD>(primaryLanguageId)); }
