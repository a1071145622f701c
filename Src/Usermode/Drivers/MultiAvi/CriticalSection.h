// The channels' own lock: a critical section of the machine, entered for a scope. It is
// re-entrant, so an operation may call another of the same channel.
#pragma once

#include "User/WinBase.h"

class CCriticalSection {
 public:
  CCriticalSection() { InitializeCriticalSection(&m_cs); }
  ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&m_cs); }
  void Leave() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CSectionLock {
 public:
  explicit CSectionLock(CCriticalSection& section) : m_section(section) { m_section.Enter(); }
  ~CSectionLock() { m_section.Leave(); }
  CSectionLock(const CSectionLock&) = delete;
  CSectionLock& operator=(const CSectionLock&) = delete;

 private:
  CCriticalSection& m_section;
};
