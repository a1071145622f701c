// The msvfw32 installable-codec information block and the flags its callers test.
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

#define ICMODE_DRAW 8u

// ICINFO dwFlags: the codec draws.
#define VIDCF_DRAW 0x0010u

typedef struct {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
} ICINFO;
static_assert(sizeof(ICINFO) == 568);
static_assert(offsetof(ICINFO, dwFlags) == 12 && offsetof(ICINFO, szName) == 24);
