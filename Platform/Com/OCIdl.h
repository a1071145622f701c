// Property-page discovery: the object tells which page classes show its settings.
#pragma once

#include "Com/ObjBase.h"

// A counted array of class identifiers in task memory, for the caller to free.
typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
} CAUUID;

inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct ISpecifyPropertyPages : public IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
LUMO_INTERFACE_ID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages);
