// g_ReadSection: one critical section for the whole process, so that the file reads of every
// cache run one at a time. Made when the library is loaded, deleted when it is unloaded.
#pragma once

#include "User/WinBase.h"

extern CRITICAL_SECTION g_ReadSection;

// Holds g_ReadSection for a scope.
class CReadSectionLock {
 public:
  CReadSectionLock() { EnterCriticalSection(&g_ReadSection); }
  ~CReadSectionLock() { LeaveCriticalSection(&g_ReadSection); }
  CReadSectionLock(const CReadSectionLock&) = delete;
  CReadSectionLock& operator=(const CReadSectionLock&) = delete;
};
