// Result codes of the read cache (signed 32-bit; negative means failure).
#pragma once

#include "Win/WinTypes.h"

constexpr LONG CACHE_S_OK = 0;  // success; from a visitor: go on with the next entry
constexpr LONG CACHE_E_FAIL = static_cast<LONG>(0xA0000001u);        // failure, not found, out of range, empty
constexpr LONG CACHE_E_INVALIDARG = static_cast<LONG>(0xA0000002u);  // missing list array or argument
constexpr LONG CACHE_S_STOP = 0x20000001;     // a visitor found what it looked for
constexpr LONG CACHE_S_REMOVED = 0x20000002;  // a visitor removed the entry: visit the same slot again
constexpr LONG CACHE_S_NOMORE = 0x20000003;   // the list is empty; no more preloading
