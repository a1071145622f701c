// The COM library of the emulated machine: apartments per thread, in-process servers found
// through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 and loaded with the module loader, the
// task allocator and the GUID text forms.
#pragma once

#include <type_traits>

#include "Com/Unknwn.h"

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagCOINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

inline constexpr IID IID_IMalloc = OleGuid(0x00000002);

struct IMalloc : public IUnknown {
  STDMETHOD_(void*, Alloc)(SIZE_T cb) PURE;
  STDMETHOD_(void*, Realloc)(void* pv, SIZE_T cb) PURE;
  STDMETHOD_(void, Free)(void* pv) PURE;
  STDMETHOD_(SIZE_T, GetSize)(void* pv) PURE;
  STDMETHOD_(int, DidAlloc)(void* pv) PURE;
  STDMETHOD_(void, HeapMinimize)() PURE;
};
LUMO_INTERFACE_ID(IMalloc, IID_IMalloc);

// S_OK for the first initialisation of a thread, S_FALSE for the next ones (each wants its
// CoUninitialize), RPC_E_CHANGED_MODE for another concurrency model.
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI_(void) CoUninitialize();

// The class object of an in-process server: REGDB_E_CLASSNOTREG without a registration,
// CO_E_DLLNOTFOUND when the module does not load, CO_E_ERRORINDLL without DllGetClassObject.
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Frees every server module whose DllCanUnloadNow answers S_OK.
STDAPI_(void) CoFreeUnusedLibraries();

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);
STDAPI CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": answers the characters written with the
// terminator, or 0 when fewer than 39 fit.
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The braces form only; CO_E_CLASSSTRING for anything else.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
#define CO_E_CLASSSTRING HResultFrom(0x800401F3u)

// The signatures a server module exports.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();
typedef HRESULT(STDAPICALLTYPE* LPFNREGISTERSERVER)();

namespace Machine::Com {
// Task allocations not yet freed (leak checks in tests).
size_t OutstandingTaskAllocations();
// Forgets every loaded server and apartment (tests).
void ResetForTest();
}  // namespace Machine::Com
