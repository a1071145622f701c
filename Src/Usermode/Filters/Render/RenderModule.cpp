// The playback filter module's class and its registration as a transmit (external renderer)
// filter.
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "FilterMapperCall.h"
#include "LumoRenderFilter.h"

namespace {

constexpr const WCHAR* kFilterName = u"Corvane Lumo MJPEG Render Filter";
constexpr DWORD kFilterMerit = MERIT_DO_NOT_USE;

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {const_cast<LPWSTR>(u"Video Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_LumoRenderFilter, kFilterName, kFilterMerit,
                                         sizeof(kPins) / sizeof(kPins[0]), kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_LumoRenderFilter, CLumoRenderFilter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return WithFilterMapper([](IFilterMapper2* mapper) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = kFilterMerit;
    rf2.cPins = kFilterSetup.nPins;
    rf2.rgPins = kFilterSetup.lpPin;
    return mapper->RegisterFilter(CLSID_LumoRenderFilter, kFilterName, nullptr, &CLSID_TransmitCategory, kFilterName,
                                  &rf2);
  });
}

STDAPI DllUnregisterServer() {
  AMovieDllRegisterServer2(FALSE);
  return WithFilterMapper([](IFilterMapper2* mapper) {
    return mapper->UnregisterFilter(&CLSID_TransmitCategory, kFilterName, CLSID_LumoRenderFilter);
  });
}
