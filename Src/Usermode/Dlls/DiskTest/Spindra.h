// The disk test library's 23 flat exports. The target exports them with the standard-call
// decoration (an underscore, the name, '@' and the argument bytes: "_TestDrive@16"); here they
// carry their plain names. Every argument is 32 bits wide; every per-drive export answers 0
// while no drive is selected.
#pragma once

#include "User/WinUser.h"
#include "Win/WinTypes.h"

extern "C" {
BOOL WINAPI SelectFirstDrive();
BOOL WINAPI SelectNextDrive();
BOOL WINAPI SelectDrivefromIndex(int driveIndex);
int WINAPI DriveIndex();
int WINAPI DrivePath(LPSTR buffer, int length);
int WINAPI DriveName(LPSTR buffer, int length);
int WINAPI DriveType(int* type);
DWORD WINAPI FreekBytes();
DWORD WINAPI TotalkBytes();
BOOL WINAPI IfTested();
DWORD WINAPI ReadSpeed();
DWORD WINAPI WriteSpeed();
DWORD WINAPI ReadSpeedMin();
DWORD WINAPI ReadSpeedMax();
DWORD WINAPI WriteSpeedMin();
DWORD WINAPI WriteSpeedMax();
DWORD WINAPI VideoTransferRate(LONG overhead, LONG unused);
DWORD WINAPI VideoRecStreamRate();
DWORD WINAPI VideoPlayStreamRate();
DWORD WINAPI VideoDualPlayStreamRate();
DWORD WINAPI MaxRecTime(DWORD videoKBs, DWORD audioKBs);
DWORD WINAPI TestDrive(LPCSTR fileName, DWORD sizeKB, DWORD blockKB, HWND statusWindow);
void WINAPI SelectLanguage(DWORD primaryLanguageId);
}

// String resources: the progress texts (the language's string base is added to the id).
constexpr UINT IDS_TEST_WRITING = 102;
constexpr UINT IDS_TEST_READING = 103;
