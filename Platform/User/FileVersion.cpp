/*
 * Flattens the version strings a module exports into one self-contained block and answers queries
 * from the caller's copy of it. The size call and the copy call each build the block afresh
 * through ReadBlock, which loads the module, calls its exported routine and lets the module go. A
 * caller asks for the size, copies the block into its own buffer, then queries that buffer without
 * the module being involved. Query results point into the buffer, so they last only as long as it
 * does.
 */
#include "User/FileVersion.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "User/WinBase.h"

namespace {

// The copied block: this header, then each string as name and value, both terminated.
struct VersionBlockHeader {
  DWORD Magic;
  DWORD Size;
  WORD Language;
  WORD CodePage;
  DWORD Count;
};
// The header is copied as raw bytes, and the translation query hands out a pointer to Language
// with CodePage directly behind it, so both must stay adjacent at this offset.
static_assert(sizeof(VersionBlockHeader) == 16);
static_assert(offsetof(VersionBlockHeader, Language) == 8);
constexpr DWORD kVersionBlockMagic = 0x5245564Cu;  // "LVER"

constexpr char kTranslation[] = "\\VarFileInfo\\Translation";
constexpr char kStringFileInfo[] = "\\StringFileInfo\\";
// Four hex digits of language and four of code page: 0x0409 and 0x04B0 read 040904B0.
constexpr size_t kTranslationDigits = 8;

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The module's block serialised, or empty (last error set) when there is none.
std::vector<BYTE> ReadBlock(LPCSTR fileName) {
  HMODULE module = fileName ? LoadLibraryA(fileName) : nullptr;
  if (!module) return {};
  auto routine = reinterpret_cast<MODULE_VERSION_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(module, LUMO_MODULE_VERSION_ENTRY)));
  const ModuleVersion* version = routine ? routine() : nullptr;
  std::vector<BYTE> block;
  if (version) {
    VersionBlockHeader header{kVersionBlockMagic, 0, version->Language, version->CodePage,
                              static_cast<DWORD>(version->Count)};
    // Room for the header comes first, but it is filled in last, when the strings have settled
    // Size. One string "A" with value "B" gives 16 + 2 + 2 = 20 bytes.
    block.resize(sizeof header);
    for (size_t i = 0; i < version->Count; ++i)
      for (const char* text : {version->Strings[i].Name, version->Strings[i].Value})
        block.insert(block.end(), text, text + std::strlen(text) + 1);
    header.Size = static_cast<DWORD>(block.size());
    std::memcpy(block.data(), &header, sizeof header);
  }
  // The strings belong to the module, so they have to be copied before it is released.
  FreeLibrary(module);
  if (block.empty()) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return block;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  return static_cast<DWORD>(ReadBlock(fileName).size());
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  const std::vector<BYTE> block = ReadBlock(fileName);
  if (block.empty()) return FALSE;
  if (!data || length < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  VersionBlockHeader header;
  // Copied out rather than read in place, so the caller's buffer needs no particular alignment.
  std::memcpy(&header, block, sizeof header);
  if (header.Magic != kVersionBlockMagic) return FALSE;
  auto* base = static_cast<BYTE*>(const_cast<void*>(block));
  const std::string path = subBlock;
  if (SameText(path, kTranslation)) {
    *buffer = base + offsetof(VersionBlockHeader, Language);
    *length = 2 * sizeof(WORD);
    return TRUE;
  }
  const std::string prefix = kStringFileInfo;
  // The prefix is 16 characters, so a path of 25 or fewer has no name after its second separator.
  // Passing this test also keeps the indexing and substr calls below in range.
  if (path.size() <= prefix.size() + kTranslationDigits + 1 || !SameText(path.substr(0, prefix.size()), prefix))
    return FALSE;
  char digits[kTranslationDigits + 1];
  std::snprintf(digits, sizeof digits, "%04X%04X", header.Language, header.CodePage);
  if (!SameText(path.substr(prefix.size(), kTranslationDigits), digits) ||
      path[prefix.size() + kTranslationDigits] != '\\')
    return FALSE;
  const std::string name = path.substr(prefix.size() + kTranslationDigits + 1);
  // Walks the name and value pairs in stored order; of two equal names the first is found.
  size_t at = sizeof header;
  for (DWORD i = 0; i < header.Count && at < header.Size; ++i) {
    const char* entryName = reinterpret_cast<const char*>(base + at);
    at += std::strlen(entryName) + 1;
    char* value = reinterpret_cast<char*>(base + at);
    at += std::strlen(value) + 1;
    if (!SameText(entryName, name)) continue;
    *buffer = value;
    *length = static_cast<UINT>(std::strlen(value) + 1);
    return TRUE;
  }
  return FALSE;
}
