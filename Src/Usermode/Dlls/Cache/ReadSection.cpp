/*
 * Creates the critical section behind all cache file reads and deletes it through one static
 * object.
 */
#include "ReadSection.h"

CRITICAL_SECTION g_ReadSection;

namespace {
// Library load and unload.
struct ReadSectionLifetime {
  ReadSectionLifetime() { InitializeCriticalSection(&g_ReadSection); }
  ~ReadSectionLifetime() { DeleteCriticalSection(&g_ReadSection); }
} s_readSectionLifetime;
}  // namespace
