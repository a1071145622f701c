// Class factories of a filter module: the module lists its classes in g_Templates, and the
// class library's DllGetClassObject, DllCanUnloadNow and AMovieDllRegisterServer2 serve them.
#pragma once

#include "DirectShow/BaseClasses/ComBase.h"
#include "DirectShow/FilterMapper.h"
#include "User/Module.h"

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Registers (or removes) every class of g_Templates under HKCR\CLSID with this module as its
// in-process server, and every filter with setup data through the filter mapper.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
// The class keys alone.
HRESULT AMovieSetupRegisterServer(const CLSID& clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = u"Both", LPCWSTR szServerType = u"InprocServer32");
HRESULT AMovieSetupUnregisterServer(const CLSID& clsServer);

// The module the class library is linked into: its DllMain records it; a program that links a
// module's objects directly names the instance its resources are found under.
HMODULE AmModuleHandle();
void AmSetModuleHandle(HMODULE module);
