// The user-mode side of the board driver, shared by the capture and playback filters: finding
// and opening boards, the cross-process board lock, the I/O-control wrappers, the helpers that
// work on the parameter block, the driver-shared buffer tables, the MJPEG format block and the
// capture and overlay geometry, and the registry copy of the parameter block.
//
// Free functions; the only state is the process-wide table of board paths. Results are
// HRESULTs (or TRUE/FALSE for questions); a closed handle is INVALID_HANDLE_VALUE, never 0.
#pragma once

#include <cstddef>

#include "LumoIoctl.h"
#include "User/Registry.h"
#include "Win/WinError.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

// ---------------------------------------------------------------------------------------------
// Blocks and constants
// ---------------------------------------------------------------------------------------------

// The filters keep and send a longer parameter block than the driver reads; the tail travels
// as zeros.
inline constexpr DWORD LUMO_PARAMS_BLOCK_SIZE = 540;
inline constexpr DWORD LUMO_PARAMS_ANSWER_SIZE = 48;  // a LumoParamResult and 4 bytes of slack

struct LumoParamsBlock {
  LumoModeParams Params;
  BYTE Tail[LUMO_PARAMS_BLOCK_SIZE - LUMO_MODE_PARAMS_SIZE];
};
static_assert(sizeof(LumoParamsBlock) == LUMO_PARAMS_BLOCK_SIZE);
static_assert(offsetof(LumoParamsBlock, Tail) == LUMO_MODE_PARAMS_SIZE);

struct LumoParamsAnswer {
  LumoParamResult Result;
  DWORD Slack;
};
static_assert(sizeof(LumoParamsAnswer) == LUMO_PARAMS_ANSWER_SIZE);

// The format block of the capture pin's MJPEG media type.
struct MjpgFormatHeader {
  BITMAPINFOHEADER bmiHeader;
  JPEGINFOHEADER jpegHeader;
};
static_assert(sizeof(MjpgFormatHeader) == 64);
static_assert(offsetof(MjpgFormatHeader, jpegHeader) == 40);

inline constexpr int LUMO_MAX_BOARDS = 8;
inline constexpr int LUMO_BOARD_PATH_SIZE = 1024;

// Frame periods in microseconds.
inline constexpr DWORD LUMO_US_PER_FRAME_625 = 40000;
inline constexpr DWORD LUMO_US_PER_FRAME_525 = 33367;
// 30 000 / 1.001 frames a second come out of 10 x 33366 or 33367 microseconds unrounded.
inline constexpr LONGLONG LUMO_NTSC_FRAME_TIME = 333667;
inline constexpr LONGLONG LUMO_NTSC_FRAME_TIME_LOW = 333660;
inline constexpr LONGLONG LUMO_NTSC_FRAME_TIME_HIGH = 333670;
// A frame period in 100-ns units, with the 525-line period exact.
constexpr LONGLONG FrameTimeOf(DWORD usPerFrame) {
  const LONGLONG t = static_cast<LONGLONG>(usPerFrame) * 10;
  return t >= LUMO_NTSC_FRAME_TIME_LOW && t <= LUMO_NTSC_FRAME_TIME_HIGH ? LUMO_NTSC_FRAME_TIME : t;
}

// Field order words: separate fields with field id 1 first, with field id 2 first, or whole
// interlaced frames.
inline constexpr LONG LUMO_FIELD_ORDER_ID1_FIRST = 0;
inline constexpr LONG LUMO_FIELD_ORDER_ID2_FIRST = 1;
inline constexpr LONG LUMO_FIELD_ORDER_FRAMES = 2;
// Field mode words: what one media sample holds.
inline constexpr LONG LUMO_FIELD_MODE_FRAME = 0;
inline constexpr LONG LUMO_FIELD_MODE_ONE_FIELD = 1;
inline constexpr LONG LUMO_FIELD_MODE_TWO_FIELDS = 2;

// Registry places (under HKEY_LOCAL_MACHINE) and the user's locale (under HKEY_CURRENT_USER).
inline constexpr const char* LUMO_MAIN_KEY = "Software\\Corvane Systems\\LumoMJPG";
inline constexpr const char* LUMO_BOARD_CONFIG_KEY_FORMAT = "Software\\Corvane Systems\\LumoMJPG\\BoardConfig_%d";
inline constexpr const char* LUMO_VALUE_FIELD_ORDER = "FieldOrder";
inline constexpr const char* LUMO_VALUE_FIELD_MODE = "FieldMode";
inline constexpr const char* LUMO_VALUE_DEVICEPARM = "Deviceparm";
inline constexpr const char* LUMO_VALUE_US_PER_FRAME = "MicroSecPerFrame";
inline constexpr const char* LUMO_LOCALE_KEY = "Control Panel\\International";
inline constexpr const char* LUMO_LOCALE_VALUE = "Locale";
inline constexpr int LUMO_CONFIG_KEY_SIZE = 128;  // enough for either key path

// The named mutex that lets one streaming client at a time use a board, across processes.
inline constexpr const char* LUMO_BOARD_MUTEX_FORMAT = "LumoMJPEG_Board_%ld";

// ---------------------------------------------------------------------------------------------
// Discovery, open and lock
// ---------------------------------------------------------------------------------------------

HRESULT CountBoards(int* count);
HRESULT EnumBoardsByInterface(int* count);
HRESULT EnumBoardsByName(int* count);
HRESULT OpenBoard(unsigned index, HANDLE* device);
HRESULT OpenDevicePath(const char* path, HANDLE* device);
HRESULT CloseBoard(HANDLE* device);
HRESULT LockBoard(HANDLE* mutex, LONG boardIndex, BOOL acquire);
// The path stored in a slot of the table ("" past the count); for diagnostics and tests.
const char* BoardPath(int slot);
// Empties the table so that the next use enumerates again (boards came or went).
void ForgetBoards();

// ---------------------------------------------------------------------------------------------
// I/O-control wrappers
// ---------------------------------------------------------------------------------------------

HRESULT GetBoardFlags(HANDLE device, DWORD* flags);
HRESULT GetDriverInfo(HANDLE device, LumoDriverInfo* info);
HRESULT SetParams(HANDLE device, LumoParamsBlock* params);
HRESULT InitCapture(HANDLE device, LumoParamsBlock* params, DWORD flags, BOOL audio);
HRESULT StartStream(HANDLE device);
HRESULT PauseStream(HANDLE device);
HRESULT StopStream(HANDLE device);
HRESULT FiniStream(HANDLE device, LumoParamsBlock* params);
HRESULT RestartStream(HANDLE device, LumoParamsBlock* params, const LumoDriverInfo* info, LONG* busy);
HRESULT SetNonDsSettings(HANDLE device, LumoNonDsSettings* settings);
HRESULT GetNonDsSettings(HANDLE device, LumoNonDsSettings* settings);
HRESULT MapBuffers(HANDLE device, LumoParamsBlock* params, const LumoDriverInfo* info, LumoBufferMap* map,
                   LumoOverlayMap* overlay, DWORD flags);
HRESULT UnmapBuffers(HANDLE device, const LumoDriverInfo* info, LumoOverlayMap* overlay);
// One mode request, with the block and a zeroed answer, or bare when `params` is null; FALSE
// with the driver's error in GetLastError.
BOOL SendModeRequest(HANDLE device, DWORD code, LumoParamsBlock* params, LumoParamsAnswer* answer);

// Retry rules of the wrappers that meet a busy driver.
inline constexpr int LUMO_BUSY_ATTEMPTS = 30;
inline constexpr DWORD LUMO_START_RETRY_MS = 100;
inline constexpr DWORD LUMO_FINI_RETRY_MS = 10;
// What the first word of a buffer request holds when the library sizes the video buffers.
inline constexpr DWORD LUMO_BUFFER_REQUEST_FIRST_WORD = 8;

// ---------------------------------------------------------------------------------------------
// Parameter, buffer-table and geometry helpers
// ---------------------------------------------------------------------------------------------

void ClearParamMasks(LumoParamsBlock* params);
// TRUE when a group the block requested was not applied.
BOOL CheckParamResult(const LumoParamsBlock* params, const LumoParamsAnswer* answer);
void ResetBufferTable(LumoBufferMap* map, DWORD flags);
// The filled video buffer with the smallest stamp, or -1.
int FindOldestReadyBuffer(const LumoBufferMap* map);
// TRUE when the `*length` bytes at `field` hold a whole field as the driver's compressor writes
// it; may shorten *length past trailing fill. `capacity` is the size of the buffer the field
// lies in: a length beyond it is never read.
BOOL IsCompleteJpegField(const BYTE* field, DWORD* length, DWORD capacity);
BOOL IsHighRateBoardType(DWORD flags);
void CompressedSizeBounds(UINT width, UINT height, DWORD flags, UINT* minimum, UINT* maximum);
void FillMjpgFormatHeader(const LumoParamsBlock* params, MjpgFormatHeader* out, LONG fieldOrder, LONG fieldMode);
HRESULT ComputePreviewWindow(LumoParamsBlock* params, int halve, UINT standard);
HRESULT ApplyOutputFormat(HANDLE device, LumoParamsBlock* params, LONG fieldOrder, DWORD flags,
                          const BITMAPINFOHEADER* requested, LONG* fieldMode, UINT targetSize, int halve);
void FormatConfigKey(int slot, char* buffer);
BOOL ParseHex(const char* text, UINT maxLen, DWORD* value);
BOOL ReadRegistryValue(HKEY root, const char* subkey, const char* valueName, void* data, DWORD size);
// The words every default block of both filters holds, whatever the standard and geometry.
void FillFixedModeDefaults(LumoModeParams* params);
void DefaultModeParams(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                       DWORD* usPerFrame, DWORD flags);
HRESULT LoadBoardConfig(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                        DWORD* usPerFrame, DWORD flags);
HRESULT SaveBoardConfig(const LumoParamsBlock* params, const LumoDriverInfo* info, LONG fieldOrder, LONG fieldMode,
                        DWORD usPerFrame);

// The fields word of the compression group for a field order word.
constexpr DWORD FieldsWordFor(LONG fieldOrder) {
  return fieldOrder == LUMO_FIELD_ORDER_ID1_FIRST ? 1 : fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST ? 2 : 0;
}
