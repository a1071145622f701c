/*
 * Keeps one board open from construction to destruction and lets both pins work on its parameter
 * block and buffers. Construction opens the board, loads its configuration, maps the buffers and
 * makes the pins in that order, and a failing step undoes the earlier ones. Leaving Stopped takes
 * the board lock and starts the stream, and Stop ends both. The running flag only decides whether
 * frames count: StampSample turns the frame number in m_currentFrame into sample times and a count
 * of dropped frames. m_initResult and m_configLoaded tell the destructor what is left to undo.
 */
#include "LumoCaptureFilter.h"

#include <new>
#include <utility>

#include "FilterMapperCall.h"
#include "LumoCapturePin.h"
#include "LumoPreviewPin.h"

namespace {

// The period a block's standard runs at, for a period of 0 (it would divide the stamping).
DWORD DefaultPeriodOf(const LumoParamsBlock& params) {
  // The same three standards count as 625-line in Geometry.cpp; any other value gets the 525-line
  // period.
  switch (params.Params.VideoInStandard) {
    case LUMO_STD_PAL:
    case LUMO_STD_SECAM:
    case LUMO_STD_PAL_N:
      return LUMO_US_PER_FRAME_625;
    default:
      return LUMO_US_PER_FRAME_525;
  }
}

}  // namespace

CUnknown* WINAPI CLumoCaptureFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CLumoCaptureFilter(outer, phr);
  if (!filter) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The constructor can report failure only through phr, so the object exists and has to be
  // deleted here. Its destructor then neither saves nor unmaps, because a failed OpenAndMapBoard
  // leaves both marks unset.
  if (FAILED(*phr)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CLumoCaptureFilter::CLumoCaptureFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSource("Lumo capture filter", outer, CLSID_LumoCaptureFilter) {
  CAutoLock lock(&m_cStateLock);
  // Set before OpenAndMapBoard, which passes this structure to GetDriverInfo.
  m_driverInfo.Size = LUMO_DRIVER_INFO_SIZE;
  *phr = OpenAndMapBoard();
}

HRESULT CLumoCaptureFilter::OpenAndMapBoard() {
  HRESULT hr = OpenBoard(static_cast<unsigned>(m_boardIndex), &m_device);
  if (SUCCEEDED(hr)) hr = GetBoardFlags(m_device, &m_boardFlags);
  if (SUCCEEDED(hr)) hr = GetDriverInfo(m_device, &m_driverInfo);
  if (FAILED(hr)) {
    CloseBoard(&m_device);
    return hr;
  }
  // A configuration that was applied but could not be written back is still the board's: the
  // filter carries on with it and tries the write again when it goes.
  DWORD usPerFrame = 0;
  LoadBoardConfig(&m_params, &m_driverInfo, &m_fieldOrder, &m_fieldMode, &usPerFrame, m_boardFlags);
  m_configLoaded = TRUE;

  hr = MapBuffers(m_device, &m_params, &m_driverInfo, &m_bufferMap, &m_overlayMap, m_boardFlags);
  if (FAILED(hr)) {
    m_configLoaded = FALSE;
    CloseBoard(&m_device);
    return hr;
  }
  LumoModeParams& p = m_params.Params;
  // The overlay address exists only once MapBuffers has succeeded.
  p.OverlayTarget = m_overlayMap.UserAddress;
  ClearParamMasks(&m_params);
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.OverlayEnable = LUMO_OVERLAY_OFF;
  // From here on the destructor would unmap the buffers, so a later failure has to take this mark
  // back.
  m_initResult = S_OK;

  FillMjpgFormatHeader(&m_params, &m_format, m_fieldOrder, m_fieldMode);
  hr = MakePins();
  if (FAILED(hr)) {
    // The mappings are undone right here. Without resetting both marks, the destructor would unmap
    // them a second time and save the configuration of a filter that was never finished.
    m_initResult = hr;
    m_configLoaded = FALSE;
    UnmapBuffers(m_device, &m_driverInfo, &m_overlayMap);
    CloseBoard(&m_device);
    return hr;
  }
  // Comes last because it passes the period on to the pins and would skip them while their
  // pointers are null. A period still at 0 becomes the default of the loaded standard.
  SetFramePeriod(usPerFrame);
  return S_OK;
}

// A pin that could not join the source base's array is not deleted with it.
template <class Pin>
static HRESULT MakePin(CLumoCaptureFilter* filter, LPCWSTR name, Pin** pin) {
  HRESULT hr = S_OK;
  *pin = new (std::nothrow) Pin(&hr, filter, name);
  if (!*pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete *pin;
    *pin = nullptr;
    // Whatever error the pin's constructor gave, the caller sees only out of memory.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLumoCaptureFilter::MakePins() {
  HRESULT hr = MakePin(this, u"~Capture", &m_capturePin);
  if (SUCCEEDED(hr)) hr = MakePin(this, u"Preview", &m_previewPin);
  // The semaphore comes with the preview pin, so it can be tested only after that pin is made. On
  // failure here the pin stays in m_previewPin, and the destructor deletes it.
  if (SUCCEEDED(hr) && !m_previewSemaphore) hr = E_OUTOFMEMORY;
  return hr;
}

CLumoCaptureFilter::~CLumoCaptureFilter() {
  LockBoard(&m_boardMutex, m_boardIndex, FALSE);
  if (m_configLoaded) SaveBoardConfig(&m_params, &m_driverInfo, m_fieldOrder, m_fieldMode, m_usPerFrame);
  // Unmapping uses the device handle, so it has to come before CloseBoard.
  if (m_initResult == S_OK) UnmapBuffers(m_device, &m_driverInfo, &m_overlayMap);
  CloseBoard(&m_device);
  // The preview pin closes the filter's semaphore, so it goes while the filter is whole; the
  // capture pin goes with the source base, which deletes what is left in its array.
  delete m_previewPin;
}

STDMETHODIMP CLumoCaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts choose the base whose method table the caller expects; the object has several, one
  // for each interface it inherits.
  if (riid == IID_ILumoCaptureOptions) return GetInterface(static_cast<ILumoCaptureOptions*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
  if (riid == IID_IAMAnalogVideoDecoder) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CLumoCaptureFilter::SetFramePeriod(DWORD usPerFrame) {
  if (usPerFrame == 0) usPerFrame = DefaultPeriodOf(m_params);
  // Stored before the pins are told, since AverageTimePerFrame computes from this field.
  m_usPerFrame = usPerFrame;
  if (m_capturePin) m_capturePin->SetAverageTimePerFrame(AverageTimePerFrame());
  if (m_previewPin) m_previewPin->SetAverageTimePerFrame(AverageTimePerFrame());
}

REFERENCE_TIME CLumoCaptureFilter::AverageTimePerFrame() const { return FrameTimeOf(m_usPerFrame); }

HRESULT CLumoCaptureFilter::CommitParams(LumoParamsBlock* copy) {
  const HRESULT hr = SetParams(m_device, copy);
  if (SUCCEEDED(hr)) m_params = *copy;
  return hr;
}

// Returns a snapshot by value. With field 2 first the identifiers are swapped, so firstId is
// LUMO_BUFFER_FIELD_2; the other orders keep 1 before 2.
LumoFieldPacing CLumoCaptureFilter::FieldPacing() const {
  LumoFieldPacing p{m_fieldMode, LUMO_BUFFER_FIELD_1, LUMO_BUFFER_FIELD_2, LUMO_POLL_MS};
  if (m_fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST) std::swap(p.firstId, p.secondId);
  if (m_fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) p.pollMs = LUMO_POLL_MS_TWO_FIELDS;
  return p;
}

BOOL CLumoCaptureFilter::HasVpxDecoder() const {
  // True only with the VPX bit set and the SAA7110 bit clear; flags with both bits fail the
  // comparison.
  return (m_boardFlags & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110)) == LUMO_DECODER_VPX;
}

// ---------------------------------------------------------------------------------------------
// State changes
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCaptureFilter::Stop() {
  // Cleared first, so that samples stamped while the filter is stopping add nothing to the frame
  // count.
  m_running = FALSE;
  if (m_capturing) StopCapture();
  m_mediaStart = 0;
  m_framesCounted = 0;
  return CSource::Stop();
}

void CLumoCaptureFilter::StopCapture() {
  if (SUCCEEDED(PauseStream(m_device))) {
    StopStream(m_device);
    // The overlay is switched off in the block before FiniStream receives it. The lock below is
    // given back even when the pause fails, so other clients are not kept out.
    m_params.Params.OverlayEnable = LUMO_OVERLAY_OFF;
    FiniStream(m_device, &m_params);
  }
  m_capturing = FALSE;
  LockBoard(&m_boardMutex, m_boardIndex, FALSE);
}

STDMETHODIMP CLumoCaptureFilter::Pause() {
  // Only the way out of Stopped starts the stream; going from Running to Paused leaves it running
  // and merely stops the counting.
  if (IsStopped()) {
    const HRESULT hr = StartCapture();
    if (FAILED(hr)) {
      m_running = FALSE;
      return hr;
    }
  }
  m_running = FALSE;
  return CSource::Pause();
}

HRESULT CLumoCaptureFilter::StartCapture() {
  HRESULT hr = LockBoard(&m_boardMutex, m_boardIndex, TRUE);
  if (FAILED(hr)) return hr;
  m_params.Params.OverlayTarget = m_overlayMap.UserAddress;
  m_params.Params.OverlayEnable = LUMO_OVERLAY_CAPTURE;
  m_capturing = FALSE;
  hr = InitCapture(m_device, &m_params, m_boardFlags, m_audio);
  if (SUCCEEDED(hr)) {
    // The table is reset before the start, while the new stream cannot have put anything into it.
    ResetBufferTable(&m_bufferMap, m_boardFlags);
    hr = StartStream(m_device);
  }
  if (FAILED(hr)) {
    // m_capturing is still FALSE here, so a later Stop does not release the lock again through
    // StopCapture.
    LockBoard(&m_boardMutex, m_boardIndex, FALSE);
    return hr;
  }
  m_capturing = TRUE;
  // Frame numbers restart with each stream. The media position is reset in Stop instead.
  m_previousFrame = 0;
  m_currentFrame = 0;
  m_droppedFrames = 0;
  return S_OK;
}

STDMETHODIMP CLumoCaptureFilter::Run(REFERENCE_TIME tStart) {
  m_running = TRUE;
  return CSource::Run(tStart);
}

STDMETHODIMP CLumoCaptureFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  // A live source has no picture to cue while paused, and this code keeps the graph from waiting
  // for one. The timeout is not used.
  return m_State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Property pages and stamping
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCaptureFilter::GetPages(CAUUID* pPages) { return OnePropertyPage(CLSID_LumoCapturePage, pPages); }

HRESULT CLumoCaptureFilter::StampSample(IMediaSample* sample) {
  // Read once, because the number can change during the call. If the last frame was 10, the
  // current is 13 and 20 frames are counted, delta is 3, two frames are added to the dropped ones
  // and the sample covers 20 to 23. With a perFrame of 400000 that is 8000000 to 9200000.
  const DWORD current = m_currentFrame;
  const DWORD delta = m_running ? current - m_previousFrame : 0;
  // Updated even while not running, so frames that pass during a pause are not taken for dropped
  // ones after Run.
  m_previousFrame = current;
  if (delta > 1) m_droppedFrames += delta - 1;
  m_framesCounted += delta;

  // Widened to 64 bits before the multiplication below. With a delta of 0, start and stop are
  // equal and the sample has no length.
  LONGLONG mediaStart = m_mediaStart, mediaStop = m_framesCounted;
  const REFERENCE_TIME perFrame = m_capturePin->AverageTimePerFrame();
  REFERENCE_TIME start = mediaStart * perFrame, stop = mediaStop * perFrame;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  if (delta != 0) m_mediaStart = m_framesCounted.load();
  return S_OK;
}
