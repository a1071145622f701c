// The capture filter module's classes (the filter and its property page) and the filter's
// registration as a video input device.
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "FilterMapperCall.h"
#include "LumoCaptureFilter.h"
#include "LumoCapturePage.h"

namespace {

// Used by both the filter's setup data and its class factory entry, which keeps the two names the
// same.
constexpr const WCHAR* kFilterName = u"Corvane Lumo MJPEG Capture Filter";
constexpr const WCHAR* kPageName = u"Lumo Capture Property Page";
// This merit keeps the filter out of automatic graph building; applications find it by listing the
// video input category.
constexpr DWORD kFilterMerit = MERIT_DO_NOT_USE;

// Null GUIDs act as wildcards here; the actual formats are settled when a pin connects.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"~Capture"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {const_cast<LPWSTR>(u"Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_LumoCaptureFilter, kFilterName, kFilterMerit,
                                         sizeof(kPins) / sizeof(kPins[0]), kPins};

}  // namespace

// The base classes look for this array and its count under exactly these names, so neither can be
// renamed.
CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_LumoCaptureFilter, CLumoCaptureFilter::CreateInstance, nullptr, &kFilterSetup},
    {kPageName, &CLSID_LumoCapturePage, CLumoCapturePage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return RegisterFilterIn(kFilterSetup, CLSID_VideoInputDeviceCategory); }

STDAPI DllUnregisterServer() { return UnregisterFilterFrom(kFilterSetup, CLSID_VideoInputDeviceCategory); }
