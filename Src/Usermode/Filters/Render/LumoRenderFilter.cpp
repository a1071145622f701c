/*
 * Presents a playback board to a DirectShow graph as a filter with a video input, an audio input
 * and a preview pin. Construction opens the board, maps its buffers and then makes the pins; the
 * destructor takes these down again. Going from stopped to paused claims the board through
 * LockBoard, and Stop or destruction gives it up. State changes run under m_cStateLock, while
 * m_roadLock covers sending a parameter block and storing it in m_params. GetState waits without
 * the filter lock on an event of the video pin.
 */
#include "LumoRenderFilter.h"

#include <cstring>
#include <new>

#include "FilterMapperCall.h"
#include "LumoRenderInputPin.h"
#include "LumoRenderPosPassThru.h"
#include "LumoRenderPreviewPin.h"
#include "PlayRoad.h"
#include "RenderDefaults.h"

CUnknown* WINAPI CLumoRenderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CLumoRenderFilter(outer, phr);
  if (!filter) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // A missing board does not end here, since the constructor then reports S_OK; failing to make
  // the pins does.
  if (FAILED(*phr)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CLumoRenderFilter::CLumoRenderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSource("Lumo render filter", outer, CLSID_LumoRenderFilter) {
  CAutoLock lock(&m_cStateLock);
  m_driverInfo.Size = LUMO_DRIVER_INFO_SIZE;
  ClearParamCache();
  *phr = S_OK;
  // A board that cannot be prepared leaves a filter without pins.
  if (FAILED(PrepareBoard())) return;
  const HRESULT hr = MakePins();
  if (FAILED(hr)) {
    // Unmapping goes through the device handle, so it has to come before the handle is closed.
    UnmapBuffers(m_device, &m_driverInfo, &m_overlayMap);
    CloseBoard(&m_device);
    DeletePins();
    m_boardState = hr;
    *phr = hr;
    return;
  }
  // Comes after MakePins because the period is also passed on to the preview pin, which would
  // otherwise miss it.
  SetFramePeriod(m_usPerFrame);
  std::memset(&m_format, 0, sizeof(m_format));
  FillMjpgFormatHeader(&m_params, &m_format, m_fieldOrder, m_fieldMode);
}

// Each step runs only if the one before succeeded, and any failure after the opening closes the
// handle in one place. m_boardState becomes S_OK only at the very end.
HRESULT CLumoRenderFilter::PrepareBoard() {
  DWORD usPerFrame = LUMO_US_PER_FRAME_625;
  HRESULT hr = OpenBoard(static_cast<unsigned>(m_boardIndex), &m_device);
  if (FAILED(hr)) return hr;
  hr = GetBoardFlags(m_device, &m_boardFlags);
  if (SUCCEEDED(hr)) hr = GetDriverInfoNoCheck(m_device, &m_driverInfo);
  if (SUCCEEDED(hr)) {
    // The defaults depend on the board flags and the driver information, so both are read first.
    // The call may also replace the 625-line period set above.
    DefaultPlayModeParams(&m_params, &m_driverInfo, &m_fieldOrder, &m_fieldMode, &usPerFrame, m_boardFlags);
    hr = MapBuffers(m_device, &m_params, &m_driverInfo, &m_bufferMap, &m_overlayMap, m_boardFlags);
  }
  if (FAILED(hr)) {
    CloseBoard(&m_device);
    return hr;
  }
  m_usPerFrame = usPerFrame;
  // The mapping holds the address of the status block as an integer; zero means there is none to
  // write to.
  if (auto* status = reinterpret_cast<LumoStreamStatus*>(static_cast<uintptr_t>(m_bufferMap.StreamStatus)))
    status->BufferPeriod = usPerFrame;
  LumoModeParams& p = m_params.Params;
  // The old masks are cleared before the four groups are marked. This changes only m_params;
  // nothing is sent to the board here.
  ClearParamMasks(&m_params);
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  p.OverlayEnable = LUMO_PLAY_OVERLAY_OFF;
  m_boardState = S_OK;
  return S_OK;
}

// Stops at the first failure and leaves the pins made so far in their members, where the
// constructor's DeletePins finds them.
HRESULT CLumoRenderFilter::MakePins() {
  HRESULT hr = S_OK;
  m_videoPin = new (std::nothrow) CLumoRenderInputPin(&hr, this, LUMO_RENDER_VIDEO_PIN, u"Video Input");
  if (!m_videoPin || FAILED(hr)) return E_OUTOFMEMORY;
  m_audioPin = new (std::nothrow) CLumoRenderInputPin(&hr, this, LUMO_RENDER_AUDIO_PIN, u"Audio Input");
  if (!m_audioPin || FAILED(hr)) return E_OUTOFMEMORY;
  m_previewPin = new (std::nothrow) CLumoRenderPreviewPin(&hr, this, u"Video Preview");
  if (!m_previewPin || FAILED(hr)) return E_OUTOFMEMORY;
  return S_OK;
}

void CLumoRenderFilter::DeletePins() {
  delete m_videoPin;
  delete m_audioPin;
  delete m_previewPin;
  // Cleared so that a second call, from the destructor after a failed construction, deletes
  // nothing twice.
  m_videoPin = m_audioPin = nullptr;
  m_previewPin = nullptr;
}

// The board is restarted while its buffers are still mapped. The pass-through goes before the pins
// because it was built on the video pin, and the handle closes last because the unmapping needs
// it.
CLumoRenderFilter::~CLumoRenderFilter() {
  const bool ready = IsReady();
  if (ready) {
    LONG busy = 0;
    RestartStream(m_device, &m_params, &m_driverInfo, &busy);
  }
  delete m_passThru;
  DeletePins();
  if (ready) UnmapBuffers(m_device, &m_driverInfo, &m_overlayMap);
  LockBoard(&m_boardMutex, m_boardIndex, FALSE);
  CloseBoard(&m_device);
}

STDMETHODIMP CLumoRenderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) return GetPassThru(riid, ppv);
  if (riid == IID_ILumoRenderOptions) return GetInterface(static_cast<ILumoRenderOptions*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IAMAnalogVideoEncoder) return GetInterface(static_cast<IAMAnalogVideoEncoder*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CLumoRenderFilter::GetPassThru(REFIID riid, void** ppv) {
  CAutoLock lock(&m_cStateLock);
  // Made at the first request and then kept; the lock stops two callers from making one each.
  // After a failure the member is null again, so a later request tries anew.
  if (!m_passThru) {
    HRESULT hr = S_OK;
    m_passThru = new (std::nothrow) CLumoRenderPosPassThru(this, &hr, m_videoPin);
    if (!m_passThru) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete m_passThru;
      m_passThru = nullptr;
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  // The non-delegating query asks the object itself. A delegating one goes to the outer object, if
  // there is one, and could lead back here.
  return m_passThru->NonDelegatingQueryInterface(riid, ppv);
}

// All or nothing: a filter without its full set of pins shows none, and GetPin follows the same
// rule.
int CLumoRenderFilter::GetPinCount() { return m_videoPin && m_audioPin && m_previewPin ? 3 : 0; }

CBasePin* CLumoRenderFilter::GetPin(int n) {
  if (GetPinCount() == 0) return nullptr;
  switch (n) {
    case 0: return m_videoPin;
    case 1: return m_audioPin;
    case 2: return m_previewPin;
    default: return nullptr;
  }
}

// A given period is used as it is; 0 with a 480-line output standard becomes
// LUMO_US_PER_FRAME_525.
void CLumoRenderFilter::SetFramePeriod(DWORD usPerFrame) {
  // A period of 0 would divide the preview's times: the output standard's own stands.
  if (usPerFrame == 0)
    usPerFrame = LumoStandardHas480Lines(m_params.Params.VideoOutStandard) ? LUMO_US_PER_FRAME_525
                                                                           : LUMO_US_PER_FRAME_625;
  m_usPerFrame = usPerFrame;
  if (m_previewPin) m_previewPin->SetFramePeriod(FrameTimeOf(usPerFrame));
}

// The driver gets the block first, so after a refusal m_params still holds the previous settings.
// What is stored is the block as SetParams left it.
HRESULT CLumoRenderFilter::CommitParams(LumoParamsBlock* copy) {
  CAutoLock road(&m_roadLock);
  const HRESULT hr = SetParams(m_device, copy);
  if (SUCCEEDED(hr)) m_params = *copy;
  return hr;
}

// ---------------------------------------------------------------------------------------------
// State changes
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoRenderFilter::Stop() {
  CAutoLock lock(&m_cStateLock);
  m_running = FALSE;
  const HRESULT hr = CSource::Stop();
  // Playback ends after the base class has stopped the pins and before the board is given up, so
  // the next owner does not find it still playing.
  StopPlayback();
  LockBoard(&m_boardMutex, m_boardIndex, FALSE);
  m_previewFrames = 0;
  return hr;
}

STDMETHODIMP CLumoRenderFilter::Pause() {
  CAutoLock lock(&m_cStateLock);
  if (IsStopped()) {
    // The board is claimed before the base class activates the pins; if another user holds it, the
    // filter stays stopped.
    HRESULT hr = LockBoard(&m_boardMutex, m_boardIndex, TRUE);
    if (FAILED(hr)) return hr;
    hr = CSource::Pause();
    // A filter left stopped does not keep the board from others.
    if (FAILED(hr)) LockBoard(&m_boardMutex, m_boardIndex, FALSE);
    return hr;
  }
  // A filter that is already paused, or has no video pin, has no playback to end.
  if (m_State != State_Running || !m_videoPin) return CSource::Pause();
  m_running = FALSE;
  // The gate closes first: a sample that comes while playback is ending waits there.
  m_videoPin->ResetSampleArrived();
  // The event reset just before is the one GetState waits on, so this pause counts as cued only
  // when a new sample arrives.
  m_videoPin->CloseRunGate();
  const HRESULT hr = CSource::Pause();
  StopPlayback();
  return hr;
}

STDMETHODIMP CLumoRenderFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_cStateLock);
  // Set before the base class runs the pins, so that code they start already sees the filter
  // running. A failed call puts back the old value, which may have been TRUE.
  const bool wasRunning = m_running.exchange(TRUE);
  const HRESULT hr = CSource::Run(tStart);
  if (FAILED(hr)) m_running = wasRunning;
  return hr;
}

// Waits for the first sample of a pause outside the filter lock, so that the streaming thread
// and the graph's other calls are never held by it; an ended stream counts as cued.
STDMETHODIMP CLumoRenderFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  if (*State == State_Stopped || !m_videoPin || m_videoPin->EndOfStreamSeen()) return S_OK;
  // A timeout still returns the state, with a success code that says the change is not complete. A
  // wait of 0 just polls.
  return WaitForSingleObject(m_videoPin->SampleArrived(), dwMSecs) == WAIT_OBJECT_0 ? S_OK
                                                                                    : VFW_S_STATE_INTERMEDIATE;
}

// ---------------------------------------------------------------------------------------------
// Property pages and the page's interface
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoRenderFilter::GetPages(CAUUID* pPages) { return OnePropertyPage(CLSID_LumoRenderPage, pPages); }

// Hands out plain pointers without adding a reference, so they are valid only while the caller
// keeps the filter alive. A pin pointer can be null with S_OK when the filter has no pins.
STDMETHODIMP CLumoRenderFilter::GetInternalObject(DWORD index, void** object) {
  if (!object) return E_POINTER;
  switch (index) {
    case LumoRenderObject_Filter: *object = this; return S_OK;
    case LumoRenderObject_VideoInputPin: *object = m_videoPin; return S_OK;
    case LumoRenderObject_AudioInputPin: *object = m_audioPin; return S_OK;
    case LumoRenderObject_PreviewPin: *object = m_previewPin; return S_OK;
    default: return E_FAIL;
  }
}
