// The settings helper library's flat exports. The target exports them with the standard-call
// decoration ("_GetRegStringValue@24", "_TranslateAsciiString@4"); here they carry their plain
// names.
#pragma once

#include "User/Module.h"
#include "User/Resources.h"
#include "User/Registry.h"
#include "Win/WinTypes.h"

extern "C" {
// 1 when the value below root\keyPath\subKeyPath was read into the buffer, terminated within
// `bufferSize`; 0 when a key cannot be opened, the query fails or the text does not fit.
BOOL WINAPI GetRegStringValue(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPSTR buffer,
                              DWORD bufferSize);
// Tells the user when "language.asc" is missing from the current directory. Returns 0.
DWORD WINAPI TranslateAsciiString(DWORD unused);
}

constexpr UINT IDS_TRANSLATION_FILE_MISSING = 111;
constexpr const char* kTranslationFile = "language.asc";

// Load and unload of the library (its DllMain, and unit tests that link it directly).
BOOL ParlAttach(HINSTANCE instance);
void ParlDetach();
extern "C" const StringTable* LumoModuleResources();
