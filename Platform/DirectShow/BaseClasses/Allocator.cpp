// CBaseAllocator's free list and commit rules, and CMemAllocator's one block of sample memory.
#include <climits>
#include <cstdlib>

#include "DirectShow/BaseClasses/Allocator.h"

// Hands out media samples from a free list and takes them back, blocking callers while the list is
// empty. Properties are set first, Commit then has Alloc build the samples, and GetBuffer and
// ReleaseBuffer pass them around until Decommit. Memory is not given up while samples are out: the
// decommit stays pending until the last one returns. m_cs guards the list and flags, and the
// semaphore, starting at 0, wakes waiters counted in m_lWaiting. CMemAllocator supplies the
// memory, cutting one block into equal samples.
CBaseAllocator::CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT*)
    : CUnknown(pName, pUnk), m_hSem(CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr)) {}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Samples still out were built with the old size, so nothing may change until they are back.
  if (m_lAllocated != static_cast<LONG>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lSize = pRequest->cbBuffer;
  m_lCount = pRequest->cBuffers;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // Tells the next Alloc that the existing samples no longer fit.
  m_bChanged = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoLock lock(&m_cs);
  pProps->cbBuffer = m_lSize;
  pProps->cBuffers = m_lCount;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  m_bCommitted = TRUE;
  // A decommit still waiting for its samples is simply undone.
  if (m_bDecommitInProgress) {
    m_bDecommitInProgress = FALSE;
    // Alloc is skipped because the samples and their memory still exist.
    return S_OK;
  }
  const HRESULT hr = Alloc();
  if (FAILED(hr)) {
    m_bCommitted = FALSE;
    return hr;
  }
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(&m_cs);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (static_cast<LONG>(m_lFree.size()) < m_lAllocated)
    m_bDecommitInProgress = TRUE;  // the memory goes when the last sample comes back
  else
    Free();
  // Every waiting GetBuffer wakes and finds the allocator decommitted.
  if (m_lWaiting != 0) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    // The waiters are already paid for, so a later ReleaseBuffer must not signal for them again.
    m_lWaiting = 0;
  }
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_cs);
      // Checked on every pass, since a waiter may have been woken by Decommit, or another thread
      // may have taken the returned sample first.
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) {
        sample = m_lFree.front();
        m_lFree.pop_front();
        break;
      }
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // Counted under the lock, before waiting: a release that comes in between still signals, and
      // the semaphore keeps that signal.
      ++m_lWaiting;
    }
    // Released by ReleaseBuffer for one sample coming back, or by Decommit for all waiters.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // The sample comes off the list unreferenced; this one reference belongs to the caller.
  sample->m_cRef = 1;
  *ppBuffer = sample;
  // Outstanding samples keep their allocator alive.
  AddRef();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  {
    CAutoLock lock(&m_cs);
    m_lFree.push_back(static_cast<CMediaSample*>(pSample));
    if (m_lWaiting != 0) {
      --m_lWaiting;
      ReleaseSemaphore(m_hSem, 1, nullptr);
    }
    if (m_bDecommitInProgress && static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
  }
  // Balances the AddRef in GetBuffer. It stays outside the locked block because it may destroy the
  // allocator, and m_cs with it.
  Release();
  return S_OK;
}

LONG CBaseAllocator::Outstanding() {
  CAutoLock lock(&m_cs);
  return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  m_bChanged = FALSE;
  return S_OK;
}

CMemAllocator::CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
  // No sample can be out here, as each would hold a reference, so ReallyFree finds them all on the
  // free list.
  Decommit();
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CMemAllocator("CMemAllocator", pUnk, phr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  // Alignment must be a power of two; the buffer grows so that every sample stays aligned.
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  // With cbBuffer 100, cbPrefix 4 and cbAlign 16, whole is 104, rounded 112 and the adjusted
  // cbBuffer 108. Passing the adjusted copy on lets pActual show the caller the larger size.
  const LONG whole = pRequest->cbBuffer + pRequest->cbPrefix;
  const LONG rounded = (whole + align - 1) & ~(align - 1);
  adjusted.cbBuffer = rounded - pRequest->cbPrefix;
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  // Read first, because the base Alloc clears the flag.
  const BOOL changed = m_bChanged;
  const HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer && !changed) return S_OK;  // the same samples serve again
  ReallyFree();
  const size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
  // The size is rounded up to a multiple of 4096, because aligned_alloc expects a multiple of the
  // alignment: three samples of 112 bytes ask for 4096, not 336.
  m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(static_cast<size_t>(m_lAlignment > 8 ? m_lAlignment : 8),
                                                    ((stride * m_lCount) + 4095) & ~size_t{4095}));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT made = S_OK;
    // Each sample's pointer skips its prefix, which lies just before the data: with stride 112 and
    // prefix 4, the data starts at 4, 116, 228.
    auto* sample = new CMediaSample("CMediaSample", this, &made, m_pBuffer + i * stride + m_lPrefix, m_lSize);
    m_lFree.push_back(sample);
  }
  m_lAllocated = m_lCount;
  return S_OK;
}

// Decommitted memory is kept for the next Commit, as the class library does; it goes with the
// allocator.
void CMemAllocator::Free() {}

// Deletes only samples on the free list, so it must run when none are out. Clearing m_pBuffer
// makes the next Alloc build everything anew.
void CMemAllocator::ReallyFree() {
  for (CMediaSample* sample : m_lFree) delete sample;
  m_lFree.clear();
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}
