// The kernel32 file subset of the emulated machine: files, directories, disk space and temp
// path. Paths take '\' or '/' as separators; "X:" drive letters are mapped onto host
// directories by a small table (C: is a private temp directory unless a test maps it);
// a path without a drive letter is a host path. Files are handles of the machine's handle
// table and are closed by CloseHandle.
//
// FILE_FLAG_NO_BUFFERING opens with O_DIRECT where the host file system allows it, and the
// target's rules are checked here whatever the host does: every transfer's file offset, length
// and buffer address must be multiples of the sector size (512), else ERROR_INVALID_PARAMETER.
#pragma once

#include <functional>
#include <string>

#include "User/MemoryApi.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"
#include "Win/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define MAX_PATH 260

#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif

// Synchronous handles only: the offset fields position a transfer, the event is not used.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED *LPOVERLAPPED, *POVERLAPPED;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL FlushFileBuffers(HANDLE file);

BOOL DeleteFileA(LPCSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryA(LPCSTR pathName);

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
// "C:\Temp\" below the mapped C: drive (created on first use); returns the length written.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);

#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define GetFileAttributes GetFileAttributesA
#define CopyFile CopyFileA
#define MoveFile MoveFileA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define GetDiskFreeSpace GetDiskFreeSpaceA
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExA
#define GetTempPath GetTempPathA

// Test controls of the file stand-in.
namespace UserFiles {

// Sector size of unbuffered transfers.
constexpr DWORD kSectorSize = 512;

// Maps a drive letter ('C') onto a host directory; an empty directory removes the mapping.
void MapDrive(char letter, const std::string& hostDirectory);
// Back to the default table (C: only, a private temp directory).
void ResetDriveMappings();
// The host path a machine path resolves to ("" when its drive is not mapped).
std::string HostPath(LPCSTR machinePath);

// One platform transfer, as a spy sees it.
struct IoRecord {
  enum Kind { Read, Write } kind;
  std::string hostPath;
  ULONGLONG offset;
  DWORD requested;
  DWORD transferred;
  bool unbuffered;
};
using IoSpy = std::function<void(const IoRecord&)>;
// Called after every ReadFile/WriteFile on a disk file (empty function: none).
void SetIoSpy(IoSpy spy);

// Fault switches. A count of -1 means every later call; counts go down as faults fire.
// The next `count` CreateFile calls on disk files fail with `error`.
void FailCreates(int count, DWORD error = ERROR_ACCESS_DENIED);
// The next `count` writes transfer at most `limit` bytes and report success (0 = zero writes).
void ShortWrites(int count, DWORD limit);
// After `bytes` more bytes have been written or allocated, writes and extensions fail with
// ERROR_DISK_FULL (writing what still fits); the free space queries report what is left.
void DiskFullAfter(ULONGLONG bytes);
// The next `count` reads fail with `error` and transfer nothing.
void FailReads(int count, DWORD error = ERROR_READ_FAULT);
// Clears every fault switch and the spy.
void ResetFaults();

}  // namespace UserFiles
