// What the filter modules' registration runs on the filter mapper.
#pragma once

#include "Com/ObjBase.h"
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
