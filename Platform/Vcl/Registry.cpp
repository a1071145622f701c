/*
 * Keeps one open registry key and resolves key names against it or against RootKey. Callers open a
 * key first; the value methods then work on that key until CloseKey or the next successful
 * OpenKey. Reads ask for type and size before fetching data, except ReadInteger, which fetches
 * straight into four bytes.
 */
#include "Vcl/Registry.h"

namespace {
// A registry key name has at most 255 characters, which leaves room for the terminator.
constexpr DWORD kMaxKeyNameChars = 256;
}  // namespace

// With "\\A\\B" the result is RootKey and "A\\B"; with "B" it is the current key and "B", or
// RootKey when no key is open.
HKEY TRegistry::BaseFor(const AnsiString& key, AnsiString* rest) const {
  const bool fromRoot = !key.empty() && key[0] == '\\';
  *rest = fromRoot ? key.substr(1) : key;
  return (fromRoot || !current_) ? RootKey : current_;
}

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate) {
  AnsiString rest;
  HKEY base = BaseFor(key, &rest);
  HKEY opened = nullptr;
  LSTATUS status = canCreate ? RegCreateKeyExA(base, rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                               nullptr, &opened, nullptr)
                             : RegOpenKeyExA(base, rest.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (status != ERROR_SUCCESS) return false;
  // The old key is closed only now because `base` may be that very key, and because a failed open
  // must leave the current key as it was.
  CloseKey();
  current_ = opened;
  return true;
}

void TRegistry::CloseKey() {
  if (!current_) return;
  RegCloseKey(current_);
  current_ = nullptr;
}

bool TRegistry::KeyExists(const AnsiString& key) {
  AnsiString rest;
  HKEY opened = nullptr;
  if (RegOpenKeyExA(BaseFor(key, &rest), rest.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

bool TRegistry::DeleteTree(HKEY parent, const AnsiString& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  // The names are collected before anything is deleted: removing a subkey during the enumeration
  // would shift the indexes and skip others.
  std::vector<AnsiString> children;
  char name[kMaxKeyNameChars];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, kMaxKeyNameChars) == ERROR_SUCCESS; ++i) children.push_back(name);
  // Children go first because RegDeleteKeyA refuses a key that still has subkeys. A child that
  // can't be deleted therefore shows up as a failure of the last call.
  for (const AnsiString& child : children) DeleteTree(key, child);
  RegCloseKey(key);
  return RegDeleteKeyA(parent, subKey.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const AnsiString& key) {
  AnsiString rest;
  HKEY base = BaseFor(key, &rest);
  return DeleteTree(base, rest);
}

bool TRegistry::DataInfo(const AnsiString& name, DWORD* type, DWORD* size) {
  if (!current_) return false;
  *size = 0;
  // With no data buffer the call reports only type and length, so nothing is copied here.
  return RegQueryValueExA(current_, name.c_str(), nullptr, type, nullptr, size) == ERROR_SUCCESS;
}

void TRegistry::ReadError(const AnsiString& name) { throw ERegistryException("Invalid data type for '" + name + "'"); }

bool TRegistry::ValueExists(const AnsiString& name) {
  DWORD type = 0, size = 0;
  return DataInfo(name, &type, &size);
}

int TRegistry::GetDataSize(const AnsiString& name) {
  DWORD type = 0, size = 0;
  return DataInfo(name, &type, &size) ? static_cast<int>(size) : -1;
}

AnsiString TRegistry::ReadString(const AnsiString& name) {
  DWORD type = 0, size = 0;
  if (!DataInfo(name, &type, &size)) return AnsiString();
  if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(name);
  // Stored strings need not end in a null, so one extra zero byte ends the text in any case.
  std::vector<char> text(size + 1, '\0');
  if (RegQueryValueExA(current_, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) !=
      ERROR_SUCCESS)
    throw ERegistryException("Failed to get data for '" + name + "'");
  return AnsiString(text.data());
}

// Unlike ReadString and ReadBinaryData, a missing value raises here, since every int is a possible
// answer. A value longer than four bytes fails in the query itself.
int TRegistry::ReadInteger(const AnsiString& name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (!current_ ||
      RegQueryValueExA(current_, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
    throw ERegistryException("Failed to get data for '" + name + "'");
  if (type != REG_DWORD) ReadError(name);
  return static_cast<int>(value);
}

int TRegistry::ReadBinaryData(const AnsiString& name, void* buffer, int bufferSize) {
  DWORD type = 0, size = 0;
  if (!DataInfo(name, &type, &size)) return 0;
  // The length is checked before the data is fetched, so a value that is too long raises and
  // leaves the caller's buffer untouched.
  if ((type != REG_BINARY && type != REG_NONE) || size > static_cast<DWORD>(bufferSize)) ReadError(name);
  if (RegQueryValueExA(current_, name.c_str(), nullptr, &type, static_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS)
    throw ERegistryException("Failed to get data for '" + name + "'");
  return static_cast<int>(size);
}

void TRegistry::WriteBinaryData(const AnsiString& name, const void* buffer, int bufferSize) {
  if (!current_ || RegSetValueExA(current_, name.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(buffer),
                                  static_cast<DWORD>(bufferSize)) != ERROR_SUCCESS)
    throw ERegistryException("Failed to set data for '" + name + "'");
}
