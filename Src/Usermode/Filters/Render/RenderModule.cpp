// The playback filter module's classes, its page's dialog and its registration as a transmit
// (external renderer) filter.
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "FilterMapperCall.h"
#include "LumoRenderFilter.h"
#include "LumoRenderPage.h"
#include "User/Dialogs.h"
#include "User/Resources.h"

namespace {

constexpr const WCHAR* kFilterName = u"Corvane Lumo MJPEG Render Filter";
constexpr const WCHAR* kPageName = u"Lumo Render Property Page";
// Automatic graph building passes over filters of this merit, so an application has to add this
// one by itself.
constexpr DWORD kFilterMerit = MERIT_DO_NOT_USE;
constexpr int kNoId = -1;

// GUID_NULL stands for any type here; what a pin really accepts is decided when it connects.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&GUID_NULL, &GUID_NULL}};
// The second flag marks an output pin, so Video Input is the input and Video Preview the output.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {const_cast<LPWSTR>(u"Video Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_LumoRenderFilter, kFilterName, kFilterMerit,
                                         sizeof(kPins) / sizeof(kPins[0]), kPins};

// Controls that code has to find carry an id; plain labels use kNoId.
const DialogControl kPageControls[] = {
    {LUMO_RENDER_PAGE_GROUP, "BUTTON", "Videoproperties", WS_CHILD | WS_VISIBLE | BS_GROUPBOX},
    {kNoId, "STATIC", "Output:", WS_CHILD | WS_VISIBLE},
    {LUMO_RENDER_PAGE_OUTPUT, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
    {kNoId, "STATIC", "Standard:", WS_CHILD | WS_VISIBLE},
    {LUMO_RENDER_PAGE_STANDARD, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
    {LUMO_RENDER_PAGE_LOGO, "STATIC", "", WS_CHILD},  // hidden: where the logo goes
};
const DialogResource kDialogs[] = {
    {LUMO_RENDER_PAGE_DIALOG, "", kPageControls, sizeof(kPageControls) / sizeof(kPageControls[0])}};
const DialogTable kDialogTable = {kDialogs, sizeof(kDialogs) / sizeof(kDialogs[0])};
const StringResource kStrings[] = {{LUMO_RENDER_PAGE_TITLE, "PropertyPage"}};
const StringTable kStringTable = {kStrings, sizeof(kStrings) / sizeof(kStrings[0])};

}  // namespace

// The base classes' DLL code finds this table and its count by these exact names, so both need
// external linkage and stay outside the anonymous namespace. Only the filter has setup data; the
// page is registered as a COM class alone.
CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_LumoRenderFilter, CLumoRenderFilter::CreateInstance, nullptr, &kFilterSetup},
    {kPageName, &CLSID_LumoRenderPage, CLumoRenderPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// C linkage keeps the names unmangled for whoever looks the tables up.
extern "C" const StringTable* LumoModuleResources() { return &kStringTable; }
extern "C" const DialogTable* LumoModuleDialogs() { return &kDialogTable; }

// Registration and removal must use the same setup data and category, or the entry in the transmit
// category would stay behind.
STDAPI DllRegisterServer() { return RegisterFilterIn(kFilterSetup, CLSID_TransmitCategory); }

STDAPI DllUnregisterServer() { return UnregisterFilterFrom(kFilterSetup, CLSID_TransmitCategory); }
