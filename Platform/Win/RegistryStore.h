// The registry of the emulated machine: one tree shared by the kernel's Rtl/Zw routines and the
// user-mode Reg* API. Key and value names compare without regard to case and keep the case they
// were created with. Values are stored as the target stores them: a type and raw bytes (strings
// as UTF-16LE with their terminator).
//
// Roots: \Registry\Machine (HKEY_LOCAL_MACHINE; HKEY_CLASSES_ROOT is its Software\Classes) and
// \Registry\User (HKEY_USERS) with ".DEFAULT" and the current user, whose key is named
// "CurrentUser" on this machine and stands behind HKEY_CURRENT_USER.
//
// The tree lives in memory; Save and Load keep it in a host file between runs when a program
// asks. Every call is thread-safe (one lock over the tree, never held across a wait).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7

namespace RegistryStore {

struct KeyNode;  // a key of the tree; the store owns it, a KeyRef keeps it reachable
using KeyRef = std::shared_ptr<KeyNode>;

constexpr const char16_t* kRootPath = u"\\Registry";
constexpr const char16_t* kMachinePath = u"\\Registry\\Machine";
constexpr const char16_t* kUserPath = u"\\Registry\\User";
constexpr const char16_t* kClassesPath = u"\\Registry\\Machine\\Software\\Classes";
constexpr const char16_t* kDefaultUserPath = u"\\Registry\\User\\.DEFAULT";
constexpr const char16_t* kCurrentUserPath = u"\\Registry\\User\\CurrentUser";
constexpr const char16_t* kServicesPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";

// Longest key name component in characters (as on the target).
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

struct Value {
  std::u16string name;  // as created; "" is the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyChars = 0;
  DWORD values = 0;
  DWORD maxValueNameChars = 0;
  DWORD maxValueBytes = 0;
};

// Paths are names separated by '\'. A path that starts with '\' is absolute (from "\Registry",
// whose own name is "REGISTRY"); otherwise it is relative to `base` (null base: the root).
// An empty path names `base` itself. Empty components ("a\\b") are invalid names.

// STATUS_OBJECT_NAME_NOT_FOUND when the key does not exist.
NTSTATUS OpenKey(const KeyRef& base, const std::u16string& path, KeyRef* key);
// Creates the missing keys of `path`. Without createParents only the last component may be
// missing (the kernel's rule; STATUS_OBJECT_NAME_NOT_FOUND otherwise). `created` (optional)
// tells whether the last key is new.
NTSTATUS CreateKey(const KeyRef& base, const std::u16string& path, bool createParents, KeyRef* key,
                   bool* created = nullptr);
// A key with subkeys or a root key cannot be deleted (STATUS_CANNOT_DELETE). A deleted key's
// refs answer STATUS_KEY_DELETED from then on.
NTSTATUS DeleteKey(const KeyRef& key);

NTSTATUS SetValue(const KeyRef& key, const std::u16string& name, DWORD type, const void* data, size_t bytes);
NTSTATUS QueryValue(const KeyRef& key, const std::u16string& name, Value* value);
NTSTATUS DeleteValue(const KeyRef& key, const std::u16string& name);

// Subkeys in order of their upper-cased names, values in order of creation;
// STATUS_NO_MORE_ENTRIES past the end.
NTSTATUS EnumerateKey(const KeyRef& key, DWORD index, std::u16string* name);
NTSTATUS EnumerateValue(const KeyRef& key, DWORD index, Value* value);
NTSTATUS QueryKeyInfo(const KeyRef& key, KeyInfo* info);

// The key's name and its absolute path ("\REGISTRY\Machine\...").
std::u16string KeyName(const KeyRef& key);
std::u16string KeyPath(const KeyRef& key);
bool IsDeleted(const KeyRef& key);

// Writes the whole tree to a host file; false when it cannot be written.
bool Save(const std::string& hostPath);
// Replaces the tree with a file's content; false (tree unchanged) when the file cannot be read
// or is not a registry file. Refs to keys of the old tree answer STATUS_KEY_DELETED.
bool Load(const std::string& hostPath);

// A fresh tree with only the standard keys (tests).
void ResetForTest();

// Value data as the target lays it out.
std::vector<BYTE> StringData(const std::u16string& text);  // UTF-16LE with terminator
std::vector<BYTE> MultiStringData(const std::vector<std::u16string>& texts);
std::vector<BYTE> DwordData(DWORD value);
// The text of REG_SZ/REG_EXPAND_SZ data up to its first terminator (an odd last byte is dropped).
std::u16string StringFromData(const std::vector<BYTE>& data);
std::vector<std::u16string> MultiStringFromData(const std::vector<BYTE>& data);

}  // namespace RegistryStore
