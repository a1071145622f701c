// The JPEG codec logic of both bridge variants: a ZR36050 reached through a page and a data
// guest device on the first, a ZR36060 (module Z36060) on the second. Both share the register
// numbers 0x00-0x21 and the marker memory layout, so set-up per mode, the marker segments of
// the JPEG header, quality, code volume, start, idle and readiness are written once here.
// Called from StartIo's mode code only.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// ---------------------------------------------------------------------------------------------
// Codec registers and marker indexes (10-bit codec index)
// ---------------------------------------------------------------------------------------------

inline constexpr ULONG CODER_GO = 0x00;
inline constexpr ULONG CODER_HARDWARE = 0x02;
inline constexpr ULONG CODER_MODE = 0x03;
inline constexpr ULONG CODER_OPTIONS = 0x04;
inline constexpr ULONG CODER_MBCV = 0x05;        // maximum block code volume
inline constexpr ULONG CODER_MARKERS_EN = 0x06;
inline constexpr ULONG CODER_INT_REQ0 = 0x07;
inline constexpr ULONG CODER_INT_REQ1 = 0x08;
inline constexpr ULONG CODER_TCV_NET = 0x09;     // 4 bytes, most significant first
inline constexpr ULONG CODER_TCV_DATA = 0x0D;    // 4 bytes
inline constexpr ULONG CODER_SF_HI = 0x11;
inline constexpr ULONG CODER_SF_LO = 0x12;
inline constexpr ULONG CODER_AF = 0x13;          // 3 bytes
inline constexpr ULONG CODER_ACCOUNTS = 0x16;    // 0x16-0x21: code volume accounts, cleared
inline constexpr ULONG CODER_ACCOUNTS_END = 0x21;
inline constexpr ULONG CODER_STATUS050 = 0x2F;
inline constexpr UCHAR CODER_STATUS050_READY = 0x04;
inline constexpr UCHAR CODER_STATUS050_MASK = 0xDF;

inline constexpr ULONG CODER_SOF_INDEX050 = 0x040;
inline constexpr ULONG CODER_SOF_INDEX060 = 0x060;
inline constexpr ULONG CODER_SOS_INDEX = 0x07A;
inline constexpr ULONG CODER_DRI_INDEX = 0x0C0;
inline constexpr ULONG CODER_DQT_INDEX = 0x0CC;
inline constexpr ULONG CODER_DHT_INDEX = 0x1D4;
inline constexpr ULONG CODER_APP_INDEX = 0x380;
inline constexpr ULONG CODER_COM_INDEX = 0x3C0;

// Register values of the set-up.
inline constexpr UCHAR CODER_HARDWARE050 = 0x40;
inline constexpr UCHAR CODER_HARDWARE060 = 0x01;
inline constexpr UCHAR CODER_INT_REQ1_050 = 0x03;
inline constexpr UCHAR CODER_MODE_LOAD_COMPRESS = 0x90;
inline constexpr UCHAR CODER_MODE_COMPRESS = 0xA4;
inline constexpr UCHAR CODER_MODE_LOAD_EXPAND = 0x10;
inline constexpr UCHAR CODER_MBCV_FULL = 0xFF;  // board types 3, 4 and 8
inline constexpr UCHAR CODER_MBCV_DEFAULT = 0xF0;
inline constexpr UCHAR CODER_MARKERS_LOAD = 0x01;
inline constexpr UCHAR CODER_MARKERS_FIELD = 0xD0;  // APP, COM and DQT in every field

// Quality and code volume.
inline constexpr ULONG CODER_QUALITY_MAX = 10000;
inline constexpr ULONG CODER_SF_MIN = 1;
inline constexpr ULONG CODER_SF_MAX = 0xFFFF;
inline constexpr ULONG CODER_VOLUME_ONE_FIELD = 127000;  // bytes per buffer when none is given
inline constexpr ULONG CODER_VOLUME_TWO_FIELDS = 63500;
inline constexpr ULONG CODER_LARGEST_VIDEO_BUFFER = 0x60000;
inline constexpr ULONG CODER_HEADER_EXTRA = 4;  // SOI and EOI
inline constexpr ULONG CODER_BITS_PER_SAMPLE = 8;  // the only precision a baseline frame header holds

// Waits, in milliseconds.
inline constexpr ULONG CODER_READY_WAIT_MS = 50;
inline constexpr ULONG CODER_INIT_SETTLE_MS = 100;

// Marker segment tables.
inline constexpr ULONG CODER_MAX_COMPONENTS = 3;
inline constexpr ULONG CODER_SAMPLING_GREY = 0;
inline constexpr ULONG CODER_SAMPLING_420 = 1;
inline constexpr ULONG CODER_SAMPLING_422 = 2;
extern const UCHAR QTid[CODER_MAX_COMPONENTS];
extern const UCHAR SCAN1_HDCid[CODER_MAX_COMPONENTS];
extern const UCHAR SCAN1_HACid[CODER_MAX_COMPONENTS];
extern const UCHAR HMCU_SIZE[3];
extern const UCHAR VMCU_SIZE[3];
extern const UCHAR H_S_R[3][8];
extern const UCHAR V_S_R[3][8];
extern const UCHAR gYQtable[64];
extern const UCHAR gUVQtable[64];
inline constexpr ULONG DEFAULT_HUFF_TABLES_SIZE = 416;
extern const UCHAR DefaultHuffTables[DEFAULT_HUFF_TABLES_SIZE];

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Board start: codec out of reset and clocked (ZR36050) or woken and idle (ZR36060). 0.
ULONG CoderInit(BoardExtension* board);
// ZR36060: sleep; ZR36050: nothing.
void CoderDeinit(BoardExtension* board);
// Sets the codec up for the board's mode word (`mode` is not looked at): the JPEG header and
// bit budget for capture and compression, the Huffman tables for playback and decompression.
// 1 configured, 0 when the mode needs no codec or the block asks for a precision other than 8
// bits per sample, which the codec cannot code.
ULONG CoderCfg(BoardExtension* board, const LumoModeParams* params, ULONG mode);
void CoderStart(BoardExtension* board);
// Quality 0..10000 (higher values give the finest factor) into the scale-factor registers.
void CoderSetQuality(BoardExtension* board, ULONG quality);
// ZR36050: 1; ZR36060: 1 when idle within 50 ms, else 0.
ULONG IsCoderIdle(BoardExtension* board);
// ZR36050: 0 when the ready bit is set within 50 ms, 1 on time-out; ZR36060: 1.
ULONG CoderWaitReady(BoardExtension* board);

ULONG CoderCalcScaleFactor(BoardExtension* board, ULONG quality);
// The bit budget per field for a header of `headerSize` bytes.
ULONG CoderCalcCodeVolume(BoardExtension* board, const LumoModeParams* params, ULONG headerSize);
// SOF + SOS + DQT + APP0 + COM as last written, and SOI/EOI.
ULONG CoderHeaderSize(const BoardExtension* board);

// Register access by codec index on either variant.
void CoderWriteReg(BoardExtension* board, ULONG index, UCHAR value);
UCHAR CoderReadReg(BoardExtension* board, ULONG index);
// ZR36060: the address-high register (guest 0 register 1).
void CoderSetPage(BoardExtension* board, UCHAR page);
