// The registry value descriptor of the writers with the reading member the disk test adds: a
// 32-bit value read through the descriptor's own root, sub key, value name and type.
#pragma once

#include "RegEntry.h"

class CSettingsEntry : public CRegEntry {
 public:
  using CRegEntry::CRegEntry;
  // 1 and the value stored through `value` when it was read, else 0 and nothing stored.
  BOOL Read(DWORD* value) const;
};
