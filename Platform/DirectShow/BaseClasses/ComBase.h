// The objects of the class library: CBaseObject counts the module's live objects (for
// DllCanUnloadNow), CUnknown gives every object a non-delegating IUnknown so that it can be
// aggregated, and DECLARE_IUNKNOWN makes an object's interfaces delegate to its owner.
#pragma once

#include <atomic>

#include "Com/ObjBase.h"

struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

class CBaseObject {
 public:
  explicit CBaseObject(const char* pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  // Objects of this module alive now.
  static LONG ObjectsActive() { return m_cObjects.load(); }

 private:
  static std::atomic<LONG> m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* pName, LPUNKNOWN pUnk);
  CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  // The owner: the aggregating object, or this object's own non-delegating IUnknown.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's identity as an IUnknown that does not delegate (what an aggregator holds).
  LPUNKNOWN NonDelegatingUnknown() { return &m_inner; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // The non-delegating interface seen as a real IUnknown.
  struct Inner final : public IUnknown {
    explicit Inner(CUnknown* self) : self_(self) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return self_->NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return self_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self_->NonDelegatingRelease(); }
    CUnknown* self_;
  };
  Inner m_inner{this};
  LPUNKNOWN m_pUnknown;
};

// Hands out `pUnk` as the interface asked for, with a reference.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

#define DECLARE_IUNKNOWN                                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                 \
    return GetOwner()->QueryInterface(riid, ppv);                                                 \
  }                                                                                               \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                         \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// The class library's creation functions: make an object, with an outer object or none.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// A copy of a wide string in task memory, for the caller to free.
HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);
