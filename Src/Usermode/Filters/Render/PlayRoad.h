// The module functions of the playback road: the playback geometry of a format and a frame, the
// cache of the geometry last sent to the driver, the buffer-table slots, and the render and
// playback requests to the driver.
#pragma once

#include "BoardAccess.h"

// The comment segment the driver's compressor writes into every field, and the tag that marks
// a frame recorded with field order 0.
inline constexpr BYTE LUMO_JPEG_COM_MARKER[2] = {0xFF, 0xFE};
inline constexpr char LUMO_JPEG_COM_TAG[4] = {'T', 'a', 'r', 'n'};
inline constexpr UINT LUMO_JPEG_COM_TAG_OFFSET = 4;  // after the marker and the length
inline constexpr UINT LUMO_JPEG_COM_SCAN_BYTES = 100;

// Overlay enable words of the block: off, or showing the played picture.
inline constexpr DWORD LUMO_PLAY_OVERLAY_OFF = 0;
inline constexpr DWORD LUMO_PLAY_OVERLAY_ON = 2;

// Retry rule of the render and the bare playback requests.
inline constexpr int LUMO_RENDER_ATTEMPTS = 20;
inline constexpr DWORD LUMO_RENDER_RETRY_MS = 10;

HRESULT ComputePlayGeometry(LumoParamsBlock* block, const BITMAPINFOHEADER* format, LONG* fieldOrder,
                            const BYTE* frame, UINT length, BOOL halve);
// Without a block: the bare request that re-arms playback from render mode.
HRESULT InitPlay(HANDLE device, LumoParamsBlock* block, DWORD flags, BOOL audio);
// Shows one frame as a still frame, sending the block first when the geometry changed.
HRESULT RenderFrame(HANDLE device, LumoParamsBlock* block, LumoBufferMap* map, DWORD flags, DWORD usPerFrame,
                    BOOL audio, const LumoOverlayMap* overlay, const BITMAPINFOHEADER* format, const BYTE* frame,
                    UINT length, LONG* fieldOrder, BOOL halve, LONG* sequence, LONG* slotPosition);
// 1 when the block's geometry differs from what was last sent (and is now cached), else 0.
int UpdateParamCache(const LumoParamsBlock* block);
void ClearParamCache();
// Puts the frame behind the last queued buffer of the table; E_FAIL when the table is full or
// the frame does not fit a buffer.
HRESULT PutFrameInSlot(LumoBufferMap* map, const BYTE* frame, UINT length, LONG* sequence, LONG* slotPosition);
// Entries the driver has still to show or is showing.
DWORD QueuedFrames(const LumoBufferMap* map);
HRESULT ReleaseSlot(LumoBufferMap* map, LONG* sequence, LONG* slotPosition, LONG savedPosition);
