// The filter mapper: filter registrations under their category's Instance key, with the
// binary FilterData the registry keeps for every filter.
#pragma once

#include <vector>

#include "DirectShow/BaseClasses/ComBase.h"
#include "DirectShow/FilterMapper.h"

// The FilterData value of a registration, always in the version-2 layout: a 16-byte head
// (version, merit, pin count, 0), per pin a 24-byte record (signature, flags, instances,
// media-type count, medium count, pin-category offset) followed by its 16-byte media-type
// records (signature, 0, major-type offset, subtype offset) and medium offsets, then the
// GUIDs and mediums they point at, each stored once. Offsets count from the value's start.
std::vector<BYTE> BuildFilterData(const REGFILTER2& rf2);

class CFilterMapper2 : public CUnknown, public IFilterMapper2 {
 public:
  CFilterMapper2(const char* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk) {}
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override;
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                   BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;
};
