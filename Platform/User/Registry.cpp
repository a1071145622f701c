/*
 * Answers the Win32 registry calls from RegistryStore, which holds the keys and values. An opened
 * handle points to a heap object with a KeyRef and is valid while its address is in g_open;
 * predefined keys are fixed numbers, resolved by path on each use. The A and W calls turn their
 * names into UTF-16 and meet in shared helpers, which resolve the handle, call the store and
 * translate its status into a Win32 error. String data is converted only for A callers. The lock
 * covers the handle set, not the store calls.
 */
#include "User/Registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "Win/Strings.h"

// What an opened handle points to: made by NewHandle and freed by RegCloseKey.
struct HKEY__ {
  RegistryStore::KeyRef key;
};

namespace {

using RegistryStore::KeyRef;
using RegistryStore::Value;

// Guards g_open and the reading of a handle's KeyRef. RegCloseKey needs it to remove a handle, so
// none is deleted between the check and the copy in Resolve.
std::mutex g_lock;
std::set<HKEY> g_open;

// The four values 0x80000000 to 0x80000003 are numbers, not addresses, so they must be sorted out
// before a handle is read through or deleted.
bool IsPredefined(HKEY key) {
  auto v = reinterpret_cast<ULONG_PTR>(key);
  return v >= 0x80000000u && v <= 0x80000003u;
}

const char16_t* PredefinedPath(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return RegistryStore::kClassesPath;
  if (key == HKEY_CURRENT_USER) return RegistryStore::kCurrentUserPath;
  if (key == HKEY_LOCAL_MACHINE) return RegistryStore::kMachinePath;
  // Reached only for the fourth value, since Resolve has checked IsPredefined first.
  return RegistryStore::kUserPath;
}

LSTATUS FromStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return ERROR_SUCCESS;
    // A missing key, path or value all become ERROR_FILE_NOT_FOUND; RegQueryValueA relies on this
    // to notice a missing default value.
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID:
      return ERROR_INVALID_NAME;
    case STATUS_KEY_DELETED:
      return ERROR_KEY_DELETED;
    case STATUS_CANNOT_DELETE:
      return ERROR_ACCESS_DENIED;
    case STATUS_NO_MORE_ENTRIES:
      return ERROR_NO_MORE_ITEMS;
    // A store status without a case above reaches callers only as this general error.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Turns a handle into a KeyRef. A null, closed or unknown handle gives ERROR_INVALID_HANDLE
// without being read. The copy lets the caller go on without the lock.
LSTATUS Resolve(HKEY key, KeyRef* out) {
  if (IsPredefined(key)) return FromStatus(RegistryStore::OpenKey(nullptr, PredefinedPath(key), out));
  std::lock_guard<std::mutex> hold(g_lock);
  if (!key || !g_open.count(key)) return ERROR_INVALID_HANDLE;
  *out = key->key;
  return ERROR_SUCCESS;
}

// The handle belongs to whoever receives it and must go back through RegCloseKey.
HKEY NewHandle(const KeyRef& key) {
  HKEY h = new HKEY__{key};
  std::lock_guard<std::mutex> hold(g_lock);
  g_open.insert(h);
  return h;
}

// A subkey path relative to its key: never absolute (that would leave the key's tree), one
// trailing separator tolerated.
bool RelativePath(const std::u16string& subKey, std::u16string* path) {
  // "Software\App\" becomes "Software\App", while "\Software" and a lone "\" are refused. An empty
  // path passes, and DeleteKey has to check for it itself.
  if (!subKey.empty() && subKey[0] == u'\\') return false;
  *path = subKey;
  if (!path->empty() && path->back() == u'\\') path->pop_back();
  return true;
}

// Null becomes the empty name, which is the name RegSetValueA and RegQueryValueA use for a key's
// default value.
std::u16string Wide(LPCSTR text) { return text ? WinStrings::Widen(text) : std::u16string(); }
std::u16string Wide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The types whose data is text. Data of other types passes between A and W callers byte for byte.
bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The data as an A or W caller sees it.
std::vector<BYTE> Presented(const Value& v, bool ansi) {
  if (!ansi || !IsString(v.type)) return v.data;
  // The division drops an odd last byte: 7 stored bytes give 3 characters.
  std::u16string wide(v.data.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), v.data.data(), wide.size() * sizeof(char16_t));
  std::string narrow = WinStrings::Narrow(wide);
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

// The reverse of Presented: text from an A caller is widened before it is stored, while W text and
// other data are taken as they are.
std::vector<BYTE> Stored(DWORD type, const BYTE* data, DWORD bytes, bool ansi) {
  if (!data) return {};
  if (!ansi || !IsString(type)) return std::vector<BYTE>(data, data + bytes);
  // The byte count goes along because REG_MULTI_SZ data has nulls between its strings.
  std::u16string wide = WinStrings::Widen(reinterpret_cast<const char*>(data), bytes);
  // The store counts bytes, not characters: 4 UTF-16 units make 8 bytes.
  std::vector<BYTE> out(wide.size() * sizeof(char16_t));
  std::memcpy(out.data(), wide.data(), out.size());
  return out;
}

// Copies presented data out under the size rules of the query routines.
LSTATUS AnswerData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataBytes) {
  // With neither a size nor a buffer the call only tells that the value exists; a buffer of
  // unknown size is refused.
  if (!dataBytes) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  // The caller's room must be read before the needed size overwrites it. For a 10-byte value and
  // room for 4, the caller gets ERROR_MORE_DATA and the size 10, and the buffer is untouched. A
  // null buffer gets the size with ERROR_SUCCESS.
  DWORD room = *dataBytes;
  *dataBytes = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

// Copies a key or value name out with its null. The room must include the null but the answered
// length does not: "Run" needs `chars` to be at least 4 and sets it to 3. Unlike AnswerData, a
// short buffer leaves the count unchanged, so the caller does not learn the needed size.
template <typename Char>
LSTATUS AnswerName(const std::u16string& name, Char* out, LPDWORD chars) {
  if (!out || !chars) return ERROR_INVALID_PARAMETER;
  // One-byte characters mean an A caller. The room is checked after narrowing, as the narrow text
  // can differ in length from the UTF-16 name.
  if constexpr (sizeof(Char) == 1) {
    std::string narrow = WinStrings::Narrow(name);
    if (narrow.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    *chars = static_cast<DWORD>(narrow.size());
  } else {
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    *chars = static_cast<DWORD>(name.size());
  }
  return ERROR_SUCCESS;
}

// Resolves the base handle before it looks at the path, so a bad handle is reported ahead of a bad
// path. The result is written only on success.
LSTATUS Open(HKEY key, const std::u16string& subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyRef base, opened;
  std::u16string path;
  LSTATUS rc = Resolve(key, &base);
  if (rc != ERROR_SUCCESS) return rc;
  if (!RelativePath(subKey, &path)) return ERROR_BAD_PATHNAME;
  rc = FromStatus(RegistryStore::OpenKey(base, path, &opened));
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(opened);
  return ERROR_SUCCESS;
}

// Works like Open but makes the key when it is not there; `disposition` may be null when the
// caller does not care which of the two happened.
LSTATUS Create(HKEY key, const std::u16string& subKey, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyRef base, made;
  std::u16string path;
  LSTATUS rc = Resolve(key, &base);
  if (rc != ERROR_SUCCESS) return rc;
  if (!RelativePath(subKey, &path)) return ERROR_BAD_PATHNAME;
  bool created = false;
  rc = FromStatus(RegistryStore::CreateKey(base, path, true, &made, &created));
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(made);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY key, const std::u16string& name, LPDWORD type, LPBYTE data, LPDWORD dataBytes, bool ansi) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  Value v;
  rc = FromStatus(RegistryStore::QueryValue(k, name, &v));
  if (rc != ERROR_SUCCESS) return rc;
  // Set before the size check, so the caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = v.type;
  return AnswerData(Presented(v, ansi), data, dataBytes);
}

LSTATUS SetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD dataBytes, bool ansi) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // Null data is accepted only with length 0, which stores an empty value.
  if (!data && dataBytes) return ERROR_NOACCESS;
  std::vector<BYTE> stored = Stored(type, data, dataBytes, ansi);
  return FromStatus(RegistryStore::SetValue(k, name, type, stored.data(), stored.size()));
}

LSTATUS DeleteValue(HKEY key, const std::u16string& name) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  return FromStatus(RegistryStore::DeleteValue(k, name));
}

LSTATUS DeleteKey(HKEY key, const std::u16string& subKey) {
  KeyRef base, victim;
  std::u16string path;
  LSTATUS rc = Resolve(key, &base);
  if (rc != ERROR_SUCCESS) return rc;
  if (!RelativePath(subKey, &path)) return ERROR_BAD_PATHNAME;
  // An empty path names no subkey; it is refused here so that the base key itself never goes to
  // the store for deletion.
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  // The subkey is opened first, so a missing one gives ERROR_FILE_NOT_FOUND before any deletion is
  // tried.
  rc = FromStatus(RegistryStore::OpenKey(base, path, &victim));
  if (rc != ERROR_SUCCESS) return rc;
  return FromStatus(RegistryStore::DeleteKey(victim));
}

// Callers count the index up from 0 until ERROR_NO_MORE_ITEMS. Only the name depends on Char, so
// the A and W calls share this body.
template <typename Char>
LSTATUS EnumKey(HKEY key, DWORD index, Char* name, LPDWORD nameChars, PFILETIME lastWriteTime) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string found;
  rc = FromStatus(RegistryStore::EnumerateKey(k, index, &found));
  if (rc != ERROR_SUCCESS) return rc;
  // No write time is fetched from the store, so zero is reported.
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return AnswerName(found, name, nameChars);
}

template <typename Char>
LSTATUS EnumValue(HKEY key, DWORD index, Char* name, LPDWORD nameChars, LPDWORD type, LPBYTE data,
                  LPDWORD dataBytes) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  Value v;
  rc = FromStatus(RegistryStore::EnumerateValue(k, index, &v));
  if (rc != ERROR_SUCCESS) return rc;
  // The name goes first: if it does not fit, neither the type nor the data is touched. If the data
  // does not fit, the name and type have already been written.
  rc = AnswerName(v.name, name, nameChars);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = v.type;
  return AnswerData(Presented(v, sizeof(Char) == 1), data, dataBytes);
}

}  // namespace

// With an empty subkey no new handle is made. The result is the caller's own handle, so the two
// share a single RegCloseKey. A null `result` goes on to Open, which refuses it.
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result && (!subKey || !*subKey)) {
    KeyRef k;
    LSTATUS rc = Resolve(key, &k);
    if (rc == ERROR_SUCCESS) *result = key;  // the same handle, as the target answers
    return rc;
  }
  return Open(key, Wide(subKey), result);
}

// The unnamed parameters of this and the following calls have no effect.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) { return Open(key, Wide(subKey), result); }
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  return Open(key, Wide(subKey), result);
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return Create(key, Wide(subKey), result, nullptr); }
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition) {
  return Create(key, Wide(subKey), result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition) {
  return Create(key, Wide(subKey), result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  // Closing a predefined key succeeds and does nothing, as there is no object behind it.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // A handle that is not in the set is refused and never reaches the delete below.
    if (!key || !g_open.erase(key)) return ERROR_INVALID_HANDLE;
  }
  // Out of the set by now, so Resolve can no longer hand out its key.
  delete key;
  return ERROR_SUCCESS;
}

// Only checks the handle; nothing is written out.
LSTATUS RegFlushKey(HKEY key) {
  KeyRef k;
  return Resolve(key, &k);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  return QueryValue(key, Wide(valueName), type, data, dataBytes, true);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  return QueryValue(key, Wide(valueName), type, data, dataBytes, false);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  return SetValue(key, Wide(valueName), type, data, dataBytes, true);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  return SetValue(key, Wide(valueName), type, data, dataBytes, false);
}

// Sets the default value of the key, or of a subkey that is created when missing. The length
// parameter is ignored: the text's own length plus its null is stored.
LSTATUS RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  HKEY target = key;
  if (subKey && *subKey) {
    LSTATUS rc = Create(key, Wide(subKey), &target, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
  }
  LSTATUS rc = SetValue(target, u"", REG_SZ, reinterpret_cast<const BYTE*>(data),
                        static_cast<DWORD>(std::strlen(data) + 1), true);
  // Closes only the handle opened here for the subkey; the caller's own handle stays open.
  if (target != key) RegCloseKey(target);
  return rc;
}

LSTATUS RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataBytes) {
  HKEY target = key;
  if (subKey && *subKey) {
    LSTATUS rc = Open(key, Wide(subKey), &target);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // The caller's size is a signed LONG, so the query works on a DWORD copy that is written back at
  // the end.
  DWORD room = dataBytes ? static_cast<DWORD>(*dataBytes) : 0;
  DWORD type = 0;
  LSTATUS rc = QueryValue(target, u"", &type, reinterpret_cast<LPBYTE>(data), dataBytes ? &room : nullptr, true);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // No default value: an empty string.
    static const BYTE kEmpty[1] = {0};
    // The single null byte follows the usual size rules: a buffer with room 0 gets ERROR_MORE_DATA
    // and the size 1.
    room = dataBytes ? static_cast<DWORD>(*dataBytes) : 0;
    rc = AnswerData(std::vector<BYTE>(kEmpty, kEmpty + 1), reinterpret_cast<LPBYTE>(data), dataBytes ? &room : nullptr);
  }
  // Written back on failure too, since ERROR_MORE_DATA has to tell the needed size.
  if (dataBytes) *dataBytes = static_cast<LONG>(room);
  if (target != key) RegCloseKey(target);
  return rc;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) { return DeleteValue(key, Wide(valueName)); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) { return DeleteValue(key, Wide(valueName)); }
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKey(key, Wide(subKey)); }
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, Wide(subKey)); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                      LPDWORD classChars, PFILETIME lastWriteTime) {
  // Keys have no class here: the answer is an empty string, written only when there is room for
  // its null, with length 0.
  if (keyClass && classChars && *classChars) *keyClass = 0;
  if (classChars) *classChars = 0;
  return EnumKey(key, index, name, nameChars, lastWriteTime);
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                      LPDWORD classChars, PFILETIME lastWriteTime) {
  if (keyClass && classChars && *classChars) *keyClass = 0;
  if (classChars) *classChars = 0;
  return EnumKey(key, index, name, nameChars, lastWriteTime);
}
// The room comes by value, so the length of the name is not passed back to the caller.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars) {
  return EnumKey(key, index, name, &nameChars, nullptr);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataBytes) {
  return EnumValue(key, index, valueName, valueNameChars, type, data, dataBytes);
}
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataBytes) {
  return EnumValue(key, index, valueName, valueNameChars, type, data, dataBytes);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                         LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime) {
  KeyRef k;
  LSTATUS rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryStore::KeyInfo info;
  rc = FromStatus(RegistryStore::QueryKeyInfo(k, &info));
  if (rc != ERROR_SUCCESS) return rc;
  // Sizes as an A caller sees them (names and string data in the ANSI code page).
  DWORD longestKey = 0, longestName = 0, largestData = 0;
  std::u16string child;
  // Measured by walking the subkeys, because the length that counts is the narrowed one. Nulls are
  // left out: "Run" and "Policies" give 8, and a caller needs room for 9.
  for (DWORD i = 0; RegistryStore::EnumerateKey(k, i, &child) == STATUS_SUCCESS; ++i)
    longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(WinStrings::Narrow(child).size()));
  Value v;
  for (DWORD i = 0; RegistryStore::EnumerateValue(k, i, &v) == STATUS_SUCCESS; ++i) {
    longestName = std::max<DWORD>(longestName, static_cast<DWORD>(WinStrings::Narrow(v.name).size()));
    // Data sizes are also taken after narrowing, so they match what RegEnumValueA will hand out; a
    // null stored with the text is part of them.
    largestData = std::max<DWORD>(largestData, static_cast<DWORD>(Presented(v, true).size()));
  }
  if (keyClass && classChars && *classChars) *keyClass = 0;
  if (classChars) *classChars = 0;
  if (subKeys) *subKeys = info.subKeys;
  if (maxSubKeyChars) *maxSubKeyChars = longestKey;
  if (maxClassChars) *maxClassChars = 0;
  if (values) *values = info.values;
  if (maxValueNameChars) *maxValueNameChars = longestName;
  if (maxValueBytes) *maxValueBytes = largestData;
  if (securityDescriptorBytes) *securityDescriptorBytes = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

namespace UserRegistry {
// Counts handles opened and not yet closed. Predefined keys are not in the set, and RegOpenKeyA
// with an empty subkey adds nothing to it.
size_t OpenKeyCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_open.size();
}
}  // namespace UserRegistry
