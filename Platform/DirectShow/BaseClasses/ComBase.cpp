/*
 * Implements the count of live objects and the two-layer reference counting that aggregation rests
 * on. An object's owner is either an outer object or its own inner IUnknown, and the inner one
 * leads to the NonDelegating methods, which work on m_cRef. A new object starts at zero
 * references, so its creator must take one before querying it.
 */
#include "DirectShow/BaseClasses/ComBase.h"

#include <cstring>
#include <string>

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(const char*) { ++m_cObjects; }
CBaseObject::~CBaseObject() { --m_cObjects; }

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk) : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : &m_inner) {}

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The inner object is handed out here, not the owner; otherwise an aggregator would get itself
  // back.
  if (riid == IID_IUnknown) return GetInterface(NonDelegatingUnknown(), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG left = --m_cRef;
  if (left == 0) {
    // Guards against the destructor's own AddRef/Release pairs deleting twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  if (!ppszReturn) return E_POINTER;
  // The terminator is counted: a string of two characters takes (2 + 1) * 2 = 6 bytes.
  const size_t bytes = (std::char_traits<WCHAR>::length(psz) + 1) * sizeof(WCHAR);
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*ppszReturn) return E_OUTOFMEMORY;
  std::memcpy(*ppszReturn, psz, bytes);
  return S_OK;
}
