/*
 * Reads into a local, so a failure leaves the caller's value untouched.
 */
#include "SettingsEntry.h"

BOOL CSettingsEntry::Read(DWORD* value) const {
  DWORD local = 0;
  if (!RegRead(m_hRoot, m_pszSubKey, m_pszValueName, &local, m_dwType, nullptr)) return FALSE;
  *value = local;
  return TRUE;
}
