/*
 * Keeps the measured speeds in the registry, one value per drive under separate read and write
 * subkeys. ReadStoredSpeeds tries the current key and then the older one, while StoreSpeeds writes
 * the current key only. Both build the value name with SpeedValueName, so a stored speed is found
 * again whatever the case of the drive letter.
 */
#include "StoredSpeeds.h"

#include <cctype>
#include <cstdio>

#include "SettingsEntry.h"

namespace {

constexpr size_t kKeyPathBytes = 256;

std::string KeyPath(const char* key, const char* subKey) {
  char path[kKeyPathBytes];
  snprintf(path, sizeof path, "%s\\%s", key, subKey);
  return path;
}

struct Found {
  bool userWrite, userRead;
};

// Write speed from the user, overridden by the machine; read speed from the user only.
Found ReadUnder(const char* key, const std::string& valueName, StoredSpeeds* speeds) {
  std::string writePath = KeyPath(key, kWriteSpeedSubKey);
  std::string readPath = KeyPath(key, kReadSpeedSubKey);
  Found found{};
  DWORD value = 0;
  speeds->Write = 0;
  found.userWrite = CSettingsEntry(writePath.c_str(), TRUE, valueName.c_str(), REG_DWORD).Read(&value);
  if (found.userWrite) speeds->Write = value;
  if (CSettingsEntry(writePath.c_str(), FALSE, valueName.c_str(), REG_DWORD).Read(&value)) speeds->Write = value;
  speeds->Read = 0;
  found.userRead = CSettingsEntry(readPath.c_str(), TRUE, valueName.c_str(), REG_DWORD).Read(&value);
  if (found.userRead) speeds->Read = value;
  return found;
}

}  // namespace

std::string SpeedValueName(const std::string& drivePath) {
  std::string name = drivePath;
  // tolower is undefined for negative values other than EOF, which a signed char may hold.
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

StoredSpeeds ReadStoredSpeeds(const std::string& drivePath) {
  std::string valueName = SpeedValueName(drivePath);
  StoredSpeeds speeds;
  Found found = ReadUnder(kSpeedKey, valueName, &speeds);
  // Only user values count as found. The second call starts again from 0 and keeps nothing of the
  // first.
  if (!found.userWrite && !found.userRead) ReadUnder(kOlderSpeedKey, valueName, &speeds);
  return speeds;
}

bool StoreSpeeds(const std::string& drivePath, DWORD averageRead, DWORD averageWrite) {
  std::string valueName = SpeedValueName(drivePath);
  std::string readPath = KeyPath(kSpeedKey, kReadSpeedSubKey);
  std::string writePath = KeyPath(kSpeedKey, kWriteSpeedSubKey);
  bool ok = RegWrite(HKEY_CURRENT_USER, readPath.c_str(), valueName.c_str(), &averageRead, REG_DWORD, nullptr);
  // RegWrite stands before && so that the write speed is still tried after the read speed failed.
  ok = RegWrite(HKEY_CURRENT_USER, writePath.c_str(), valueName.c_str(), &averageWrite, REG_DWORD, nullptr) && ok;
  return ok;
}
