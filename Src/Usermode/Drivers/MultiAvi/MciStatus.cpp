// The instance's query and setting commands: status, device capabilities, information, set.
#include <algorithm>
#include <cstring>

#include "CodecState.h"
#include "MciAviInstance.h"
#include "User/WinUser.h"

namespace {

// Accepted without writing a value: OnStatus preloads the value from dwReturn, so the caller gets
// back the number it passed in.
constexpr DWORD kStatusNoValue = 0x20000;

// Items answered TRUE. An item that is in neither this list nor the next, and has no branch of its
// own in OnGetDevCaps, is refused as unsupported, so a new item must be entered in one of them.
bool DevCapsTrue(DWORD item) {
  switch (item) {
    case MCI_GETDEVCAPS_HAS_AUDIO: case MCI_GETDEVCAPS_HAS_VIDEO: case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE: case MCI_GETDEVCAPS_CAN_PLAY:
    case 0x4001: case 0x4003: case 0x4004: case 0x4006: case 0x4009:
      return true;
    default:
      return false;
  }
}

bool DevCapsFalse(DWORD item) {
  switch (item) {
    case MCI_GETDEVCAPS_CAN_RECORD: case MCI_GETDEVCAPS_CAN_EJECT: case MCI_GETDEVCAPS_CAN_SAVE:
    case 0x4000: case 0x4002: case 0x4005: case 0x4008:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The value goes through a local, so a failed query leaves the caller's dwReturn untouched.
// Without MCI_STATUS_ITEM there is nothing to look up and the command succeeds.
DWORD CMciAviInstance::OnStatus(DWORD flags, MCI_STATUS_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!(flags & MCI_STATUS_ITEM)) return kCodeSuccess;
  DWORD_PTR value = parms->dwReturn;
  m_dwError = StatusItem(flags, parms->dwItem, &value);
  if (m_dwError) return kCodeFailure;
  parms->dwReturn = value;
  return kCodeSuccess;
}

// Answers an MCI error, 0 for success, which OnStatus stores in m_dwError and turns into a
// notification code.
DWORD CMciAviInstance::StatusItem(DWORD flags, DWORD item, DWORD_PTR* value) {
  const bool frames = (m_dwFlags & kFlagTimeFormatMask) == MCI_FORMAT_FRAMES;
  switch (item) {
    // Frames come from the file's main header, 0 when there is none. Otherwise reference time is
    // divided down to milliseconds: 50,000,000 units of 100 ns give 5000.
    case MCI_STATUS_LENGTH: {
      const MainAVIHeader* main = m_Source.MainHeader();
      *value = frames ? (main ? main->dwTotalFrames : 0) : static_cast<DWORD>(m_Source.GetLength() / kTicksPerMs);
      return 0;
    }
    // The start is 0 in either time format, so only the current position needs converting.
    case MCI_STATUS_POSITION: *value = (flags & MCI_STATUS_START) ? 0 : ToMciTime(m_rtPosition); return 0;
    case MCI_STATUS_NUMBER_OF_TRACKS: case MCI_STATUS_MEDIA_PRESENT: case MCI_STATUS_READY: *value = 1; return 0;
    case MCI_STATUS_MODE: *value = m_dwMode; return 0;
    case MCI_STATUS_TIME_FORMAT: *value = m_dwFlags & kFlagTimeFormatMask; return 0;
    case MCI_DGV_STATUS_HWND: *value = reinterpret_cast<DWORD_PTR>(VideoWindow()); return 0;
    case MCI_DGV_STATUS_SPEED: *value = m_dwSpeed; return 0;
    case 0x4004: case 0x4010: case 0x4017: *value = 0; return 0;
    case 0x400B: *value = 0x4001; return 0;
    case MCI_DGV_STATUS_SEEK_EXACTLY: *value = (m_dwFlags & kFlagSeekExactly) != 0; return 0;
    case MCI_DGV_STATUS_AUDIO: *value = m_Source.StreamEnabled(AviFcc::Auds); return 0;
    case MCI_DGV_STATUS_VIDEO: *value = m_Source.StreamEnabled(AviFcc::Vids); return 0;
    // The two channels' volumes sit in the low and high words and their mean is reported:
    // 0x03E803E8 holds 1000 twice and gives 1000.
    case MCI_DGV_STATUS_VOLUME: *value = ((m_dwVolume & 0xFFFF) + (m_dwVolume >> 16)) / 2; return 0;
    // Reads the window's own style bit, so a window shown inside a hidden parent still counts as
    // visible.
    case MCI_DGV_STATUS_WINDOW_VISIBLE: {
      const HWND window = VideoWindow();
      *value = window && (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
      return 0;
    }
    case MCI_DGV_STATUS_WINDOW_MINIMIZED: *value = IsIconic(VideoWindow()); return 0;
    case MCI_DGV_STATUS_WINDOW_MAXIMIZED: *value = IsZoomed(VideoWindow()); return 0;
    case MCI_DGV_STATUS_FORWARD: *value = Forward(); return 0;
    case MCI_AVI_STATUS_FRAMES_SKIPPED: {
      DWORD drawn = 0, skipped = 0;
      if (!m_Video.GetFrameCounts(&drawn, &skipped)) return MCIERR_UNSUPPORTED_FUNCTION;
      *value = skipped;
      return 0;
    }
    case kStatusNoValue: return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

DWORD CMciAviInstance::OnGetDevCaps(DWORD flags, MCI_GETDEVCAPS_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!(flags & MCI_GETDEVCAPS_ITEM)) return kCodeSuccess;
  const DWORD item = parms->dwItem;
  if (DevCapsTrue(item)) parms->dwReturn = TRUE;
  else if (DevCapsFalse(item)) parms->dwReturn = FALSE;
  else if (item == MCI_GETDEVCAPS_DEVICE_TYPE) parms->dwReturn = MCI_DEVTYPE_DIGITAL_VIDEO;
  else if (item == MCI_CACHE_ITEM_ALLBITS) parms->dwReturn = 0xFFFFFFFF;
  else if (item == MCI_CACHE_ITEM_DRAWCAPS) parms->dwReturn = DrawCaps();
  else {
    m_dwError = MCIERR_UNSUPPORTED_FUNCTION;
    return kCodeFailure;
  }
  return kCodeSuccess;
}

// TRUE only when the video output fills the whole structure and reports dwCaps as 0; a missing
// output or an answer of another size gives FALSE.
BOOL CMciAviInstance::DrawCaps() {
  IVideoOut* out = m_Video.Output();
  if (!out) return FALSE;
  CodecCapsState caps{{0, 0, CODECSTATE_DCAP, 8}, 1, 0};
  return out->GetState(&caps, sizeof(caps)) == static_cast<long>(sizeof(caps)) && caps.dwCaps == 0;
}

DWORD CMciAviInstance::OnInfo(DWORD flags, MCI_INFO_PARMSW* parms) {
  if (!parms || !parms->lpstrReturn) return Fail(MCIERR_PARAM_OVERFLOW);
  if (!(flags & MCI_INFO_PRODUCT)) return kCodeSuccess;
  const DWORD length = static_cast<DWORD>(strlen(kMciProductName));
  // dwRetSize comes in as the room in characters and goes out as the count written, terminator
  // included. With room for 8, seven characters of the name and the terminator are returned.
  parms->dwRetSize = std::min(parms->dwRetSize, length + 1);
  // Must come before the terminator is written: with a size of 0 the index dwRetSize - 1 would
  // wrap round and write far outside the buffer.
  if (parms->dwRetSize == 0) return kCodeSuccess;
  for (DWORD i = 0; i < parms->dwRetSize; ++i) parms->lpstrReturn[i] = static_cast<WCHAR>(kMciProductName[i]);
  parms->lpstrReturn[parms->dwRetSize - 1] = 0;
  return kCodeSuccess;
}

// The flags are independent, so one call can change several settings. The on state is shared by
// audio, video and exact seeking, and a call without MCI_SET_ON switches the named ones off.
DWORD CMciAviInstance::OnSet(DWORD flags, const MCI_DGV_SET_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  const BOOL on = (flags & MCI_SET_ON) != 0;
  if (flags & MCI_SET_AUDIO) m_Source.__SetStream(AviFcc::Auds, on);
  if (flags & MCI_SET_VIDEO) m_Source.__SetStream(AviFcc::Vids, on);
  if (flags & MCI_DGV_SET_SEEK_EXACTLY) {
    if (on) m_dwFlags |= kFlagSeekExactly;
    else m_dwFlags &= ~kFlagSeekExactly;
  }
  if (flags & MCI_DGV_SET_SPEED) m_dwSpeed = parms->dwSpeed;
  if (flags & MCI_SET_TIME_FORMAT) {
    const DWORD format = parms->dwTimeFormat;
    const bool known = format == MCI_FORMAT_MILLISECONDS || format == MCI_FORMAT_FRAMES;
    // An unknown format falls back to milliseconds before the command fails, so the format bits
    // always hold one that the time conversions know. Settings made earlier in the same call stay
    // in force.
    m_dwFlags = (m_dwFlags & ~kFlagTimeFormatMask) | (known ? format : MCI_FORMAT_MILLISECONDS);
    if (!known) return Fail(MCIERR_BAD_TIME_FORMAT);
  }
  return kCodeSuccess;
}

// Unlike OnSet, a call with neither flag leaves the audio stream as it is; with both, on wins.
DWORD CMciAviInstance::OnSetAudio(DWORD flags) {
  if (flags & MCI_SET_ON) m_Source.__SetStream(AviFcc::Auds, TRUE);
  else if (flags & MCI_SET_OFF) m_Source.__SetStream(AviFcc::Auds, FALSE);
  return kCodeSuccess;
}
