// What every output device is given: the instance, through which sample data stays resident
// while a device holds it and the worker thread is woken. It also owns the board libraries'
// driver objects that the board and DV outputs open.
#pragma once

#include "BufferHdr.h"
#include "Outside/Kivcore/Kivcore.h"
#include "Outside/Kivdv/Kivdv.h"

class COutputHost {
 public:
  virtual long LockData(BUFFERHDR* sample) = 0;
  virtual long Unlock(BUFFERHDR* sample) = 0;
  virtual int Signal() = 0;

  CKIVDriver m_Driver;
  CKIVDriverDV m_DriverDV;
  void* m_pInstance = nullptr;

 protected:
  virtual ~COutputHost();
};
