/*
 * Keeps a clock that never goes back and signals events or semaphores when machine time reaches a
 * requested point. An advise call checks its handle, stores a shared Advise record under a new
 * cookie and schedules a callback with the machine clock. When the callback runs, Fire signals the
 * object, then either drops the record or moves it on by one period and schedules it again. The
 * record map, the cookies and the last reported time are all guarded by m_lock, which Schedule
 * expects its callers to hold.
 */
#include "DirectShow/Graph/SystemClock.h"


#include "User/Handles.h"
#include "User/SyncObjects.h"

// One advise: its object (held, so a handle closed meanwhile does no harm), when it is due and,
// for a periodic one, its period.
struct CSystemClock::Advise {
  DWORD_PTR cookie;
  std::shared_ptr<UserHandles::Object> target;
  // An absolute machine time; each firing of a periodic advise moves it on.
  REFERENCE_TIME due;
  REFERENCE_TIME period;  // 0: once
  // Names the pending callback for CancelEvent and is replaced at each rescheduling.
  Machine::EventId event = 0;
  // Stops a callback that was already under way when the advise was cancelled: Fire tests it once
  // it has the lock.
  bool cancelled = false;  // under m_lock
};

CSystemClock::CSystemClock(const char* pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CSystemClock::~CSystemClock() {
  CAutoLock lock(&m_lock);
  // The scheduled callbacks hold a bare pointer to this clock, so those still pending are
  // cancelled before it goes.
  for (auto& [cookie, advise] : m_advises) {
    advise->cancelled = true;
    Machine::CancelEvent(advise->event);
  }
}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CSystemClock("System clock", pUnk, phr);
}

STDMETHODIMP CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  CAutoLock lock(&m_lock);
  const REFERENCE_TIME now = Machine::Poll();
  // If 500 was reported and the next poll gives 480, the caller gets 500 again.
  if (now > m_lastTime) m_lastTime = now;
  *pTime = m_lastTime;
  return S_OK;
}

// The event or semaphore is signalled from whichever thread moves the clock past the time, so
// it is reached through its object rather than through a handle of the caller's process.
void CSystemClock::Fire(const std::shared_ptr<Advise>& advise) {
  CAutoLock lock(&m_lock);
  if (advise->cancelled) return;
  if (auto event = std::dynamic_pointer_cast<UserSync::Event>(advise->target)) {
    // The object's own lock covers both the state change and the waking of its waiters.
    Machine::ObjectLock hold(UserSync::KeyOf(event.get()));
    if (event->Set(true)) Machine::SignalWaiters(hold, *event);
  } else if (auto semaphore = std::dynamic_pointer_cast<UserSync::Semaphore>(advise->target)) {
    Machine::ObjectLock hold(UserSync::KeyOf(semaphore.get()));
    if (semaphore->Release(1, nullptr)) Machine::SignalWaiters(hold, *semaphore);
  }
  if (advise->period == 0) {
    // The callback still holds its own shared pointer, so the record outlives its removal from the
    // map.
    m_advises.erase(advise->cookie);
    return;
  }
  // Counts from the due time, not from now, so lateness does not add up: due at 1000 with period
  // 300 and fired at 1050, the next is due at 1300.
  advise->due += advise->period;
  Schedule(advise);
}

void CSystemClock::Schedule(const std::shared_ptr<Advise>& advise) {
  advise->event = Machine::ScheduleEvent(advise->due, [this, advise] { Fire(advise); });
}

STDMETHODIMP CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                      DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  auto target = UserHandles::LookupAs<UserSync::Event>(reinterpret_cast<HANDLE>(hEvent));
  // The lookup also yields null for a handle of another kind. Base 1000 with stream time 500 falls
  // due at 1500.
  if (!target || baseTime + streamTime <= 0 || streamTime < 0) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  auto advise = std::make_shared<Advise>(Advise{m_nextCookie++, target, baseTime + streamTime, 0});
  m_advises[advise->cookie] = advise;
  *pdwAdviseCookie = advise->cookie;
  Schedule(advise);
  return S_OK;
}

STDMETHODIMP CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                          DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  auto target = UserHandles::LookupAs<UserSync::Semaphore>(reinterpret_cast<HANDLE>(hSemaphore));
  // A period of 0 has to be refused, since Fire would take it for a one-time advise.
  if (!target || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  auto advise = std::make_shared<Advise>(Advise{m_nextCookie++, target, startTime, periodTime});
  m_advises[advise->cookie] = advise;
  *pdwAdviseCookie = advise->cookie;
  Schedule(advise);
  return S_OK;
}

STDMETHODIMP CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  CAutoLock lock(&m_lock);
  auto it = m_advises.find(dwAdviseCookie);
  // A one-time advise that has fired is already erased, so its cookie ends up here.
  if (it == m_advises.end()) return S_FALSE;
  it->second->cancelled = true;
  Machine::CancelEvent(it->second->event);
  m_advises.erase(it);
  return S_OK;
}
