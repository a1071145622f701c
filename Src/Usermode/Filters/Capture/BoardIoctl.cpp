// The I/O controls the filters send, each synchronously and with its retry rule for a busy
// driver.
#include <cstring>

#include "BoardAccess.h"
#include "User/DeviceIo.h"
#include "User/WinBase.h"

namespace {

// The calls in this file reach the driver through this helper, directly or by way of SendBare,
// SendParams or RetryWhileBusy. With no OVERLAPPED structure the API requires somewhere to put the
// returned byte count, hence the local. The count is dropped, so callers learn only success or
// failure and must read GetLastError before another API call replaces it.
bool Send(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  return DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
}

HRESULT SendBare(HANDLE device, DWORD code) { return Send(device, code, nullptr, 0, nullptr, 0) ? S_OK : E_FAIL; }

// Sends a parameter block with a zeroed answer buffer.
bool SendParams(HANDLE device, DWORD code, LumoParamsBlock* params, LumoParamsAnswer* answer) {
  std::memset(answer, 0, sizeof(*answer));
  return Send(device, code, params, LUMO_PARAMS_BLOCK_SIZE, answer, LUMO_PARAMS_ANSWER_SIZE);
}

// Two different failures become E_FAIL here: the control itself failing, and a control that went
// through but whose answer CheckParamResult reports as non-zero. FiniStream and SendModeRequest
// call SendParams directly and so skip the second test.
HRESULT SendParamsChecked(HANDLE device, DWORD code, LumoParamsBlock* params) {
  LumoParamsAnswer answer;
  if (!SendParams(device, code, params, &answer)) return E_FAIL;
  return CheckParamResult(params, &answer) ? E_FAIL : S_OK;
}

// Sends until the driver stops answering busy, at most LUMO_BUSY_ATTEMPTS times; true when it
// was still busy at the end (with *failed false) or false with *failed set for another error.
template <typename Attempt>
bool RetryWhileBusy(Attempt attempt, DWORD pause, bool* failed) {
  *failed = false;
  for (int i = 0; i < LUMO_BUSY_ATTEMPTS; ++i) {
    if (attempt()) return false;
    // The attempt must leave the last error of its own control in place, because this test decides
    // between another try and giving up.
    if (GetLastError() != ERROR_BUSY) {
      *failed = true;
      return false;
    }
    // Pauses fall only between attempts: three attempts would sleep twice, and the last busy
    // answer is reported without delay.
    if (i + 1 < LUMO_BUSY_ATTEMPTS) Sleep(pause);
  }
  return true;
}

// Both callers run ClearParamMasks first, so these two groups are the starting set to which
// InitCapture adds more.
void SetCaptureMasks(LumoModeParams& p) {
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
}

}  // namespace

HRESULT GetBoardFlags(HANDLE device, DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = 0;
  // The flags are zeroed before this test, so a caller with an invalid handle reads 0 and not an
  // old value.
  if (device == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  return Send(device, IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, flags, sizeof(*flags)) ? S_OK : E_FAIL;
}

HRESULT GetDriverInfo(HANDLE device, LumoDriverInfo* info) {
  if (!info) return E_POINTER;
  if (device == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  std::memset(info, 0, sizeof(*info));
  // The same block is both request and answer, so the size has to be written after the clearing
  // and before the send.
  info->Size = LUMO_DRIVER_INFO_SIZE;
  return Send(device, IOCTL_LUMO_GET_DRIVER_INFO, info, LUMO_DRIVER_INFO_SIZE, info, LUMO_DRIVER_INFO_SIZE) ? S_OK
                                                                                                          : E_FAIL;
}

HRESULT SetParams(HANDLE device, LumoParamsBlock* params) {
  if (!params) return E_POINTER;
  return SendParamsChecked(device, IOCTL_LUMO_SET_PARAMS, params);
}

// Rewrites the masks in the caller's own block, so a caller that needs its old masks must pass a
// copy, as the capture loop's recovery does.
HRESULT InitCapture(HANDLE device, LumoParamsBlock* params, DWORD flags, BOOL audio) {
  if (!params) return E_POINTER;
  ClearParamMasks(params);
  LumoModeParams& p = params->Params;
  SetCaptureMasks(p);
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  // The audio groups need both a board that reports audio and a caller that asks for it; otherwise
  // their masks stay as ClearParamMasks left them.
  if ((flags & LUMO_BOARD_AUDIO_TEST_MASK) != 0 && audio) {
    p.AudioInMask = LUMO_MASK_AUDIO_IN;
    p.AudioFormatMask = LUMO_MASK_AUDIO_FORMAT;
  }
  return SendParamsChecked(device, IOCTL_LUMO_CAPTURE_INIT, params);
}

HRESULT StartStream(HANDLE device) {
  bool failed = false;
  const bool busy = RetryWhileBusy([&] { return Send(device, IOCTL_LUMO_STREAM_START, nullptr, 0, nullptr, 0); },
                                   LUMO_START_RETRY_MS, &failed);
  return busy || failed ? E_FAIL : S_OK;
}

HRESULT PauseStream(HANDLE device) { return SendBare(device, IOCTL_LUMO_STREAM_PAUSE); }

HRESULT StopStream(HANDLE device) { return SendBare(device, IOCTL_LUMO_STREAM_STOP); }

// Ends the stream in one of two ways. With a parameter block the control is sent once and the
// answer's contents are not examined; without one it is sent bare and retried while the driver is
// busy.
HRESULT FiniStream(HANDLE device, LumoParamsBlock* params) {
  if (params) {
    ClearParamMasks(params);
    SetCaptureMasks(params->Params);
    LumoParamsAnswer answer;
    return SendParams(device, IOCTL_LUMO_STREAM_FINI, params, &answer) ? S_OK : E_FAIL;
  }
  bool failed = false;
  const bool busy = RetryWhileBusy([&] { return Send(device, IOCTL_LUMO_STREAM_FINI, nullptr, 0, nullptr, 0); },
                                   LUMO_FINI_RETRY_MS, &failed);
  return busy || failed ? E_FAIL : S_OK;
}

// The busy flag is only ever set here, never cleared, so the caller must start it at 0. It becomes
// 1 at the first busy answer and stays 1 even if a later attempt succeeds. A driver of version 0
// gets S_OK with nothing sent.
HRESULT RestartStream(HANDLE device, LumoParamsBlock* params, const LumoDriverInfo* info, LONG* busy) {
  if (!params || !info || !busy) return E_POINTER;
  if (info->Version == 0) return S_OK;
  LumoParamsAnswer answer;
  bool failed = false;
  // A restart the driver keeps refusing as busy is not an error: the busy flag tells it apart.
  RetryWhileBusy(
      [&] {
        if (SendParams(device, IOCTL_LUMO_RESTART, params, &answer)) return true;
        if (GetLastError() == ERROR_BUSY) *busy = 1;
        return false;
      },
      LUMO_FINI_RETRY_MS, &failed);
  return failed ? E_FAIL : S_OK;
}

HRESULT SetNonDsSettings(HANDLE device, LumoNonDsSettings* settings) {
  if (!settings) return E_POINTER;
  return Send(device, IOCTL_LUMO_SET_NONDS, settings, LUMO_NONDS_SETTINGS_SIZE, nullptr, 0) ? S_OK : E_FAIL;
}

HRESULT GetNonDsSettings(HANDLE device, LumoNonDsSettings* settings) {
  if (!settings) return E_POINTER;
  return Send(device, IOCTL_LUMO_GET_NONDS, settings, LUMO_NONDS_SETTINGS_SIZE, settings, LUMO_NONDS_SETTINGS_SIZE)
             ? S_OK
             : E_FAIL;
}

HRESULT MapBuffers(HANDLE device, LumoParamsBlock*, const LumoDriverInfo* info, LumoBufferMap* map,
                   LumoOverlayMap* overlay, DWORD flags) {
  if (!info || !map || !overlay) return E_POINTER;
  std::memset(map, 0, sizeof(*map));
  std::memset(overlay, 0, sizeof(*overlay));
  // For a driver of version 0 the first word and the video buffer size stay zero from this
  // initialisation.
  LumoBufferRequest request{};
  if (info->Version != 0) {
    // Room for the largest full frame of this board, with a quarter to spare.
    UINT maximum = 0;
    CompressedSizeBounds(LumoFullWidth(LUMO_STD_PAL), LumoFullHeight(LUMO_STD_PAL), flags, nullptr, &maximum);
    request.Reserved1 = LUMO_BUFFER_REQUEST_FIRST_WORD;
    // A maximum of 100000 bytes asks for 125000; the division drops any remainder.
    request.VideoBufferSize = maximum + maximum / 4;
  }
  request.AudioChunkSize = (flags & LUMO_BOARD_AUDIO_TEST_MASK) == 0 ? LUMO_AUDIO_CHUNK_NONE : 0;
  if (!Send(device, IOCTL_LUMO_MAP_BUFFERS, &request, sizeof(request), map, sizeof(*map))) return E_FAIL;
  // Needs the header addresses and counts the driver has just filled in, so it can only follow a
  // successful mapping.
  ResetBufferTable(map, flags);
  if (info->Version == 0) return S_OK;
  if (!Send(device, IOCTL_LUMO_MAP_OVERLAY, nullptr, 0, overlay, sizeof(*overlay))) {
    // Without the overlay the mapping is undone as a whole. Clearing both maps afterwards keeps
    // the caller from using addresses that are no longer mapped.
    Send(device, IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, nullptr, 0);
    std::memset(map, 0, sizeof(*map));
    std::memset(overlay, 0, sizeof(*overlay));
    return E_FAIL;
  }
  return S_OK;
}

// Without a block the code is sent bare and the answer is left untouched. With a block the answer
// is required, and a null one gives FALSE before anything is sent.
BOOL SendModeRequest(HANDLE device, DWORD code, LumoParamsBlock* params, LumoParamsAnswer* answer) {
  if (!params) return Send(device, code, nullptr, 0, nullptr, 0);
  return answer && SendParams(device, code, params, answer);
}

HRESULT UnmapBuffers(HANDLE device, const LumoDriverInfo* info, LumoOverlayMap* overlay) {
  if (!info) return E_POINTER;
  bool ok = Send(device, IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, nullptr, 0);
  // The send stands before "&& ok" so that the overlay is unmapped even when the buffers were not;
  // either failure still gives E_FAIL.
  if (info->Version != 0 && overlay)
    ok = Send(device, IOCTL_LUMO_UNMAP_MEMORY, overlay, sizeof(*overlay), nullptr, 0) && ok;
  return ok ? S_OK : E_FAIL;
}
