// The ZR36060's own access, reset, sleep, frame line, status and table-load steps (second
// bridge variant). Index bits 8-9 go to guest 0 register 1, bits 0-7 to register 2, the data
// through register 3; guest 1 register 0 is the start strobe.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr ULONG Z060_GUEST_INDEX = 0;
inline constexpr ULONG Z060_GUEST_START = 1;
inline constexpr ULONG Z060_REG_INDEX_HIGH = 1;
inline constexpr ULONG Z060_REG_INDEX_LOW = 2;
inline constexpr ULONG Z060_REG_DATA = 3;

inline constexpr ULONG Z060_LOAD = 0x00;
inline constexpr UCHAR Z060_LOAD_START = 0x81;
inline constexpr ULONG Z060_LOAD_STATUS = 0x01;
inline constexpr UCHAR Z060_LOAD_BUSY = 0x80;
inline constexpr ULONG Z060_STATUS = 0x08;
inline constexpr UCHAR Z060_STATUS_IDLE = 0x02;
inline constexpr UCHAR Z060_STATUS_MASK = 0x0F;
inline constexpr ULONG Z060_DEVICE_ID = 0x22;
inline constexpr ULONG Z060_REVISION = 0x23;
inline constexpr ULONG Z060_VIDEO_CONTROL = 0x30;
inline constexpr ULONG Z060_VIDEO_POLARITY = 0x31;
inline constexpr ULONG Z060_SCALING = 0x32;
inline constexpr ULONG Z060_ACTIVE_AREA = 0x42;  // 0x42-0x49: y start, y end, x start, x end

inline constexpr ULONG Z060_IDLE_WAIT_MS = 50;
inline constexpr ULONG Z060_INIT_IDLE_WAIT_MS = 100;
inline constexpr ULONG Z060_LOAD_WAIT_MS = 100;

void Write060(BoardExtension* board, ULONG index, UCHAR value);
UCHAR Read060(BoardExtension* board, ULONG index);
void GetVersion060(BoardExtension* board, PUCHAR id, PUCHAR revision);
void Default060(BoardExtension* board);
// On pulls the frame line low, off lets it high.
void FrameSet060(BoardExtension* board, BOOLEAN on);
// Reset060 and SleepMode060 (TRUE = in reset, asleep) are declared with the bridge layer.
// 1 when the codec reports idle.
ULONG CheckIdle060(BoardExtension* board);
// Waits for idle (50 ms), starts the table load and waits for it (100 ms): 1 loaded, 0 on
// either time-out.
ULONG StartLoadTables060(BoardExtension* board);
// 1 when the load-busy bit cleared within 100 ms.
ULONG WaitLoad060(BoardExtension* board);
void CoderStart060(BoardExtension* board);
// CoderStatus060 is declared with the bridge layer: status = register 0x08 & 0x0F, judged by
// the mode word; 1 good.
