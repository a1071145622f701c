// I/O-control code layout shared by drivers and their callers.
#pragma once

#include "Win/WinTypes.h"

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// Device type sits in bits 16 to 31, access in 14 and 15, function in 2 to 13, method in 0 and 1:
// (0x22, 0x800, 0, 0) gives 0x222000.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  ((static_cast<ULONG>(DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

#define DEVICE_TYPE_FROM_CTL_CODE(code) ((static_cast<ULONG>(code) & 0xFFFF0000u) >> 16)
#define METHOD_FROM_CTL_CODE(code) (static_cast<ULONG>(code) & 3u)
// The mask drops access and device bits: 0x222000 gives 0x800.
#define FUNCTION_FROM_CTL_CODE(code) ((static_cast<ULONG>(code) >> 2) & 0xFFFu)
