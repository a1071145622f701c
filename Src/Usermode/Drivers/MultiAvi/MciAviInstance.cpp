/*
 * Carries out MCI commands for one AVI file. Dispatch answers test requests itself; otherwise it
 * prepares the notifier, lets RunCommand pick the handler and notifies with the code that comes
 * back. The MCI error travels separately in m_dwError, which Fail sets and Dispatch returns.
 * Opening a file goes from OnOpen through OpenElement and OpenChannels to the window and a seek to
 * the start, and OnClose takes it all down again. Times are held in 100 ns units and converted to
 * and from the caller's time format.
 */
#include "MciAviInstance.h"

#include <cstring>
#include <new>
#include <string>

#include "User/FileApi.h"
#include "User/WinBase.h"
#include "Win/Strings.h"

namespace {


// The first word of every MCI parameter block is its callback window.
HWND CallbackOf(DWORD_PTR parms) {
  return parms ? reinterpret_cast<HWND>(reinterpret_cast<const MCI_GENERIC_PARMS*>(parms)->dwCallback) : nullptr;
}

// The commands that MCI_TEST reports as supported; their parameters are not looked at.
bool Tested(UINT command) {
  switch (command) {
    case MCI_OPEN_DRIVER: case MCI_CLOSE_DRIVER:
    case MCI_PLAY: case MCI_SEEK: case MCI_STOP: case MCI_PAUSE: case MCI_STEP: case MCI_CUE: case MCI_RESUME:
    case MCI_INFO: case MCI_GETDEVCAPS: case MCI_SET: case MCI_STATUS: case MCI_SETAUDIO: case MCI_SETVIDEO:
    case MCI_WINDOW: case MCI_PUT: case MCI_WHERE: case MCI_UPDATE: case MCI_SEGMENT:
      return true;
    default:
      return false;
  }
}

// The element name as the reader takes it: ANSI, within MAX_PATH. A name whose first string
// of bytes is one byte long is a wide-character name. Empty when there is none or it does not
// fit: a cut name would open another file.
bool ElementName(LPCWSTR element, std::string* name) {
  const auto* bytes = reinterpret_cast<const char*>(element);
  // In UTF-16 "a.avi" starts with the bytes 61 00, so the count is 1; as ANSI it starts 61 2E and
  // the count is 2. An empty name counts 0, takes the ANSI path and succeeds with an empty result.
  if (strnlen(bytes, 2) == 1) {
    size_t length = 0;
    while (length < MAX_PATH && element[length]) ++length;
    // No terminator within MAX_PATH characters means the name is too long; the longest accepted
    // has MAX_PATH - 1.
    if (length == MAX_PATH) return false;
    *name = WinStrings::Narrow(element, length);
    return true;
  }
  const size_t length = strnlen(bytes, MAX_PATH);
  if (length == MAX_PATH) return false;
  name->assign(bytes, length);
  return true;
}

}  // namespace

CMciAviInstance* CMciAviInstance::Create(LPARAM, LPARAM param2) {
  // Without memory this gives NULL instead of throwing, and the instance list then lists nothing.
  return new (std::nothrow) CMciAviInstance(reinterpret_cast<const MCI_OPEN_DRIVER_PARMS*>(param2));
}

// Both events are auto-reset and start unsignalled, so one SetEvent releases one wait.
CMciAviInstance::CMciAviInstance(const MCI_OPEN_DRIVER_PARMS* open)
    : m_hWakeEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hStartedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_wDeviceID(open ? open->wDeviceID : 0) {
  m_pInstance = this;
  m_Notify.SetDevice(m_wDeviceID);
  m_Wnd.SetOwner(this);
  m_Audio.SetOwner(this);
  m_Video.SetOwner(this);
}

CMciAviInstance::~CMciAviInstance() {
  // The file is closed while both events still exist. Signal sets the wake event, so it must not
  // be called once that handle is gone.
  OnClose();
  CloseHandle(m_hWakeEvent);
  CloseHandle(m_hStartedEvent);
  if (m_hSystemDriver) CloseDriver(m_hSystemDriver, 0, 0);
}

int CMciAviInstance::Signal() { return SetEvent(m_hWakeEvent); }

BOOL CMciAviInstance::Playing() {
  // The mode is read once so that both comparisons see the same value.
  const DWORD mode = m_dwMode;
  return mode == kModePlaying || mode == kModePaused;
}

DWORD CMciAviInstance::Dispatch(UINT command, DWORD flags, DWORD_PTR parms) {
  // A test returns before the worker is joined, the error cleared or the notifier touched, so it
  // leaves the instance as it was.
  if (flags & MCI_TEST) {
    if (Tested(command)) return 0;
    if (command == MCI_REALIZE || command == MCI_SIGNAL || command == MCI_CONFIGURE)
      return MCIERR_UNSUPPORTED_FUNCTION;
    return MCIERR_UNRECOGNIZED_COMMAND;
  }
  // A worker that has ended its play sends its last notification before this command records
  // a window of its own.
  if (!Playing()) JoinWorker();
  m_dwError = 0;
  // The segment block starts with a file name, not a callback window.
  m_Notify.SetCallback(flags, command == MCI_SEGMENT ? nullptr : CallbackOf(parms));
  if (flags & MCI_WAIT) m_Notify.BeginWait();
  const DWORD code = RunCommand(command, flags, parms);
  // The code only selects the notification; the caller gets m_dwError, which stays 0 unless the
  // command set it.
  m_Notify.Notify(code, flags);
  return m_dwError;
}

DWORD CMciAviInstance::RunCommand(UINT command, DWORD flags, DWORD_PTR parms) {
  switch (command) {
    case MCI_OPEN_DRIVER:
    case MCI_OPEN: return OnOpen(flags, reinterpret_cast<const MCI_DGV_OPEN_PARMSW*>(parms));
    case MCI_CLOSE_DRIVER:
    case MCI_CLOSE: return OnClose();
    case MCI_PLAY: return OnPlay(flags, reinterpret_cast<const MCI_PLAY_PARMS*>(parms));
    case MCI_CUE: return OnCue(flags, reinterpret_cast<const MCI_DGV_CUE_PARMS*>(parms));
    case MCI_PAUSE: return OnPause();
    case MCI_RESUME: return OnResume();
    case MCI_STOP: return OnStop();
    case MCI_SEEK: return OnSeek(flags, reinterpret_cast<const MCI_SEEK_PARMS*>(parms));
    case MCI_STEP: return OnStep(flags, reinterpret_cast<const MCI_DGV_STEP_PARMS*>(parms));
    case MCI_STATUS: return OnStatus(flags, reinterpret_cast<MCI_STATUS_PARMS*>(parms));
    case MCI_GETDEVCAPS: return OnGetDevCaps(flags, reinterpret_cast<MCI_GETDEVCAPS_PARMS*>(parms));
    case MCI_INFO: return OnInfo(flags, reinterpret_cast<MCI_INFO_PARMSW*>(parms));
    case MCI_SET: return OnSet(flags, reinterpret_cast<const MCI_DGV_SET_PARMS*>(parms));
    case MCI_SETAUDIO: return OnSetAudio(flags);
    case MCI_SETVIDEO: return kCodeSuccess;
    case MCI_WINDOW: return OnWindow(flags, reinterpret_cast<const MCI_DGV_WINDOW_PARMSW*>(parms));
    case MCI_PUT: return OnPut(flags, reinterpret_cast<const MCI_DGV_RECT_PARMS*>(parms));
    case MCI_WHERE: return OnWhere(reinterpret_cast<MCI_DGV_RECT_PARMS*>(parms));
    case MCI_UPDATE: return OnUpdate(flags, reinterpret_cast<const MCI_DGV_UPDATE_PARMS*>(parms));
    case MCI_SEGMENT: return OnSegment(*this, flags, reinterpret_cast<MCI_SEGMENT_PARMS*>(parms), &m_dwError);
    default:
      // The caller gets the error in either case, and only the notification code differs:
      // MCI_REALIZE yields kCodeFailure, while a command not named here yields kCodeSuccess.
      m_dwError = MCIERR_UNSUPPORTED_FUNCTION;
      return command == MCI_REALIZE || command == MCI_SIGNAL || command == MCI_CONFIGURE ? kCodeFailure
                                                                                          : kCodeSuccess;
  }
}

DWORD CMciAviInstance::Fail(DWORD error) {
  m_dwError = error;
  return kCodeFailure;
}

DWORD CMciAviInstance::OnOpen(DWORD flags, const MCI_DGV_OPEN_PARMSW* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  // The name pointer counts only when its flag is set. Without an element the current file stays
  // as it is and just the window is handled.
  const bool element = (flags & MCI_OPEN_ELEMENT) && parms->lpstrElementName;
  if (element) {
    OnClose();
    if (const DWORD code = OpenElement(parms->lpstrElementName); code != kCodeSuccess) return code;
  }
  if (const DWORD code = OpenWindow(flags, parms); code != kCodeSuccess) return code;
  if (!element) return kCodeSuccess;
  MCI_SEEK_PARMS seek{};
  return OnSeek(MCI_SEEK_TO_START, &seek);
}

DWORD CMciAviInstance::OpenElement(LPCWSTR element) {
  std::string name;
  if (!ElementName(element, &name)) return Fail(MCIERR_INVALID_FILE);
  if (!name.empty()) {
    // Null stands for both a failed open and a missing header, so one test below covers the two.
    const MainAVIHeader* main = m_Source.Open(name.c_str()) == WFX_OK ? m_Source.MainHeader() : nullptr;
    // Every time conversion divides by the frame period: a file without one cannot be played.
    if (!main || (m_Source.__GetStreamPtr(AviFcc::Vids) && main->dwMicroSecPerFrame == 0)) {
      // A header means the reader did open, so it has to be closed before failing.
      if (main) m_Source.Close();
      return Fail(MCIERR_INVALID_FILE);
    }
  }
  DWORD streams = 0;
  // One working channel is enough: a file whose audio output fails still opens with its video.
  if (OpenChannels(&streams, TRUE) == MCIERR_DEVICE_OPEN) {
    m_Source.Close();
    return Fail(MCIERR_DEVICE_OPEN);
  }
  return kCodeSuccess;
}

// The order matters. Play stops first; the channels close before the board drivers their outputs
// use and before the reader, because the audio channel gives a refused sample back to the reader
// as it closes.
DWORD CMciAviInstance::OnClose() {
  OnStop();
  m_Audio.Close();
  m_Video.Close();
  m_Wnd.Destroy();
  m_bVideoOpen = m_bAudioOpen = FALSE;
  CloseBoardDrivers();
  m_Source.Close();
  m_Notify.Notify(MCI_NOTIFY_SUPERSEDED, 0);
  m_Notify.SetFileOpen(FALSE);
  m_dwMode = kModeNotReady;
  return kCodeSuccess;
}

void CMciAviInstance::CloseBoardDrivers() {
  if (m_Driver.m_hDriver != 0) m_Driver.Close();
  if (m_DriverDV.m_hDriver != 0) m_DriverDV.Close();
}

// With reopen, both channels and the drivers are closed and opened afresh. Without it, an open
// channel is kept while its stream exists, a closed one is tried again, and one whose stream has
// gone is closed. The flags report streams and outputs apart: with both streams present but no
// audio output, both HAS flags are set and only VIDEO_OPEN joins them.
DWORD CMciAviInstance::OpenChannels(DWORD* streamFlags, BOOL reopen) {
  // Read before SetFileOpen below overwrites it; it decides whether a superseded notification is
  // sent.
  const BOOL wasOpen = m_Notify.FileOpen();
  if (reopen) {
    m_Video.Close();
    m_bVideoOpen = FALSE;
    m_Audio.Close();
    m_bAudioOpen = FALSE;
    CloseBoardDrivers();
  }
  DWORD streams = 0;
  if (m_Source.__GetStreamPtr(AviFcc::Vids)) {
    streams |= MCI_SEGMENT_HAS_VIDEO;
    if (!m_bVideoOpen) m_bVideoOpen = m_Video.Open();
  } else if (m_bVideoOpen) {
    m_Video.Close();
    m_bVideoOpen = FALSE;
  }
  if (m_Source.__GetStreamPtr(AviFcc::Auds)) {
    streams |= MCI_SEGMENT_HAS_AUDIO;
    if (!m_bAudioOpen) m_bAudioOpen = m_Audio.Open();
  } else if (m_bAudioOpen) {
    m_Audio.Close();
    m_bAudioOpen = FALSE;
  }
  if (m_bVideoOpen) streams |= MCI_SEGMENT_VIDEO_OPEN;
  if (m_bAudioOpen) streams |= MCI_SEGMENT_AUDIO_OPEN;
  if (streamFlags) *streamFlags = streams;

  const bool anyOpen = m_bVideoOpen || m_bAudioOpen;
  m_dwMode = anyOpen ? kModeOpen : kModeNotReady;
  m_Notify.SetFileOpen(anyOpen);
  m_rtPosition = 0;
  if (wasOpen) m_Notify.Notify(MCI_NOTIFY_SUPERSEDED, 0);
  return anyOpen ? 0 : MCIERR_DEVICE_OPEN;
}

// Microseconds to 100 ns units: 40000 gives 400000. Without a header the period is 0.
REFERENCE_TIME CMciAviInstance::FramePeriod() {
  const MainAVIHeader* main = m_Source.MainHeader();
  return main ? static_cast<REFERENCE_TIME>(main->dwMicroSecPerFrame) * 10 : 0;
}

REFERENCE_TIME CMciAviInstance::FromMciTime(DWORD value) {
  // With a period of 400000, frame 25 becomes 10000000, which is one second. Formats other than
  // frames are taken as milliseconds.
  if ((m_dwFlags & kFlagTimeFormatMask) == MCI_FORMAT_FRAMES) return value * FramePeriod();
  return value * kTicksPerMs;
}

DWORD CMciAviInstance::ToMciTime(REFERENCE_TIME time) {
  if ((m_dwFlags & kFlagTimeFormatMask) != MCI_FORMAT_FRAMES) return static_cast<DWORD>(time / kTicksPerMs);
  const REFERENCE_TIME period = FramePeriod();
  // Rounds down to the frame being shown: 10399999 with a period of 400000 is still frame 25. A
  // zero period gives 0 instead of a division by zero.
  return period ? static_cast<DWORD>(time / period) : 0;
}
