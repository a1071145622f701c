/*
 * Writes, deletes and looks up codec entries in the registry. The three operations build the value
 * name through CodecValueName, so what InstallCodec writes is what the others find. Each opens the
 * key for one call and closes it before returning.
 */
#include "Vfw/InstalledCodecs.h"

#include "User/FileApi.h"
#include "User/Registry.h"

namespace Machine::Vfw {

namespace {

void AppendFourcc(std::string& text, DWORD fourcc) {
  // Lowest byte first, the order in which MAKEFOURCC packs its characters.
  for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((fourcc >> shift) & 0xFF);
}

}  // namespace

std::string CodecValueName(DWORD fccType, DWORD fccHandler) {
  std::string name;
  AppendFourcc(name, fccType);
  name += '.';
  AppendFourcc(name, fccHandler);
  return name;
}

bool InstallCodec(DWORD fccType, DWORD fccHandler, const std::string& moduleName) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kDrivers32Key, &key) != ERROR_SUCCESS) return false;
  // A REG_SZ size counts the terminating null, hence the + 1.
  LSTATUS status = RegSetValueExA(key, CodecValueName(fccType, fccHandler).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(moduleName.c_str()),
                                  static_cast<DWORD>(moduleName.size() + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void RemoveCodec(DWORD fccType, DWORD fccHandler) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDrivers32Key, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, CodecValueName(fccType, fccHandler).c_str());
  RegCloseKey(key);
}

std::string InstalledCodecModule(DWORD fccType, DWORD fccHandler) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDrivers32Key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char module[MAX_PATH] = {};
  DWORD type = 0;
  // One byte of the zeroed buffer is held back, so a value stored without its null still ends. A
  // longer value fails the query and reads as not installed.
  DWORD size = sizeof(module) - 1;
  LSTATUS status = RegQueryValueExA(key, CodecValueName(fccType, fccHandler).c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(module), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return module;
}

}  // namespace Machine::Vfw
