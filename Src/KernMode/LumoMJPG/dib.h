// The bitmap side of the memory-to-memory codec: bitmap lines sent through the bridge's
// still-transfer window to the codec, and the scanning of motion-JPEG code in the video
// buffers (end of a field, the second field of a buffer, the header length) with the copies
// that move decoded lines and code around.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

// The still-transfer window: 64 words from bridge register 0x300; bit 31 of its first word is
// set while the codec is not ready for the next run.
inline constexpr ULONG DIB_WINDOW = 0x300;
inline constexpr ULONG DIB_WINDOW_WORDS = 64;
inline constexpr ULONG DIB_WINDOW_BUSY = 0x80000000;
inline constexpr ULONG DIB_READY_POLLS = 65535;  // window reads a line writer waits at most

// One bitmap line of `pixels` 32-bit (WriteDIB) or 24-bit (Write24DIB) pixels from `bitmap` +
// `offset` to the codec: 1 done, 0 the codec did not become ready. Neither reads a byte beyond
// the line.
ULONG WriteDIB(BoardExtension* board, const UCHAR* bitmap, ULONG offset, ULONG pixels);
ULONG Write24DIB(BoardExtension* board, const UCHAR* bitmap, ULONG offset, ULONG pixels);

// The last byte 0xD9 before `length` becomes 0 (the codec stops there); its address, or null.
PUCHAR DamageEndCode(PUCHAR data, ULONG length);
// Backwards from the last byte: the offset + 1 of the last 0xD9; 0 when there is none.
ULONG SearchEndOfFrame(const UCHAR* data, ULONG length);
// Forwards: the offset + 1 of the 0xD9 of the first (with `twoFields` the second) pair FF D9;
// 0 when not found within the length.
ULONG SearchEndOfFrameTD(const UCHAR* data, ULONG length, ULONG twoFields);
// Forwards from offset 1: the offset of the 0xD8 of the first pair FF D8; 0 when none.
ULONG Search2ndField(const UCHAR* data, ULONG length);
// The length of the JPEG header up to the entropy-coded data (2 when SOI is followed by no
// marker); 0 when the data does not begin with SOI or a segment runs past `length`.
ULONG ScanHeaderLength(const UCHAR* data, ULONG length);

// Whole 32-bit words first, then the remaining 0-3 bytes.
void MemCpy32B(PVOID destination, const VOID* source, ULONG bytes);
// `lines` lines of `lineBytes` from a packed source (lines of whole 32-bit words) to a
// bottom-up bitmap: the destination moves down in memory by `stride` rounded down to a
// multiple of 4 after each line. Exactly `lineBytes` are written per line.
void MemCpy32(PUCHAR destination, const UCHAR* source, ULONG lineBytes, ULONG stride, ULONG lines);
