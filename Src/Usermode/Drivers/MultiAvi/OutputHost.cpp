/*
 * Closes whichever of the two drivers still has a handle.
 */
#include "OutputHost.h"

COutputHost::~COutputHost() {
  if (m_Driver.m_hDriver != 0) m_Driver.Close();
  if (m_DriverDV.m_hDriver != 0) m_DriverDV.Close();
}
