// The root of every COM interface, and the class factory. Interfaces are abstract classes whose
// virtual tables have the target's slot order: QueryInterface, AddRef, Release, then each
// interface's methods in declaration order, all with the target's calling convention.
#pragma once

#include "Win/Guid.h"
#include "Win/WinError.h"
#include "Win/WinTypes.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// The identifiers of the system interfaces: {xxxxxxxx-0000-0000-C000-000000000046}.
constexpr GUID OleGuid(DWORD data1) { return {data1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

inline constexpr IID IID_IUnknown = OleGuid(0x00000000);
inline constexpr IID IID_IClassFactory = OleGuid(0x00000001);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects go by Release, never by delete through an interface
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};

// The interface identifier that goes with an interface type (uuidof).
template <class Interface>
struct InterfaceId;
#define LUMO_INTERFACE_ID(Interface, iid) \
  template <>                             \
  struct InterfaceId<Interface> {         \
    static constexpr const IID& Id = iid; \
  }
LUMO_INTERFACE_ID(IUnknown, IID_IUnknown);
LUMO_INTERFACE_ID(IClassFactory, IID_IClassFactory);
#define IID_PPV_ARGS(pp) InterfaceId<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::Id, \
                         reinterpret_cast<void**>(pp)

#define CLASS_E_NOAGGREGATION HResultFrom(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE HResultFrom(0x80040111u)
#define REGDB_E_CLASSNOTREG HResultFrom(0x80040154u)
#define CO_E_NOTINITIALIZED HResultFrom(0x800401F0u)
#define CO_E_DLLNOTFOUND HResultFrom(0x800401F8u)
#define CO_E_ERRORINDLL HResultFrom(0x800401F9u)
#define RPC_E_CHANGED_MODE HResultFrom(0x80010106u)
#define SELFREG_E_CLASS HResultFrom(0x80040201u)
