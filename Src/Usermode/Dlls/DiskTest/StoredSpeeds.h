// The per-drive speeds kept in the registry between runs, in KB/s, under a value named by the
// drive letter in lower case and a colon.
#pragma once

#include <string>

#include "Win/WinTypes.h"

constexpr const char* kSpeedKey = "SOFTWARE\\Corvane Systems\\QuilloVIDEO EXPERT";
constexpr const char* kOlderSpeedKey = "Software\\Quillo Computer Products\\QuilloVIDEO EXPERT";
constexpr const char* kReadSpeedSubKey = "ReadSpeed";
constexpr const char* kWriteSpeedSubKey = "WriteSpeed";

struct StoredSpeeds {
  DWORD Write = 0;
  DWORD Read = 0;
};

// "c:" for a drive path "C:".
std::string SpeedValueName(const std::string& drivePath);
// Missing values read as 0.
StoredSpeeds ReadStoredSpeeds(const std::string& drivePath);
// Into HKEY_CURRENT_USER; false when a value could not be written.
bool StoreSpeeds(const std::string& drivePath, DWORD averageRead, DWORD averageWrite);
