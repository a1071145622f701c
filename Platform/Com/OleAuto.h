// Automation basics: BSTR strings, VARIANT values and the IDispatch interface that the
// automation-compatible interfaces derive from, and IPersist.
#pragma once

#include "Com/ObjBase.h"

// A BSTR points at its characters; the byte length sits in the DWORD in front of them and a
// terminator follows them.
typedef OLECHAR* BSTR;
typedef DWORD LCID;
typedef LONG DISPID;
typedef short VARIANT_BOOL;
typedef USHORT VARTYPE;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

STDAPI_(BSTR) SysAllocString(const OLECHAR* psz);
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui);
STDAPI_(void) SysFreeString(BSTR bstrString);
STDAPI_(UINT) SysStringLen(BSTR pbstr);
STDAPI_(UINT) SysStringByteLen(BSTR bstr);

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
};

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LONGLONG llVal;
    LONG* plVal;           // VT_I4 | VT_BYREF
    IUnknown** ppunkVal;   // VT_UNKNOWN | VT_BYREF
  };
};
typedef tagVARIANT VARIANT, VARIANTARG;
static_assert(sizeof(VARIANT) == 16);

STDAPI_(void) VariantInit(VARIANTARG* pvarg);
// Frees what the value owns (a BSTR, an interface reference) and leaves VT_EMPTY.
STDAPI VariantClear(VARIANTARG* pvarg);
STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
#define DISP_E_BADVARTYPE HResultFrom(0x80020008u)
#define DISP_E_MEMBERNOTFOUND HResultFrom(0x80020003u)
#define DISP_E_UNKNOWNNAME HResultFrom(0x80020006u)
#define DISP_E_UNKNOWNINTERFACE HResultFrom(0x80020001u)
#define DISP_E_PARAMNOTFOUND HResultFrom(0x80020004u)
#define DISP_E_TYPEMISMATCH HResultFrom(0x80020005u)
#define DISP_E_NONAMEDARGS HResultFrom(0x80020007u)
#define DISP_E_BADPARAMCOUNT HResultFrom(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL HResultFrom(0x8002000Fu)

// Invoke's kinds of call, and the named argument of a property write.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  LONG scode;
};

struct ITypeInfo;  // type libraries are not part of this machine

inline constexpr IID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = OleGuid(0x0000010C);

struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
LUMO_INTERFACE_ID(IDispatch, IID_IDispatch);

struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
LUMO_INTERFACE_ID(IPersist, IID_IPersist);

// The class id a ProgID names, from HKEY_CLASSES_ROOT\<ProgID>\CLSID; REGDB_E_CLASSNOTREG
// when the ProgID is not registered, CO_E_CLASSSTRING when its class id is no GUID.
STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
