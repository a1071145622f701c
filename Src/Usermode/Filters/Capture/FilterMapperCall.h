// What the filter modules' registration runs on the filter mapper, and the one property page a
// filter names.
#pragma once

#include "Com/OCIdl.h"
#include "Com/ObjBase.h"
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/FilterMapper.h"
#include "DirectShow/Uuids.h"

// Runs `work` on the filter mapper of an initialised COM library.
template <class Work>
HRESULT WithFilterMapper(Work work) {
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
  if (SUCCEEDED(hr)) {
    hr = work(mapper);
    mapper->Release();
  }
  CoUninitialize();
  return hr;
}

// The module's classes, then the filter of `setup` in `category` under its own name as
// instance name.
inline HRESULT RegisterFilterIn(const AMOVIESETUP_FILTER& setup, const GUID& category) {
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return WithFilterMapper([&](IFilterMapper2* mapper) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = setup.lpPin;
    return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &category, setup.strName, &rf2);
  });
}

inline HRESULT UnregisterFilterFrom(const AMOVIESETUP_FILTER& setup, const GUID& category) {
  AMovieDllRegisterServer2(FALSE);
  return WithFilterMapper(
      [&](IFilterMapper2* mapper) { return mapper->UnregisterFilter(&category, setup.strName, *setup.clsID); });
}

// ISpecifyPropertyPages::GetPages of a filter with one page.
inline HRESULT OnePropertyPage(REFCLSID page, CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = page;
  return S_OK;
}
