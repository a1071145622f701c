// The system device enumerator: the registered members of a filter category, as monikers.
#pragma once

#include "Com/Moniker.h"

inline constexpr IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

struct ICreateDevEnum : public IUnknown {
  // S_FALSE with no enumerator when the category has no members.
  STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};
LUMO_INTERFACE_ID(ICreateDevEnum, IID_ICreateDevEnum);
