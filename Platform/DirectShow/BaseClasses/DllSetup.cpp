// Self-registration of a filter module: class keys under HKCR\CLSID and filter registration
// through the filter mapper.
#include <string>

#include "Com/ObjBase.h"
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Uuids.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/Registry.h"
#include "Win/Strings.h"

namespace {

// The path is relative to HKEY_CLASSES_ROOT. Registering and unregistering both build it here, so
// they name the same key.
std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

// Writes the default value of subKey. RegSetValueA creates a key that does not exist yet, which is
// how the class key and its server key come into being.
bool SetDefault(HKEY key, const char* subKey, const std::string& text) {
  return RegSetValueA(key, subKey, REG_SZ, text.c_str(), static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

// Registers or unregisters the filters of g_Templates that carry setup data.
HRESULT RegisterFilters(BOOL bRegister) {
  bool anyFilter = false;
  for (int i = 0; i < g_cTemplates; ++i) anyFilter = anyFilter || g_Templates[i].m_pAMovieSetup_Filter;
  if (!anyFilter) return S_OK;  // a module of plain classes needs no mapper
  // Each success, including S_FALSE on a thread that is already initialised, must be matched by
  // the CoUninitialize below. A failure returns at once because it leaves nothing to match.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                        reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    // The loop ends at the first failure; filters handled before it stay as they were left.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
      const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
      if (!setup) continue;
      if (bRegister) {
        REGFILTER2 rf2{};
        // Version 1 selects the form of REGFILTER2 that describes pins through cPins and rgPins.
        rf2.dwVersion = 1;
        rf2.dwMerit = setup->dwMerit;
        rf2.cPins = setup->nPins;
        rf2.rgPins = setup->lpPin;
        hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                    &rf2);
      } else {
        hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
        // A filter that was never registered is no failure of unregistering.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
      }
    }
    // The mapper must be released while COM is still initialised on this thread.
    mapper->Release();
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return hr;
}

}  // namespace

// Writes the description to the class key, the module path to the server subkey and then the
// threading model as a named value of that subkey. A failure at any step returns SELFREG_E_CLASS
// and leaves the earlier writes in place.
HRESULT AMovieSetupRegisterServer(const CLSID& clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  const std::string key = ClassKey(clsServer);
  const std::string server = key + "\\" + WinStrings::Narrow(szServerType);
  if (!SetDefault(HKEY_CLASSES_ROOT, key.c_str(), WinStrings::Narrow(szDescription)) ||
      !SetDefault(HKEY_CLASSES_ROOT, server.c_str(), WinStrings::Narrow(szFileName)))
    return SELFREG_E_CLASS;
  HKEY serverKey = nullptr;
  // RegSetValueA reaches a key's default value only, so the named value needs an open key.
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_WRITE, &serverKey) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  const std::string model = WinStrings::Narrow(szThreadingModel);
  // The size includes the terminator: "Both" is stored as 5 bytes.
  const LSTATUS status = RegSetValueExA(serverKey, "ThreadingModel", 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(model.c_str()), static_cast<DWORD>(model.size() + 1));
  RegCloseKey(serverKey);
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT AMovieSetupUnregisterServer(const CLSID& clsServer) {
  const std::string key = ClassKey(clsServer);
  // RegDeleteKeyA refuses a key that still has subkeys, so the server subkey goes first. Its
  // result can be ignored: if the subkey remains, deleting the class key fails below.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
  const LSTATUS status = RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
  // A class key that is already gone counts as removed, so unregistering twice succeeds.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// Class keys are written before the filters are registered and removed after they are
// unregistered. Registering stops at the first class that fails; unregistering removes the class
// keys even if the mapper failed, and returns the mapper's result.
STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  char path[MAX_PATH];
  if (GetModuleFileNameA(AmModuleHandle(), path, sizeof(path)) == 0) return HRESULT_FROM_WIN32(GetLastError());
  const std::u16string file = WinStrings::Widen(path);
  if (bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      const HRESULT hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, file.c_str());
      if (FAILED(hr)) return hr;
    }
  }
  const HRESULT hr = RegisterFilters(bRegister);
  if (!bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
  }
  return hr;
}
