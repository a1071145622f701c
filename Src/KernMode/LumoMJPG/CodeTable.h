// The code table: one physically contiguous block shared with the bridge. The bridge reads the
// STAT_COM table through register 0x11C and writes its finished-transfer reports back into it;
// the rest is the driver's bookkeeping of which video buffer each slot holds.
#pragma once

#include <cstddef>

#include "Kernel/IoTypes.h"
#include "Win/WinTypes.h"

inline constexpr ULONG CODE_TABLE_SIZE = 0x2000;
inline constexpr ULONG CODE_TABLE_SLOTS = 4;         // the bridge's code-buffer slots
inline constexpr ULONG CODE_TABLE_MAX_BUFFERS = 256;  // video buffers a layout may have
inline constexpr ULONG CODE_TABLE_NO_BUFFER = 0xFFFFFFFF;

// STAT_COM entries. Bit 0 set: the slot belongs to the driver; the value 1 alone marks it
// unused, any other odd value is the bridge's report of a finished transfer. An even value is
// the physical address of a fragment entry and hands the slot to the bridge.
inline constexpr ULONG STAT_COM_DRIVER_OWNED = 0x00000001;
inline constexpr ULONG STAT_COM_UNUSED = 0x00000001;
inline constexpr ULONG STAT_COM_LENGTH_SHIFT = 1;
inline constexpr ULONG STAT_COM_LENGTH_MASK = 0x003FFFFF;  // bits 1-22 after the shift
inline constexpr ULONG STAT_COM_FRAME_SHIFT = 24;          // bits 24-31: the bridge's frame count

inline constexpr ULONG CODE_FRAGMENT_LAST = 0x00000001;  // in a fragment's size word

struct CodeFragment {
  ULONG Address;  // physical address of the buffer
  ULONG Size;     // bytes, with CODE_FRAGMENT_LAST
};

struct LumoCodeTable {
  PMDL Mdl;  // the table's own descriptor list
  ULONG MdlHigh;
  PHYSICAL_ADDRESS PhysicalAddress;  // of the table itself
  ULONG SlotBuffer[CODE_TABLE_SLOTS];  // video buffer each slot holds, CODE_TABLE_NO_BUFFER = empty
  ULONG HardwareOwned[CODE_TABLE_MAX_BUFFERS];  // non-zero while the bridge holds the buffer
  ULONG StatCom[CODE_TABLE_SLOTS];
  CodeFragment Fragment[CODE_TABLE_MAX_BUFFERS];
  ULONGLONG FragmentAddress[CODE_TABLE_MAX_BUFFERS];  // physical address of each fragment entry
};

static_assert(offsetof(LumoCodeTable, PhysicalAddress) == 0x008);
static_assert(offsetof(LumoCodeTable, SlotBuffer) == 0x010);
static_assert(offsetof(LumoCodeTable, HardwareOwned) == 0x020);
static_assert(offsetof(LumoCodeTable, StatCom) == 0x420);
static_assert(offsetof(LumoCodeTable, Fragment) == 0x430);
static_assert(offsetof(LumoCodeTable, FragmentAddress) == 0xC30);
static_assert(sizeof(CodeFragment) == 8);
static_assert(sizeof(LumoCodeTable) <= CODE_TABLE_SIZE);
