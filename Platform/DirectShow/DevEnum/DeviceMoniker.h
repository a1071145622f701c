// A member of a filter category: its moniker names the category's Instance subkey, binds to a
// property bag over that key's values and to the filter its "CLSID" value names.
#pragma once

#include <string>

#include "Com/Moniker.h"
#include "DirectShow/BaseClasses/ComBase.h"

// Holds the path and not an open key, so a bag can exist before its key does. It starts without
// references: whoever creates one on the heap must AddRef it before passing it on.
class CRegistryPropertyBag : public CUnknown, public IPropertyBag {
 public:
  // `keyPath` below HKEY_CLASSES_ROOT.
  explicit CRegistryPropertyBag(std::string keyPath) : CUnknown("Property bag", nullptr), m_key(std::move(keyPath)) {}
  // Provides the IUnknown methods by forwarding them to the owner, which is the bag itself because
  // the constructor passes no outer object.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // REG_SZ values read as VT_BSTR, REG_DWORD values as VT_I4.
  STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  // Takes VT_BSTR, stored as REG_SZ, and VT_I4, stored as REG_DWORD; other types return E_FAIL.
  STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

 private:
  std::string m_key;
};

// Category and instance are fixed at construction and together form the moniker's identity.
// Binding, comparing and hashing derive from these two alone, and the registry is read only when
// something is bound and used.
class CDeviceMoniker : public CUnknown, public IMoniker {
 public:
  CDeviceMoniker(const CLSID& category, std::string instance);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  // Nothing changes a moniker after construction, so there is never anything to save.
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) override;
  STDMETHODIMP BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override;
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return MK_S_REDUCED_TO_SELF; }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override;
  STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override;
  STDMETHODIMP Hash(DWORD* pdwHash) override;
  // BindToObject creates a new object on each call and keeps no record of it, so none is ever
  // reported as running.
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  // "@device:sw:{category}\instance"
  STDMETHODIMP GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) override;
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override;

 private:
  // The path is relative to HKEY_CLASSES_ROOT, as the property bag's constructor expects.
  std::string KeyPath() const;
  CLSID m_category;
  // The name of the subkey below Instance, not a value read from it.
  std::string m_instance;
};

