// A small COM class served by the COMTESTSERVER module, for the tests of the COM library:
// a counter with one interface, aggregatable.
#pragma once

#include "Com/Unknwn.h"

// {3F1E2D4C-5B6A-4978-8695-A4B3C2D1E0F9}
inline constexpr CLSID CLSID_TestCounter = {0x3F1E2D4C, 0x5B6A, 0x4978, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF9}};
// {7A6B5C4D-3E2F-4011-A2B3-C4D5E6F70819}
inline constexpr IID IID_ITestCounter = {0x7A6B5C4D, 0x3E2F, 0x4011, {0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08, 0x19}};

struct ITestCounter : public IUnknown {
  STDMETHOD(Add)(LONG amount) PURE;
  STDMETHOD(Get)(LONG* value) PURE;
};
LUMO_INTERFACE_ID(ITestCounter, IID_ITestCounter);
