// Monikers and property bags: the interfaces through which the system device enumerator hands
// out the registered members of a category, with their real identifiers and slot order.
#pragma once

#include "Com/OleAuto.h"

// Declares the binary contract for walking a list of monikers and reading the properties behind
// them. A client takes monikers from IEnumMoniker::Next, asks BindToStorage for an IPropertyBag
// and reads named values from it as VARIANTs. The methods are pure virtual, so their order of
// declaration is the vtable layout: inserting, moving or removing one breaks callers built against
// the interface. IStream and IBindCtx appear only behind pointers, so a forward declaration is
// enough.
struct IStream;
struct IBindCtx;

inline constexpr IID IID_IPersistStream = OleGuid(0x00000109);
inline constexpr IID IID_IMoniker = OleGuid(0x0000000F);
inline constexpr IID IID_IEnumMoniker = OleGuid(0x00000102);
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IErrorLog = {0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

#define MK_E_NOOBJECT HResultFrom(0x800401E5u)
// A success code, since its top bit is clear: SUCCEEDED holds for it, so a caller of Reduce has to
// compare against it to learn that nothing was reduced further.
#define MK_S_REDUCED_TO_SELF HResultFrom(0x000401E2u)
#define MKSYS_NONE 0

struct IErrorLog : public IUnknown {
  STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
};

struct IPropertyBag : public IUnknown {
  // A value of the requested type, or of the stored one for VT_EMPTY.
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};

struct IPersistStream : public IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* pStm) PURE;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};

struct IEnumMoniker;

// Three IUnknown slots, GetClassID and the four of IPersistStream come first, so BindToObject is
// slot 8, counting from 0.
struct IMoniker : public IPersistStream {
  STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
  STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
  STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
  STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
  STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
  STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
  STDMETHOD(Hash)(DWORD* pdwHash) PURE;
  STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
  STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
  STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
  STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
  STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
  STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
  STDMETHOD(ParseDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten,
                              IMoniker** ppmkOut) PURE;
  STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;
};

struct IEnumMoniker : public IUnknown {
  // Each moniker stored in rgelt carries a reference that the caller releases. Fewer than celt
  // gives S_FALSE, which still passes SUCCEEDED, so a loop must test for S_OK.
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};

LUMO_INTERFACE_ID(IPropertyBag, IID_IPropertyBag);
LUMO_INTERFACE_ID(IErrorLog, IID_IErrorLog);
LUMO_INTERFACE_ID(IPersistStream, IID_IPersistStream);
LUMO_INTERFACE_ID(IMoniker, IID_IMoniker);
LUMO_INTERFACE_ID(IEnumMoniker, IID_IEnumMoniker);
