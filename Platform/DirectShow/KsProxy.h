// Property sets of pins and filters (the pin category among them).
#pragma once

#include "DirectShow/StrmIf.h"

inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};

// These are the dwPropID values to use with the AMPROPSETID_Pin set.
enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };

// Separate bits for QuerySupported's result: 3 means the property can be both read and written.
#define KSPROPERTY_SUPPORT_GET 1u
#define KSPROPERTY_SUPPORT_SET 2u

// Tells an unknown property set apart from an unknown property within a known set, which has the
// next code.
#define E_PROP_SET_UNSUPPORTED HResultFrom(0x80070492u)
#define E_PROP_ID_UNSUPPORTED HResultFrom(0x80070490u)

// Property data is untyped, so each buffer travels with its size in bytes.
struct IKsPropertySet : public IUnknown {
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData) PURE;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData, DWORD* pcbReturned) PURE;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};
LUMO_INTERFACE_ID(IKsPropertySet, IID_IKsPropertySet);
