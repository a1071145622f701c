// VidraNT.dll: the exports of the in-process automation server and its class factory.
#include "Mfc/AfxDisp.h"
#include "Vidraifc.h"

namespace {
COleObjectFactory* g_factory = nullptr;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (reason == DLL_PROCESS_ATTACH) {
    AfxGetStaticModuleState()->m_hCurrentInstanceHandle = instance;
    g_factory = new COleObjectFactory(CLSID_QuilloOleCaptureServer, RUNTIME_CLASS(CVidraifc), FALSE, kQuilloProgId);
  } else if (reason == DLL_PROCESS_DETACH) {
    delete g_factory;
    g_factory = nullptr;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // An open server's engine runs threads in this module, whether or not an object is left.
  if (g_pCaptureEngine) return S_FALSE;
  return AfxDllCanUnloadNow();
}

STDAPI DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  COleObjectFactory::UpdateRegistryAll(TRUE);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  COleObjectFactory::UpdateRegistryAll(FALSE);
  return S_OK;
}
