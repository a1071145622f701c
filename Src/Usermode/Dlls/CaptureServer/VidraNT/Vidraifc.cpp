// CVidraifc: its dispatch map and the members that open, close, start and stop the server.
#include "Vidraifc.h"

#include <cstring>
#include <new>

#include "AudioLevelMeter.h"

// Turns automation calls into steps of one process-wide engine, with g_ServerState as the gate:
// closed, open, capturing, stopping, then open again. The transitions into open, capturing and
// stopping are claimed by compare-exchange, so of several callers just one goes on. Opening
// creates the engine and tries both streams; starting opens the writer and then runs the engine;
// stopping and closing undo this in reverse. The engine keeps a reference to the object that
// opened it, yet the window, file name and enable mode belong to each object, so a capture uses
// those of the object that starts it.
IMPLEMENT_DYNCREATE(CVidraifc, CCmdTarget)

BEGIN_DISPATCH_MAP(CVidraifc, CCmdTarget)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraCaptureTime", m_lVidraCaptureTime, OnVidraCaptureTimeChanged, VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraCaptureDataRate", m_lVidraCaptureDataRate, OnVidraCaptureDataRateChanged, VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraCaptureScreenMode", m_lVidraCaptureScreenMode, OnVidraCaptureScreenModeChanged,
                     VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraCaptureEnableMode", m_lVidraCaptureEnableMode, OnVidraCaptureEnableModeChanged,
                     VT_I4)
DISP_PROPERTY_EX(CVidraifc, "VidraCaptureDroppedFrames", GetVidraCaptureDroppedFrames,
                 SetVidraCaptureDroppedFrames, VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraMixerInput", m_lVidraMixerInput, OnVidraMixerInputChanged, VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraMixerExternGain", m_lVidraMixerExternGain, OnVidraMixerExternGainChanged, VT_I4)
DISP_PROPERTY_NOTIFY(CVidraifc, "VidraVideoSource", m_lVidraVideoSource, OnVidraVideoSourceChanged, VT_I4)
DISP_FUNCTION(CVidraifc, "VidraClose", VidraClose, VT_I4, VTS_NONE)
DISP_FUNCTION(CVidraifc, "VidraCaptureCaps", VidraCaptureCaps, VT_I4, VTS_UNKNOWN VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraUpdateCaptureWindow", VidraUpdateCaptureWindow, VT_I4, VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraStartCapture", VidraStartCapture, VT_I4, VTS_NONE)
DISP_FUNCTION(CVidraifc, "VidraStopCapture", VidraStopCapture, VT_I4, VTS_NONE)
DISP_FUNCTION(CVidraifc, "VidraCaptureSetFilename", VidraCaptureSetFilename, VT_I4, VTS_BSTR)
DISP_FUNCTION(CVidraifc, "VidraCaptureGetFilename", VidraCaptureGetFilename, VT_I4, VTS_UNKNOWN VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraCopyFrameToClipboard", VidraCopyFrameToClipboard, VT_I4, VTS_NONE)
DISP_FUNCTION(CVidraifc, "VidraCaptureSetAudioformat", VidraCaptureSetAudioformat, VT_I4, VTS_I4 VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraCaptureGetAudioformat", VidraCaptureGetAudioformat, VT_I4, VTS_PI4 VTS_PI4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraCaptureSetFramerate", VidraCaptureSetFramerate, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraCaptureGetFramerate", VidraCaptureGetFramerate, VT_I4, VTS_PI4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraCaptureSetVideoStandard", VidraCaptureSetVideoStandard, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraCaptureGetVideoStandard", VidraCaptureGetVideoStandard, VT_I4,
              VTS_PI4 VTS_PI4 VTS_PI4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraMixerSetLevel", VidraMixerSetLevel, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraMixerGetLevel", VidraMixerGetLevel, VT_I4, VTS_PI4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraVideoSetAdjustment", VidraVideoSetAdjustment, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraOpen", VidraOpen, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraSetCallback", VidraSetCallback, VT_I4, VTS_UNKNOWN VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraVideoGetAdjustment", VidraVideoGetAdjustment, VT_I4, VTS_I4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraCaptureSetCropping", VidraCaptureSetCropping, VT_I4, VTS_I4 VTS_I4 VTS_I4 VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraCaptureGetCropping", VidraCaptureGetCropping, VT_I4, VTS_PI4 VTS_PI4 VTS_PI4 VTS_PI4)
DISP_FUNCTION(CVidraifc, "VidraAudioGetLevel", VidraAudioGetLevel, VT_I4, VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraAudioLevelClose", VidraAudioLevelClose, VT_I4, VTS_NONE)
DISP_FUNCTION(CVidraifc, "VidraAudioLevelOpen", VidraAudioLevelOpen, VT_I4, VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraDialog", VidraDialog, VT_I4, VTS_I4)
DISP_FUNCTION(CVidraifc, "VidraRALGetSystemPointer", VidraRALGetSystemPointer, VT_I4, VTS_PUNKNOWN)
END_DISPATCH_MAP()

CVidraifc::CVidraifc()
    : m_lVidraCaptureTime(NO_LIMIT), m_lVidraCaptureDataRate(0), m_lVidraCaptureScreenMode(0),
      m_lVidraCaptureEnableMode(0), m_lVidraCaptureDroppedFrames(0), m_lVidraMixerInput(0),
      m_lVidraMixerExternGain(0), m_lVidraVideoSource(0), m_lWindow(0), m_szFileName{}, m_caps{} {
  EnableAutomation();
  EnableDispatchInterface(CLSID_QuilloOleCaptureServer);
  // Counts this object against the module's unload, so AfxDllCanUnloadNow refuses while it lives;
  // the destructor gives the count back.
  AfxOleLockApp();
}

CVidraifc::~CVidraifc() { AfxOleUnlockApp(); }

// ---- open and close ----

LONG CVidraifc::VidraOpen(LONG window, LONG) {
  // The state is claimed before anything else is touched, so a second open, from this object or
  // another, leaves the window and the running engine as they are.
  LONG expected = SERVER_CLOSED;
  if (!g_ServerState.compare_exchange_strong(expected, SERVER_OPEN)) return CAPERR_ALREADYOPEN;
  m_lWindow = window;
  auto* engine = new (std::nothrow) CCaptureEngine;
  if (!engine) {
    // Without this every later open would fail as already open, though no engine exists.
    g_ServerState = SERVER_CLOSED;
    return CAPERR_STATE;
  }
  // The engine's threads call back into this object: it lives as long as the engine does.
  ExternalAddRef();
  // Set before Open, which may start calling back, and read again by CloseEngine to release the
  // reference taken above.
  engine->m_pOwner = this;
  g_pCaptureEngine = engine;
  const LONG r = engine->Open(&m_caps);
  if (r != 0) return r;  // left open with the engine, for VidraClose
  OpenDefaultStreams();
  return 0;
}

// The property is set here in code, which runs no dispatch notification, so its handler is called
// by hand. The handler clears the bit of a stream that won't open: if video fails, 3 becomes 2,
// and VidraOpen still returns 0.
void CVidraifc::OpenDefaultStreams() {
  m_lVidraCaptureEnableMode = kEnableBits;
  OnVidraCaptureEnableModeChanged();
  m_lVidraCaptureDataRate = g_pCaptureEngine->GetVideoDataRate();
}

// Takes the engine down from the streams inwards and does nothing if there is none. The release
// comes last because it can destroy the owner, which may be the very object this runs on;
// VidraClose holds its own reference for that case.
void CVidraifc::CloseEngine() {
  CCaptureEngine* engine = g_pCaptureEngine;
  if (!engine) return;
  engine->CloseAudio();
  engine->CloseVideo();
  engine->CloseOverlay();
  engine->Close();
  // The engine leaves its meter to the members that made it; its threads have ended.
  delete engine->m_pLevelMeter.exchange(nullptr);
  // Copied out while the engine still exists, since the pointer goes with it.
  auto* owner = static_cast<CVidraifc*>(engine->m_pOwner);
  g_pCaptureEngine = nullptr;
  delete engine;
  if (owner) owner->ExternalRelease();  // the owner goes too unless a client still holds it
}

// Refused during a capture or a stop, so the client has to stop first. The object that closes
// needn't be the one that opened.
LONG CVidraifc::VidraClose() {
  if (g_ServerState.load() != SERVER_OPEN) return CAPERR_STATE;
  // Held across the close: the engine's reference to its owner goes with it.
  ExternalAddRef();
  CloseEngine();
  // Set only once the engine is gone: VidraOpen waits for this value, so a new engine can't be put
  // in place while the old one is being deleted.
  g_ServerState = SERVER_CLOSED;
  // May destroy this object, so no member is used after it.
  ExternalRelease();
  return 0;
}

// ---- capture ----

LONG CVidraifc::VidraStartCapture() {
  LONG expected = SERVER_OPEN;
  // A failed exchange leaves the state it found in expected: starting twice answers 0, while a
  // closed or stopping server answers CAPERR_STATE.
  if (!g_ServerState.compare_exchange_strong(expected, SERVER_CAPTURING))
    return expected == SERVER_CAPTURING ? 0 : CAPERR_STATE;
  if (!g_pCaptureEngine) {
    g_ServerState = SERVER_OPEN;
    return CAPERR_STATE;
  }
  m_lVidraCaptureDroppedFrames = 0;
  LONG r = g_pCaptureEngine->OpenWriter(m_szFileName);
  if (r == 0) {
    // Zero and positive results both count as started and go to the client unchanged, with the
    // state left at capturing. A negative one closes the writer again.
    r = g_pCaptureEngine->Start(static_cast<DWORD>(m_lVidraCaptureEnableMode), m_lVidraCaptureTime);
    if (r >= 0) return r;
    g_pCaptureEngine->CloseWriter();
  }
  // Reached when the writer or the start failed; going back to open lets the client try again or
  // close.
  g_ServerState = SERVER_OPEN;
  return r;
}

LONG CVidraifc::VidraStopCapture() {
  // Only one of the client's and the notify thread's stops goes on.
  LONG expected = SERVER_CAPTURING;
  // The stopping state shuts out both VidraStartCapture and VidraClose until the writer is closed,
  // since each of them needs SERVER_OPEN.
  if (!g_ServerState.compare_exchange_strong(expected, SERVER_STOPPING)) return CAPERR_STATE;
  // While a meter is open nothing reaches the file and every frame counts as early, so no frame
  // would ever end the audio on the video: the end needs no alignment.
  if (g_pCaptureEngine->m_pLevelMeter) g_pCaptureEngine->m_lAlignState = kAlignApplied;
  // The engine stops before its writer closes, so the file isn't taken away while data may still
  // be on its way.
  g_pCaptureEngine->Stop();
  g_pCaptureEngine->CloseWriter();
  g_ServerState = SERVER_OPEN;
  return 0;
}

LONG CVidraifc::VidraSetCallback(LPUNKNOWN callback, LONG user) {
  if (!callback) return CAPERR_STATE;
  if (!ServerHasEngine()) return CAPERR_STATE;
  // The argument is a raw code address, not an interface.
  g_pCaptureEngine->SetCallback(reinterpret_cast<CaptureCallback>(reinterpret_cast<uintptr_t>(callback)), user);
  return 0;
}

// ---- capabilities and file name ----

LONG CVidraifc::VidraCaptureCaps(LPUNKNOWN buffer, LONG* size) {
  // Without the size there is neither an answer for a probe nor a check of the buffer.
  if (!size) return CAPERR_BADARG;
  // A null buffer asks for the size alone and is answered even with no server open.
  if (!buffer) {
    *size = kCapsBytes;
    return 0;
  }
  if (!ServerHasEngine()) return CAPERR_STATE;
  if (*size < kCapsBytes) return CAPERR_BADARG;
  const CCaptureEngine& e = *g_pCaptureEngine;
  // Streams open and close during a session, so these fields are worked out afresh on each call.
  m_caps.lOverlayOpen = e.StreamOpen(e.m_ovrl) ? 1 : 0;
  m_caps.lReserved1 = m_caps.lReserved2 = -1;
  // 25 frames of the largest size in kilobytes, rounded up: 40000 bytes a frame give 1000000, and
  // the result is 977, not 976.
  m_caps.lMaxDataRate = (e.MaxFrameBytes() * 25 + 1023) / 1024;
  m_caps.lAudioOpen = e.StreamOpen(e.m_iaud) ? 1 : 0;
  m_caps.lVideoOpen = e.StreamOpen(e.m_ivid) ? 1 : 0;
  // The buffer is plain memory passed as an interface pointer; no COM method may be called on it.
  std::memcpy(static_cast<void*>(buffer), &m_caps, sizeof(m_caps));
  *size = kCapsBytes;
  return 0;
}

LONG CVidraifc::VidraCaptureSetFilename(LPCSTR name) {
  if (!name) return CAPERR_BADARG;
  const size_t length = std::strlen(name);
  // The terminator counts too, so the longest name is one character shorter than the array. A name
  // that is too long leaves the earlier one in place.
  if (length + 1 > sizeof(m_szFileName)) return CAPERR_STATE;
  std::memcpy(m_szFileName, name, length + 1);
  return 0;
}

LONG CVidraifc::VidraCaptureGetFilename(LPUNKNOWN buffer, LONG size) {
  if (!buffer) return CAPERR_BADARG;
  const size_t length = std::strlen(m_szFileName);
  // The sign is tested before the cast, as a negative size would turn into a huge one and pass.
  // "clip.avi" needs 9 bytes, an unset name 1.
  if (size < 0 || static_cast<size_t>(size) < length + 1) return CAPERR_STATE;
  std::memcpy(static_cast<void*>(buffer), m_szFileName, length + 1);
  return 0;
}

// ---- overlay ----

LONG CVidraifc::VidraUpdateCaptureWindow(LONG flags) {
  if (!ServerHasEngine()) return CAPERR_STATE;
  g_pCaptureEngine->UpdateOverlay(static_cast<DWORD>(flags), static_cast<DWORD>(m_lWindow));
  return 0;
}

// The value written isn't looked at: any write opens the overlay, or updates it if it is already
// open. Only a successful opening sets the property to 1.
void CVidraifc::OnVidraCaptureScreenModeChanged() {
  if (!ServerHasEngine()) return;
  CCaptureEngine& e = *g_pCaptureEngine;
  if (e.StreamOpen(e.m_ovrl)) {
    e.UpdateOverlay(kOverlayUpdateShow, static_cast<DWORD>(m_lWindow));
    return;
  }
  if (e.OpenOverlay(static_cast<DWORD>(m_lWindow)) == 0) m_lVidraCaptureScreenMode = 1;
}

// ---- streams and the other properties ----

void CVidraifc::OnVidraCaptureEnableModeChanged() {
  // With no engine the value stays as written, and VidraOpen later replaces it with both bits.
  if (!ServerHasEngine()) return;
  CCaptureEngine& e = *g_pCaptureEngine;
  // Other bits are dropped and the client reads back the masked value: 7 becomes 3.
  m_lVidraCaptureEnableMode &= kEnableBits;
  const bool video = (m_lVidraCaptureEnableMode & kEnableVideo) != 0;
  // A stream is touched only if its wanted and actual states differ, so writing the same mode
  // again doesn't reopen it. A failed open clears its bit, which is how the client learns of it.
  if (video && !e.StreamOpen(e.m_vids)) {
    if (e.OpenVideo(e.VBufferCount()) != 0) m_lVidraCaptureEnableMode &= ~kEnableVideo;
  } else if (!video && e.StreamOpen(e.m_vids)) {
    e.CloseVideo();
  }
  const bool audio = (m_lVidraCaptureEnableMode & kEnableAudio) != 0;
  if (audio && !e.StreamOpen(e.m_auds)) {
    if (e.OpenAudio(kDefaultAudioBufferCount, kDefaultAudioBytes) != 0) m_lVidraCaptureEnableMode &= ~kEnableAudio;
  } else if (!audio && e.StreamOpen(e.m_auds)) {
    e.CloseAudio();
  }
}

// Only flags the change for the engine; the limit itself is passed by VidraStartCapture from the
// property.
void CVidraifc::OnVidraCaptureTimeChanged() {
  if (ServerHasEngine()) g_pCaptureEngine->m_bV0prChanged = true;
}

// The engine counts the frames its capture dropped; the property shows its count.
LONG CVidraifc::GetVidraCaptureDroppedFrames() {
  // The copy kept here still answers after the engine has gone.
  if (ServerHasEngine()) m_lVidraCaptureDroppedFrames = g_pCaptureEngine->DroppedFrames();
  return m_lVidraCaptureDroppedFrames;
}

// A written value shows only while there is no engine, since the getter otherwise overwrites it.
void CVidraifc::SetVidraCaptureDroppedFrames(LONG value) { m_lVidraCaptureDroppedFrames = value; }

// ---- fixed answers ----

LONG CVidraifc::VidraCopyFrameToClipboard() { return CAPERR_NOTSUPPORTED; }
// The argument is left unwritten, so the caller must go by the result.
LONG CVidraifc::VidraRALGetSystemPointer(LPUNKNOWN*) { return CAPERR_STATE; }
