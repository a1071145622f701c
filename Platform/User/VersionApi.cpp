/*
 * Answers version queries from one process-wide record that can be changed at run time. The record
 * starts with the defaults; SetVersion overwrites its fields, ResetVersion restores them and
 * GetVersionExA copies them out, all under one mutex.
 */
#include "User/VersionApi.h"

#include <cstring>
#include <mutex>

#include "User/WinBase.h"

namespace {

struct VersionState {
  std::mutex lock;
  OSVERSIONINFOA info;
};

OSVERSIONINFOA DefaultVersion() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = 5;
  v.dwMinorVersion = 1;
  v.dwBuildNumber = 2600;
  v.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(v.szCSDVersion, "Service Pack 2");
  return v;
}

VersionState& State() {
  static VersionState s{{}, DefaultVersion()};
  return s;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // The assignment below also overwrites the size field, so the caller's value is saved and put
  // back. A larger size is accepted, but only the OSVERSIONINFOA part is filled.
  DWORD size = info->dwOSVersionInfoSize;
  *info = s.info;
  info->dwOSVersionInfoSize = size;
  return TRUE;
}

namespace UserVersion {

void SetVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId, const char* csdVersion) {
  VersionState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.info.dwMajorVersion = major;
  s.info.dwMinorVersion = minor;
  s.info.dwBuildNumber = build;
  s.info.dwPlatformId = platformId;
  // strncpy adds no terminator when the text fills the count, so the last byte is set separately.
  std::strncpy(s.info.szCSDVersion, csdVersion ? csdVersion : "", sizeof s.info.szCSDVersion - 1);
  s.info.szCSDVersion[sizeof s.info.szCSDVersion - 1] = '\0';
}

void ResetVersion() {
  VersionState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.info = DefaultVersion();
}

}  // namespace UserVersion
