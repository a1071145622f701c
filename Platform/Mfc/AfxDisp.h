// OLE automation of the class library: CCmdTarget with its dispatch map and IDispatch, the
// class factories (COleObjectFactory) and module states of an in-process server, and the
// application lock that keeps a server loaded while its objects live.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Com/OleAuto.h"
#include "Mfc/AfxObject.h"
#include "User/Module.h"

typedef IDispatch* LPDISPATCH;

// ---- module states ----

class COleObjectFactory;

// What one module (the program or a DLL) keeps of the class library: its instance handle, its
// class factories and the count of its live objects and application locks.
struct AFX_MODULE_STATE {
  HINSTANCE m_hCurrentInstanceHandle = nullptr;
  COleObjectFactory* m_pFactoryFirst = nullptr;
  std::atomic<LONG> m_nObjectCount{0};
};

// The module state the calling thread works in: the one AFX_MANAGE_STATE chose, else the
// program's.
AFX_MODULE_STATE* AfxGetModuleState();
AFX_MODULE_STATE* AfxGetAppModuleState();
// A DLL's own module state. Each DLL links its own copy (platform_mfc_dll), so the function
// answers the state of the module it is called from.
AFX_MODULE_STATE* AfxGetStaticModuleState();
HINSTANCE AfxGetInstanceHandle();

// Switches the thread to a module state for the rest of the scope.
class AFX_MAINTAIN_STATE2 {
 public:
  explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state);
  ~AFX_MAINTAIN_STATE2();
  AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
  AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

 private:
  AFX_MODULE_STATE* m_pPrevious;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

// Every automation object locks its module's application while it lives.
void AfxOleLockApp();
void AfxOleUnlockApp();
// True when the current module has no live object, no application lock and no locked factory.
BOOL AfxOleCanExitApp();

// ---- dispatch maps ----

// Parameter lists: one byte a parameter, the VARTYPE it is passed as.
inline constexpr BYTE VT_MFCBYREF = 0x40;  // in a parameter list: by reference
#define VTS_NONE ""
#define VTS_I4 "\x03"
#define VTS_PI4 "\x43"       // LONG*, from VT_I4 | VT_BYREF
#define VTS_BSTR "\x08"      // LPCSTR, the BSTR converted to 8-bit characters
#define VTS_UNKNOWN "\x0D"   // LPUNKNOWN
#define VTS_PUNKNOWN "\x4D"  // LPUNKNOWN*, from VT_UNKNOWN | VT_BYREF

class CCmdTarget;

enum AFX_DISPKIND { afxDispMethod, afxDispProperty };

// A method called with its arguments converted to one machine word each.
typedef LONG (*AFX_DISPCALL)(CCmdTarget* target, const uintptr_t* args);
typedef LONG* (*AFX_DISPPROP)(CCmdTarget* target);
typedef void (*AFX_DISPNOTIFY)(CCmdTarget* target);
typedef LONG (*AFX_DISPGET)(CCmdTarget* target);
typedef void (*AFX_DISPPUT)(CCmdTarget* target, LONG value);

struct AFX_DISPMAP_ENTRY {
  LPCSTR lpszName;       // none ends the map
  AFX_DISPKIND nKind;
  VARTYPE vt;            // the result of a method, the type of a property
  LPCSTR lpszParams;     // a method's parameter list
  AFX_DISPCALL pfnCall;  // a method
  AFX_DISPPROP pfnProp;  // a property's value
  AFX_DISPNOTIFY pfnSet; // a property's change handler
  AFX_DISPGET pfnGet;    // a property read and written through members instead
  AFX_DISPPUT pfnPut;
};

struct AFX_DISPMAP {
  const AFX_DISPMAP* pBaseMap;
  const AFX_DISPMAP_ENTRY* lpEntries;
};

template <typename A>
A AfxDispArg(uintptr_t word) {
  if constexpr (std::is_pointer_v<A>)
    return reinterpret_cast<A>(word);
  else
    return static_cast<A>(word);
}

// Calls a member with the arguments Invoke converted; the parameter list must name as many.
template <auto Pmf, size_t nParams>
struct AfxDispatchThunk;
template <class T, class R, class... A, R (T::*Pmf)(A...), size_t nParams>
struct AfxDispatchThunk<Pmf, nParams> {
  static_assert(sizeof...(A) == nParams, "the parameter list does not match the member");
  static_assert(((sizeof(A) <= sizeof(uintptr_t)) && ...));
  static LONG Call(CCmdTarget* target, const uintptr_t* args) { return Do(target, args, std::index_sequence_for<A...>{}); }
  template <size_t... I>
  static LONG Do(CCmdTarget* target, const uintptr_t* args, std::index_sequence<I...>) {
    return static_cast<LONG>((static_cast<T*>(target)->*Pmf)(AfxDispArg<A>(args[I])...));
  }
};

template <auto Pmf>
struct AfxGetThunk;
template <class T, LONG (T::*Pmf)()>
struct AfxGetThunk<Pmf> {
  static LONG Call(CCmdTarget* target) { return (static_cast<T*>(target)->*Pmf)(); }
};

template <auto Pmf>
struct AfxPutThunk;
template <class T, void (T::*Pmf)(LONG)>
struct AfxPutThunk<Pmf> {
  static void Call(CCmdTarget* target, LONG value) { (static_cast<T*>(target)->*Pmf)(value); }
};

template <auto Pmf>
struct AfxNotifyThunk;
template <class T, void (T::*Pmf)()>
struct AfxNotifyThunk<Pmf> {
  static void Call(CCmdTarget* target) { (static_cast<T*>(target)->*Pmf)(); }
};

#define DECLARE_DISPATCH_MAP()                               \
 protected:                                                  \
  static const AFX_DISPMAP_ENTRY _dispatchEntries[];         \
  static const AFX_DISPMAP dispatchMap;                      \
  const AFX_DISPMAP* GetDispatchMap() const override;

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                              \
  const AFX_DISPMAP* theClass::GetDispatchMap() const { return &theClass::dispatchMap; }     \
  const AFX_DISPMAP theClass::dispatchMap = {&baseClass::dispatchMap, &theClass::_dispatchEntries[0]}; \
  const AFX_DISPMAP_ENTRY theClass::_dispatchEntries[] = {

#define DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams)                     \
  {szExternalName, afxDispMethod, vtRetVal, vtsParams,                                               \
   &AfxDispatchThunk<&theClass::pfnMember, sizeof(vtsParams) - 1>::Call, nullptr, nullptr, nullptr, nullptr},

// A LONG property kept in the object; a write stores the value, then runs the handler.
#define DISP_PROPERTY_NOTIFY(theClass, szExternalName, memberName, pfnAfterSet, vtPropType)          \
  {szExternalName, afxDispProperty, vtPropType, nullptr, nullptr,                                     \
   [](CCmdTarget* t) -> LONG* { return &static_cast<theClass*>(t)->memberName; },                    \
   &AfxNotifyThunk<&theClass::pfnAfterSet>::Call, nullptr, nullptr},

// A LONG property read and written through two members.
#define DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType)                       \
  {szExternalName, afxDispProperty, vtPropType, nullptr, nullptr, nullptr, nullptr,                  \
   &AfxGetThunk<&theClass::pfnGet>::Call, &AfxPutThunk<&theClass::pfnSet>::Call},

#define END_DISPATCH_MAP() {nullptr, afxDispMethod, VT_EMPTY, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---- CCmdTarget ----

// The automation root. An object starts with one reference, which its creator gives up; the
// last release runs OnFinalRelease, which deletes it. Its IDispatch finds members by name
// (case-insensitively) in its dispatch maps; a member's DISPID is its position in the map.
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  CCmdTarget();
  ~CCmdTarget() override;

  void EnableAutomation();
  // Interface ids, besides IDispatch, that QueryInterface answers with the dispatch interface.
  void EnableDispatchInterface(REFIID iid);
  LPDISPATCH GetIDispatch(BOOL bAddRef);
  static CCmdTarget* FromIDispatch(LPDISPATCH lpDispatch);

  DWORD ExternalAddRef();
  DWORD ExternalRelease();
  HRESULT ExternalQueryInterface(const IID* iid, void** ppv);
  virtual void OnFinalRelease();

  // Dispatch by DISPID: -1 none of that name.
  DISPID MemberIdOfName(LPCSTR name) const;

  static const AFX_DISPMAP dispatchMap;
  // The module state the object was made in; its calls from outside run in it.
  AFX_MODULE_STATE* m_pModuleState;

 protected:
  virtual const AFX_DISPMAP* GetDispatchMap() const;

 private:
  struct XDispatch final : public IDispatch {
    CCmdTarget* m_pOwner = nullptr;
    CCmdTarget* Owner();
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  };

  const AFX_DISPMAP_ENTRY* EntryOf(DISPID id) const;
  HRESULT InvokeProperty(const AFX_DISPMAP_ENTRY* entry, WORD flags, DISPPARAMS* params, VARIANT* result,
                         UINT* argErr);
  HRESULT InvokeMethod(const AFX_DISPMAP_ENTRY* entry, DISPPARAMS* params, VARIANT* result, UINT* argErr);

  std::atomic<LONG> m_dwRef{1};
  bool m_bAutomation = false;
  IID m_iidDispatch = IID_NULL;
  XDispatch m_xDispatch;
};

// ---- class factories ----

// The class factory of one dynamically created class, listed in the module state it was made
// in, with the registration of an in-process server.
class COleObjectFactory {
 public:
  COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCSTR lpszProgID);
  ~COleObjectFactory();
  COleObjectFactory(const COleObjectFactory&) = delete;
  COleObjectFactory& operator=(const COleObjectFactory&) = delete;

  REFCLSID GetClassID() const { return m_clsid; }
  LPCSTR GetProgID() const { return m_lpszProgID; }
  // Writes (or removes) the class id, ProgID and in-process server keys.
  BOOL UpdateRegistry(BOOL bRegister);
  static BOOL UpdateRegistryAll(BOOL bRegister);
  IClassFactory* GetClassFactory() { return &m_xClassFactory; }
  LONG LockCount() const { return m_nLocks.load(); }

  COleObjectFactory* m_pNextFactory;

 private:
  struct XClassFactory final : public IClassFactory {
    COleObjectFactory* m_pOwner = nullptr;
    COleObjectFactory* Owner();
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    STDMETHODIMP LockServer(BOOL fLock) override;
  };

  CLSID m_clsid;
  const CRuntimeClass* m_pRuntimeClass;
  BOOL m_bMultiInstance;
  LPCSTR m_lpszProgID;
  AFX_MODULE_STATE* m_pModuleState;
  std::atomic<LONG> m_nLocks{0};
  XClassFactory m_xClassFactory;
};

// The exports of an in-process server, over the current module state's factories.
HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
HRESULT AfxDllCanUnloadNow();
