// The module's one class and its filter setup data, registered by DllRegisterServer.
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "SyncFilter.h"

namespace {

// Supplies the tables that the base classes read to create and register the filter: one class
// template with its creation function, and setup data describing the four pins.
const AMOVIESETUP_MEDIATYPE sudSyncPinTypes = {&GUID_NULL, &GUID_NULL};

constexpr AMOVIESETUP_PIN SyncPin(const WCHAR* name, BOOL output) {
  return {const_cast<LPWSTR>(name), FALSE, output, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudSyncPinTypes};
}

const AMOVIESETUP_PIN sudSyncPins[] = {
    SyncPin(u"Video Input", FALSE),
    SyncPin(u"Audio Input", FALSE),
    SyncPin(u"Video Output", TRUE),
    SyncPin(u"Audio Output", TRUE),
};

// The count of 4 has to match sudSyncPins. MERIT_DO_NOT_USE keeps automatic graph building from
// choosing this filter.
const AMOVIESETUP_FILTER sudSyncFilter = {&CLSID_SyncFilter, SYNC_FILTER_NAME, MERIT_DO_NOT_USE, 4, sudSyncPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {SYNC_FILTER_NAME, &CLSID_SyncFilter, CSyncFilter::CreateInstance, nullptr, &sudSyncFilter},
};
// Has to equal the number of entries in g_Templates.
int g_cTemplates = 1;

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
