/*
 * Translates video standard numbers between registry and driver, with PAL as the fallback both
 * ways.
 */
#include "RegConv.h"

#include "LumoIoctl.h"

namespace {
// Registry values that older set-up programs wrote for NTSC variants.
constexpr ULONG kRegistryNtscAlias1 = 9;
constexpr ULONG kRegistryNtscAlias2 = 10;
}  // namespace

ULONG ConvertRegistry2InternalVideoStandard(ULONG value) {
  if (value == LUMO_STD_NTSC || value == kRegistryNtscAlias1 || value == kRegistryNtscAlias2) return LUMO_STD_NTSC;
  if (value >= LUMO_STD_SECAM && value <= LUMO_STD_PAL_60) return value;
  return LUMO_STD_PAL;
}

// The aliases are not restored: a 9 read from the registry becomes 0 and is stored as 0.
ULONG ConvertInternalVideoStandard2Registry(ULONG code) {
  if (code == LUMO_STD_NTSC || (code >= LUMO_STD_SECAM && code <= LUMO_STD_PAL_60)) return code;
  return LUMO_STD_PAL;
}
