// The graph's reference clock: the machine clock in 100-ns units, with advises that set an
// event or release a semaphore at machine times.
#pragma once

#include <map>
#include <memory>

#include "DirectShow/BaseClasses/ComBase.h"
#include "DirectShow/BaseClasses/WxUtil.h"
#include "DirectShow/StrmIf.h"
#include "Kernel/MachineClock.h"

namespace UserHandles {
class Object;
}

class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  CSystemClock(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CSystemClock() override;
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

 private:
  struct Advise;
  void Schedule(const std::shared_ptr<Advise>& advise);
  void Fire(const std::shared_ptr<Advise>& advise);

  CCritSec m_lock;
  std::map<DWORD_PTR, std::shared_ptr<Advise>> m_advises;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_lastTime = 0;  // the clock never runs backwards
};
