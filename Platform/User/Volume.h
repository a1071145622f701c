// Volumes of the emulated machine: the drive letters that the file stand-in (User/FileApi.h)
// maps onto host directories, with their type and the facts of the host file system they are on
// (file-system name from the host's mount table, label, serial number, name length).
#pragma once

#include <string>

#include "Win/WinTypes.h"

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

// A mapped letter whose host directory exists is a fixed drive; every other root is
// DRIVE_NO_ROOT_DIR. The root is "X:\" ("X:" and NULL, the current drive C:, are taken too).
UINT GetDriveTypeA(LPCSTR rootPathName);
// The root must be "X:\" (ERROR_INVALID_NAME otherwise); ERROR_PATH_NOT_FOUND for an unmapped
// letter; ERROR_BAD_LENGTH when a name does not fit its buffer with its terminating zero.
BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
// Bit 0 = A: ... bit 25 = Z: for every drive that has a root directory.
DWORD GetLogicalDrives();
#define GetDriveType GetDriveTypeA
#define GetVolumeInformation GetVolumeInformationA

namespace UserVolumes {

// Test overrides of one drive's facts (they win over the host's); Reset drops them all.
void SetDriveType(char letter, UINT type);
void SetVolumeLabel(char letter, const std::string& label);
void SetFileSystemName(char letter, const std::string& name);
void Reset();

}  // namespace UserVolumes
