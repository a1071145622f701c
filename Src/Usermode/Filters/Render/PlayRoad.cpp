/*
 * Hands compressed frames to the driver through a table of shared buffers in which the State word
 * of an entry tells who may write it. RenderFrame shows a single frame: it checks the geometry
 * against the process-wide cache, resets the table and prepares the block if it changed, queues
 * the frame and sends the request. Streaming uses InitPlay first and then PutFrameInSlot for each
 * frame. The caller keeps the sequence number and slot position between calls, and they belong to
 * one table.
 */
#include "PlayRoad.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "User/WinBase.h"

namespace {

// The geometry last sent to the driver, shared by every filter of the process.
std::mutex g_cacheLock;
LumoParamsBlock g_paramCache{};

LumoBufferHeader* HeadersOf(const LumoBufferMap* map) {
  return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(map->VideoHeaders));
}

// The acquire load pairs with a release store of the state, so whatever was written to the entry
// before that store is visible once the new state is seen.
DWORD StateOf(LumoBufferHeader& h) { return __atomic_load_n(&h.State, __ATOMIC_ACQUIRE); }

// The first entry behind the run of queued buffers that starts at or after `position`; the
// count when the end of the table comes first.
LONG BehindQueuedRun(LumoBufferHeader* headers, LONG count, LONG position) {
  while (position < count && StateOf(headers[position]) != LUMO_BUFFER_FILLED) ++position;
  while (position < count && StateOf(headers[position]) != LUMO_BUFFER_FREE) ++position;
  // With the states free, filled, filled, free and position 0, the first loop stops at 1 and the
  // second at 3. Without a filled entry the result is the count.
  return position;
}

bool HasFieldOrderTag(const BYTE* frame, UINT length) {
  // Stops one byte short of the end because the loop also reads frame[i + 1]; the zero test keeps
  // length - 1 from wrapping.
  const UINT scan = length == 0 ? 0 : (length - 1 < LUMO_JPEG_COM_SCAN_BYTES ? length - 1 : LUMO_JPEG_COM_SCAN_BYTES);
  for (UINT i = 0; i < scan; ++i) {
    if (frame[i] != LUMO_JPEG_COM_MARKER[0] || frame[i + 1] != LUMO_JPEG_COM_MARKER[1]) continue;
    // The first marker found decides, and later ones are not looked at. For a marker at 2 the tag
    // starts at 6, so the frame must have at least 10 bytes.
    const UINT tag = i + LUMO_JPEG_COM_TAG_OFFSET;
    return tag + sizeof(LUMO_JPEG_COM_TAG) <= length &&
           std::memcmp(frame + tag, LUMO_JPEG_COM_TAG, sizeof(LUMO_JPEG_COM_TAG)) == 0;
  }
  return false;
}

DWORD Centre(DWORD outer, DWORD inner) {
  // Subtracts as signed numbers, so an inner size larger than the outer gives a negative offset
  // instead of a huge half. For 384 and 320 the offset is 32.
  return static_cast<DWORD>((static_cast<LONG>(outer) - static_cast<LONG>(inner)) / 2);
}

void SetPlayMasks(LumoModeParams& p) {
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
}

}  // namespace

HRESULT ComputePlayGeometry(LumoParamsBlock* block, const BITMAPINFOHEADER* format, LONG* fieldOrder,
                            const BYTE* frame, UINT length, BOOL halve) {
  *fieldOrder = frame && HasFieldOrderTag(frame, length) ? LUMO_FIELD_ORDER_ID1_FIRST : LUMO_FIELD_ORDER_ID2_FIRST;
  LumoModeParams& p = block->Params;
  const DWORD standard = p.VideoOutStandard;
  const DWORD fullWidth = LumoFullWidth(standard), fullHeight = LumoFullHeight(standard);
  // A negative size reads as a huge one and is refused with the too-large ones.
  const auto width = static_cast<DWORD>(format->biWidth), height = static_cast<DWORD>(format->biHeight);
  if (width > fullWidth || height > fullHeight) return E_UNEXPECTED;

  const bool secondFirst = *fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST;
  // The smallest raster that holds the picture is taken, half or full, separately for each
  // direction. On a 768 x 576 standard, 320 x 240 gets 384 x 288 with offsets 32 and 24. Fields is
  // then 2 without the tag and 1 with it.
  p.Width = width <= fullWidth / 2 ? fullWidth / 2 : fullWidth;
  if (height <= fullHeight / 2) {
    p.Height = fullHeight / 2;
    p.Fields = secondFirst ? 2 : 1;
  } else {
    p.Height = fullHeight;
    p.Fields = secondFirst ? 3 : 0;
  }
  p.XSize = p.WindowWidth = width;
  p.WindowHeight = height;
  p.XOffset = Centre(p.Width, width);
  p.YOffset = Centre(p.Height, height);
  ComputePreviewWindow(block, halve, standard);
  return S_OK;
}

HRESULT InitPlay(HANDLE device, LumoParamsBlock* block, DWORD flags, BOOL audio) {
  if (!block) {
    // Only a busy driver is worth another try; other errors end the loop at once. The waits add up
    // to at most 200 ms.
    for (int i = 0; i < LUMO_RENDER_ATTEMPTS; ++i) {
      if (SendModeRequest(device, IOCTL_LUMO_PLAY_INIT, nullptr, nullptr)) return S_OK;
      if (GetLastError() != ERROR_BUSY) return E_FAIL;
      Sleep(LUMO_RENDER_RETRY_MS);
    }
    return E_FAIL;
  }
  ClearParamMasks(block);
  LumoModeParams& p = block->Params;
  SetPlayMasks(p);
  // The audio groups are marked only when the board has audio and the caller wants it; otherwise
  // their masks stay as ClearParamMasks left them.
  if ((flags & LUMO_BOARD_AUDIO_TEST_MASK) != 0 && audio) {
    p.AudioOutMask = LUMO_MASK_AUDIO_OUT;
    p.AudioFormatMask = LUMO_MASK_AUDIO_FORMAT;
  }
  LumoParamsAnswer answer;
  if (!SendModeRequest(device, IOCTL_LUMO_PLAY_INIT, block, &answer)) return E_FAIL;
  return CheckParamResult(block, &answer) ? E_FAIL : S_OK;
}

HRESULT RenderFrame(HANDLE device, LumoParamsBlock* block, LumoBufferMap* map, DWORD flags, DWORD usPerFrame,
                    BOOL, const LumoOverlayMap* overlay, const BITMAPINFOHEADER* format, const BYTE* frame,
                    UINT length, LONG* fieldOrder, BOOL halve, LONG* sequence, LONG* slotPosition) {
  // Taken before the table reset below can zero the position, so that a failed request can put the
  // caller's old value back.
  const LONG saved = *slotPosition;
  const bool sendBlock = UpdateParamCache(block) == 1;
  if (sendBlock) {
    // A new geometry starts with a fresh table, so position and sequence number restart with it.
    ResetBufferTable(map, flags);
    *slotPosition = 0;
    *sequence = 0;
    if (auto* status = reinterpret_cast<LumoStreamStatus*>(static_cast<uintptr_t>(map->StreamStatus)))
      status->BufferPeriod = usPerFrame;
    LumoModeParams& p = block->Params;
    p.OverlayTarget = overlay->UserAddress;
    p.OverlayEnable = overlay->UserAddress != 0 ? LUMO_PLAY_OVERLAY_ON : LUMO_PLAY_OVERLAY_OFF;
    // A size the standard cannot show keeps the geometry sent before.
    ComputePlayGeometry(block, format, fieldOrder, frame, length, halve);
    ClearParamMasks(block);
    SetPlayMasks(p);
  }
  // Nothing was queued when this fails, so there is no slot to release.
  if (FAILED(PutFrameInSlot(map, frame, length, sequence, slotPosition))) return E_FAIL;

  LumoParamsAnswer answer;
  for (int i = 0; i < LUMO_RENDER_ATTEMPTS; ++i) {
    if (SendModeRequest(device, IOCTL_LUMO_RENDER_FRAME, sendBlock ? block : nullptr, &answer)) {
      // A block the driver answers with a refused parameter is not retried, as the same block
      // would be sent again; the slot is released below.
      if (sendBlock && CheckParamResult(block, &answer)) break;
      return S_OK;
    }
    if (GetLastError() != ERROR_BUSY) break;
    Sleep(LUMO_RENDER_RETRY_MS);
  }
  ReleaseSlot(map, sequence, slotPosition, saved);
  return E_FAIL;
}

// Only these five fields decide; a change elsewhere in the block does not cause a resend. The
// cache is updated before the driver has answered, so after a failed request it must be emptied
// with ClearParamCache, or the same geometry would count as sent.
int UpdateParamCache(const LumoParamsBlock* block) {
  if (!block) return 0;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  const LumoModeParams& p = block->Params;
  const LumoModeParams& c = g_paramCache.Params;
  if (p.Fields == c.Fields && p.Width == c.Width && p.Height == c.Height && p.XOffset == c.XOffset &&
      p.YOffset == c.YOffset)
    return 0;
  g_paramCache = *block;
  return 1;
}

void ClearParamCache() {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  std::memset(&g_paramCache, 0, sizeof(g_paramCache));
}

HRESULT PutFrameInSlot(LumoBufferMap* map, const BYTE* frame, UINT length, LONG* sequence, LONG* slotPosition) {
  LumoBufferHeader* headers = HeadersOf(map);
  const auto count = static_cast<LONG>(map->VideoBufferCount);
  if (!headers || count <= 0) return E_FAIL;
  // A frame the buffer cannot hold is refused rather than cut.
  if (!frame || length > map->VideoBufferSize) return E_FAIL;

  LONG position = *slotPosition >= 0 && *slotPosition < count ? *slotPosition : count;
  // The search runs from the last slot to the end of the table, then once more from the start.
  // With 4 entries and 3, 0 filled, a search from 3 reaches the end and the second one returns 1.
  position = BehindQueuedRun(headers, count, position);
  if (position >= count) position = BehindQueuedRun(headers, count, 0);
  if (position >= count) {
    position = 0;
    // Only a free entry is written: any other state is the driver's.
    if (StateOf(headers[0]) != LUMO_BUFFER_FREE) {
      *slotPosition = 0;
      return E_FAIL;
    }
  }
  LumoBufferHeader& h = headers[position];
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(h.UserAddress)), frame, length);
  h.Length = length;
  h.Stamp = static_cast<DWORD>(*sequence);
  // The state is written last, with release order, because from then on the driver may read the
  // entry; data, length and stamp must be complete by then.
  __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);
  ++*sequence;
  *slotPosition = position;
  return S_OK;
}

HRESULT ReleaseSlot(LumoBufferMap* map, LONG* sequence, LONG* slotPosition, LONG savedPosition) {
  // Undoes the increment in PutFrameInSlot, so call it only after a frame was queued. The stamp is
  // cleared before the entry is marked free.
  --*sequence;
  LumoBufferHeader* headers = HeadersOf(map);
  if (headers && *slotPosition >= 0 && *slotPosition < static_cast<LONG>(map->VideoBufferCount)) {
    LumoBufferHeader& h = headers[*slotPosition];
    h.Stamp = 0;
    __atomic_store_n(&h.State, LUMO_BUFFER_FREE, __ATOMIC_RELEASE);
  }
  *slotPosition = savedPosition;
  return S_OK;
}

// The states are read one after another while the driver may change them, so the count is a
// momentary value. A table without headers counts as empty.
DWORD QueuedFrames(const LumoBufferMap* map) {
  LumoBufferHeader* headers = HeadersOf(map);
  DWORD queued = 0;
  for (DWORD i = 0; headers && i < map->VideoBufferCount; ++i)
    if (StateOf(headers[i]) == LUMO_BUFFER_FILLED) ++queued;
  return queued;
}
