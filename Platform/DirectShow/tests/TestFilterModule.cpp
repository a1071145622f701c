// DSTESTFILTERS.DLL: a filter module made with the class library, registered by its own
// DllRegisterServer.
#include "DirectShow/BaseClasses/AmFilter.h"
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "TestFilterModule.h"

namespace {

// Accepts video on a single input pin. The class factory makes it through CreateInstance, found in
// g_Templates by CLSID.
class NullRenderer : public CBaseFilter {
 public:
  NullRenderer(LPUNKNOWN outer, HRESULT* phr) : CBaseFilter("Null renderer", outer, &lock_, CLSID_NullRenderer) {
    pin_ = new Pin(this, phr);
  }
  // The filter owns its pin, so the pin's life ends with the filter's.
  ~NullRenderer() override { delete pin_; }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new NullRenderer(outer, phr); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(NullRenderer* filter, HRESULT* phr) : CBaseInputPin("Null pin", filter, &filter->lock_, phr, u"In") {}
    // Looks at the major type alone, so every video subtype connects; S_FALSE turns a type down.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
  };
  CCritSec lock_;
  Pin* pin_;
};

class NullHelper : public CUnknown {
 public:
  explicit NullHelper(LPUNKNOWN outer) : CUnknown("Null helper", outer) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT*) { return new NullHelper(outer); }
};

// GUID_NULL as subtype registers the pin for video of any subtype.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes}};
const AMOVIESETUP_FILTER kFilter = {&CLSID_NullRenderer, u"Null Renderer", kNullRendererMerit, 1, kPins};

}  // namespace

// The last field decides what is registered: with filter data the class also gets an entry with
// the filter mapper, with null it is only a COM class.
CFactoryTemplate g_Templates[] = {
    {u"Null Renderer", &CLSID_NullRenderer, NullRenderer::CreateInstance, nullptr, &kFilter},
    {u"Null Helper", &CLSID_NullHelper, NullHelper::CreateInstance, nullptr, nullptr},
};
// Must equal the number of entries in g_Templates.
int g_cTemplates = 2;

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
