/*
 * Answers the drive and volume queries from the host's file system. Each query reduces its root to
 * an upper-case letter, which HostRoot turns into a host directory; stat, statvfs, the mount table
 * and the by-label links then supply the facts. Overrides set through UserVolumes sit in one
 * mutex-guarded set of maps keyed by that letter and win over the host's answers. GetLogicalDrives
 * is built on GetDriveTypeA, so a type override changes its mask too.
 */
#include "User/Volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdlib.h>

#include "User/FileApi.h"
#include "User/WinBase.h"

namespace {

struct Overrides {
  std::mutex lock;
  std::map<char, UINT> types;
  std::map<char, std::string> labels;
  std::map<char, std::string> fileSystems;
};

Overrides& O() {
  // Created on first use and never deleted, so it stays valid even for calls made while static
  // objects are being destroyed.
  static Overrides* o = new Overrides;
  return *o;
}

// "X:", "X:\" or "X:/" (NULL: the current drive, C:); 0 for anything else.
char RootLetter(LPCSTR root, bool needSlash) {
  if (!root) return 'C';
  if (!isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return 0;
  bool slash = root[2] == '\\' || root[2] == '/';
  // The tests run left to right and stop at the terminator, so a short string is not read past its
  // end. "C:" passes only without needSlash, and "C:\x" is refused in both modes.
  if (slash ? root[3] != '\0' : (root[2] != '\0' || needSlash)) return 0;
  return static_cast<char>(toupper(static_cast<unsigned char>(root[0])));
}

std::string HostRoot(char letter) {
  char path[4] = {letter, ':', '\\', '\0'};
  return UserFiles::HostPath(path);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns a copy, so the result stays valid after the caller drops the lock.
template <class T>
std::optional<T> Find(const std::map<char, T>& m, char letter) {
  auto it = m.find(letter);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// The file-system type of the mount that holds the path (the longest matching mount point).
std::string MountType(const std::string& hostPath) {
  char resolved[PATH_MAX];
  // Mount points are absolute paths, so symbolic links must be resolved before the prefixes can be
  // compared.
  if (!realpath(hostPath.c_str(), resolved)) return "";
  std::string path = resolved;
  FILE* mounts = fopen("/proc/self/mounts", "r");
  if (!mounts) return "";
  std::string best, bestType;
  char device[512], point[PATH_MAX], type[64];
  while (fscanf(mounts, "%511s %4095s %63s %*[^\n]", device, point, type) == 3) {
    std::string p = point;
    // The character after the prefix must be a slash: mount "/mnt" covers "/mnt/c" but not
    // "/mnt2/c". The root mount covers everything and needs its own test, because its slash is
    // already part of the prefix.
    bool covers = path == p || p == "/" || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/');
    // On equal length the later entry wins, since a later mount on the same point hides the
    // earlier one.
    if (covers && p.size() >= best.size()) {
      best = p;
      bestType = type;
    }
  }
  fclose(mounts);
  return bestType;
}

std::string WindowsStyleName(const std::string& mountType) {
  if (mountType == "vfat") return "FAT32";
  if (mountType == "msdos") return "FAT";
  if (mountType == "exfat") return "exFAT";
  if (mountType.empty()) return "UNKNOWN";
  std::string upper = mountType;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

// The label of the block device the path lives on, from the host's by-label links.
std::string DeviceLabel(dev_t device) {
  DIR* dir = opendir("/dev/disk/by-label");
  if (!dir) return "";
  std::string label;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    std::string link = std::string("/dev/disk/by-label/") + e->d_name;
    // stat follows the link to the device node, whose st_rdev is the device it stands for; that is
    // what a file's st_dev holds.
    if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
      label = e->d_name;
      break;
    }
  }
  closedir(dir);
  return label;
}

bool CopyName(const std::string& name, LPSTR buffer, DWORD size) {
  if (!buffer) return true;
  // The terminator counts: "FAT32" needs a size of at least 6. Nothing is written when the name
  // does not fit.
  if (name.size() + 1 > size) return false;
  memcpy(buffer, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

UINT GetDriveTypeA(LPCSTR rootPathName) {
  char letter = RootLetter(rootPathName, false);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  {
    Overrides& o = O();
    std::lock_guard<std::mutex> hold(o.lock);
    // An override answers before the host is asked, so a letter without a directory can still have
    // a type.
    if (auto type = Find(o.types, letter)) return *type;
  }
  return IsDirectory(HostRoot(letter)) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
  char letter = rootPathName ? RootLetter(rootPathName, true) : 'C';
  if (!letter) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  std::string host = HostRoot(letter);
  struct stat st;
  struct statvfs vfs;
  // The directory must exist even for a letter with overrides; a type override alone does not make
  // this call succeed.
  if (!IsDirectory(host) || stat(host.c_str(), &st) != 0 || statvfs(host.c_str(), &vfs) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string label, fileSystem;
  {
    Overrides& o = O();
    std::lock_guard<std::mutex> hold(o.lock);
    label = Find(o.labels, letter).value_or(DeviceLabel(st.st_dev));
    fileSystem = Find(o.fileSystems, letter).value_or(WindowsStyleName(MountType(host)));
  }
  // The label is copied first, so it may already be in the caller's buffer when the file-system
  // name fails to fit. The numeric outputs are still untouched then.
  if (!CopyName(label, volumeNameBuffer, volumeNameSize) || !CopyName(fileSystem, fileSystemNameBuffer, fileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (volumeSerialNumber) {
    // The file-system id where the host gives one, else the device number.
    ULONGLONG fsid = vfs.f_fsid;
    // Folds both halves into 32 bits: 0x0000000100000003 gives 3 ^ 1 = 2. Equal halves cancel to
    // 0, which also selects the device number.
    DWORD serial = static_cast<DWORD>(fsid ^ (fsid >> 32));
    *volumeSerialNumber = serial ? serial : static_cast<DWORD>(st.st_dev);
  }
  if (maximumComponentLength) *maximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
  if (fileSystemFlags) {
    // Matches FAT, FAT32 and exFAT as WindowsStyleName spells them. An overriding name is tested
    // the same way, so it changes the flags as well.
    bool fat = fileSystem.find("FAT") != std::string::npos;
    *fileSystemFlags = fat ? (FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK)
                           : (FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK);
  }
  return TRUE;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char root[4] = {letter, ':', '\\', '\0'};
    // C: alone gives 1 << 2 = 4. Overriding a type with DRIVE_NO_ROOT_DIR removes that letter from
    // the mask.
    if (GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR) mask |= 1u << (letter - 'A');
  }
  return mask;
}

namespace UserVolumes {

void SetDriveType(char letter, UINT type) {
  Overrides& o = O();
  std::lock_guard<std::mutex> hold(o.lock);
  // The key is upper-cased because RootLetter yields upper case; a lower-case key would never be
  // found.
  o.types[static_cast<char>(toupper(static_cast<unsigned char>(letter)))] = type;
}

void SetVolumeLabel(char letter, const std::string& label) {
  Overrides& o = O();
  std::lock_guard<std::mutex> hold(o.lock);
  o.labels[static_cast<char>(toupper(static_cast<unsigned char>(letter)))] = label;
}

void SetFileSystemName(char letter, const std::string& name) {
  Overrides& o = O();
  std::lock_guard<std::mutex> hold(o.lock);
  o.fileSystems[static_cast<char>(toupper(static_cast<unsigned char>(letter)))] = name;
}

void Reset() {
  Overrides& o = O();
  std::lock_guard<std::mutex> hold(o.lock);
  o.types.clear();
  o.labels.clear();
  o.fileSystems.clear();
}

}  // namespace UserVolumes
