// The capture pin's control interfaces: stream configuration, crossbar, dropped frames, stream
// control, compression quality and the pin category. Changes go to the driver on a copy of the
// filter's parameter block and are kept only when it took them.
#include <cmath>
#include <cstring>

#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"
#include "LumoCaptureFilter.h"
#include "LumoCapturePin.h"
#include "PinControls.h"

namespace {

// Lets a DirectShow graph set up the capture pin: exchange the MJPEG format, route crossbar
// inputs, read frame counts, schedule start and stop, and trade quality against frame size. The
// settings live in the filter's format, parameter block and field mode, and the schedule in the
// pin's stream control. SetFormat turns the wanted bit rate into a byte target, while put_Quality
// and get_Quality convert between a 0 to 1 scale and the block's MaxFrameBytes. Route and
// put_Quality copy the block, clear its masks, set the new value with its masks, then commit.
struct CrossbarInput {
  LONG type;
  LONG related;
};
// The position in the table is the crossbar input number, and for video inputs also the value
// Route stores in VideoInput. Reordering entries would change what a stored input refers to.
constexpr CrossbarInput kInputs[LUMO_CROSSBAR_INPUTS] = {
    {PhysConn_Video_Composite, 0}, {PhysConn_Video_SVideo, 0}, {PhysConn_Video_AUX, 0}, {PhysConn_Audio_Line, 1}};

// Formats of the two capabilities: the 525-line one at index 0, the 625-line one at any other.
constexpr CapsShape kCaps525 = {{640, 480}, {160, 120}, AnalogVideo_NTSC_M,
                                AnalogVideo_NTSC_M | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60};
// The smaller size is a quarter of the larger in each direction: 768 / 4 = 192 and 576 / 4 = 144,
// just as 640 x 480 goes with 160 x 120.
constexpr CapsShape kCaps625 = {{768, 576}, {192, 144},
                                AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_H | AnalogVideo_PAL_I |
                                    AnalogVideo_SECAM_B,
                                AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_H | AnalogVideo_PAL_I |
                                    AnalogVideo_SECAM_B | AnalogVideo_PAL_N};
constexpr int kCapsGranularity = 16;
// Divisors of the uncompressed picture at two bytes a pixel. The 40 gives the smallest byte target
// and 2 the largest; 9 applies when the format yields no target.
constexpr UINT kMinFieldRatio = 40, kMaxFieldRatio = 2, kDefaultFieldRatio = 9;
// Stands in for a negative quality passed to put_Quality.
constexpr double kDefaultQuality = 0.5;

// The larger board sizes at 8192 bits a byte go past what the 32-bit field holds: it saturates.
LONG BitsPerSecondField(double bits) {
  // The largest signed 32-bit value. Converting a double beyond it to LONG would be undefined, so
  // the comparison is made before the cast.
  constexpr double kMost = 2147483647.0;
  return static_cast<LONG>(bits > kMost ? kMost : bits);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IAMStreamConfig
// ---------------------------------------------------------------------------------------------

UINT CLumoCapturePin::TargetFieldSize(const VIDEOINFOHEADER& vih) {
  // AvgTimePerFrame counts 100 ns units, so 1e-7 makes it seconds. At 20,000,000 bits a second and
  // 400000 units (40 ms) this comes to about 100000 bytes a frame.
  const UINT bytes = static_cast<UINT>(vih.dwBitRate / 8.0 * static_cast<double>(vih.AvgTimePerFrame) * 1e-7);
  const UINT picture = 2u * static_cast<UINT>(vih.bmiHeader.biWidth) * static_cast<UINT>(vih.bmiHeader.biHeight);
  // Covers a format without bit rate or frame time and keeps zero out of the division below. For
  // 768 x 576 the picture is 884736 bytes, and a ninth of it is 98304.
  if (bytes == 0) return picture / kDefaultFieldRatio;
  // The integer division drops the fraction, so a true ratio of 40.9 counts as 40 and the byte
  // count is kept as it is.
  const UINT ratio = picture / bytes;
  // For 768 x 576 the targets are held between 884736 / 40 = 22118 and 884736 / 2 = 442368 bytes.
  if (ratio > kMinFieldRatio) return picture / kMinFieldRatio;
  if (ratio < kMaxFieldRatio) return picture / kMaxFieldRatio;
  return bytes;
}

// Takes only MJPEG video with a VIDEOINFOHEADER block. The caller's bitmap header becomes the new
// format, while its bit rate and frame time serve only to work out the byte target.
STDMETHODIMP CLumoCapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(&m_pinLock);
  CLumoCaptureFilter& f = *m_pCaptureFilter;
  if (!f.IsReady()) return E_UNEXPECTED;
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video || pmt->subtype != MEDIASUBTYPE_MJPG || pmt->formattype != FORMAT_VideoInfo)
    return E_INVALIDARG;
  // The format block is read only when it is there in full.
  if (!pmt->pbFormat || pmt->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  const auto& vih = *reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  // Work on a copy, since ApplyOutputFormat gets the bitmap header by address and may adjust it.
  // The filter's own format stays as it was when the call fails.
  MjpgFormatHeader format = f.m_format;
  format.bmiHeader = vih.bmiHeader;
  const HRESULT hr = ApplyOutputFormat(f.m_device, &f.m_params, f.m_fieldOrder, f.m_boardFlags, &format.bmiHeader,
                                       &f.m_fieldMode, TargetFieldSize(vih), 1);
  if (SUCCEEDED(hr)) f.m_format = format;
  return hr;
}

STDMETHODIMP CLumoCapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CAutoLock lock(&m_pinLock);
  return FormatOfPin(this, ppmt);
}

STDMETHODIMP CLumoCapturePin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  return StreamCapsCount(piCount, piSize);
}

// The media type returned is the pin's current format whatever the index; the index only chooses
// the capability shape. GetFormat takes the pin lock itself, and when it fails the caps buffer is
// left untouched.
STDMETHODIMP CLumoCapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt || !pSCC) return E_POINTER;
  const HRESULT hr = GetFormat(ppmt);
  if (FAILED(hr)) return hr;
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  const CapsShape& shape = iIndex == 0 ? kCaps525 : kCaps625;
  VIDEO_STREAM_CONFIG_CAPS caps = CapsOfShape(shape, f.HasVpxDecoder(), kCapsGranularity, m_avgTimePerFrame);
  UINT minimum = 0, maximum = 0;
  CompressedSizeBounds(static_cast<UINT>(shape.minimum.cx), static_cast<UINT>(shape.minimum.cy), f.m_boardFlags,
                       &minimum, &maximum);
  const DWORD period = f.m_usPerFrame;
  // The period is in microseconds: 40000 gives 25 frames a second. A period of zero yields rate 0,
  // and so zero bit rates, instead of a division by zero.
  const double rate = period ? 1000000.0 / period : 0.0;
  caps.MinBitsPerSecond = BitsPerSecondField(minimum * rate * LUMO_CAPS_BITS_FACTOR);
  caps.MaxBitsPerSecond = BitsPerSecondField(maximum * rate * LUMO_CAPS_BITS_FACTOR);
  // The buffer comes as a bare byte pointer without a length, so the caller must provide room for
  // a whole VIDEO_STREAM_CONFIG_CAPS.
  std::memcpy(pSCC, &caps, sizeof(caps));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMCrossbar
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCapturePin::get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) {
  if (!OutputPinCount || !InputPinCount) return E_POINTER;
  *OutputPinCount = LUMO_CROSSBAR_OUTPUTS;
  *InputPinCount = LUMO_CROSSBAR_INPUTS;
  return S_OK;
}

// The video output takes the inputs below the audio input, and the audio output takes only the
// audio input. S_FALSE is itself a success code, so callers must compare with S_OK, as Route does,
// and not use SUCCEEDED.
STDMETHODIMP CLumoCapturePin::CanRoute(LONG output, LONG input) {
  if (output == 0 && input >= 0 && input < LUMO_CROSSBAR_AUDIO_INPUT) return S_OK;
  if (output == LUMO_CROSSBAR_AUDIO_OUTPUT && input == LUMO_CROSSBAR_AUDIO_INPUT) return S_OK;
  return S_FALSE;
}

STDMETHODIMP CLumoCapturePin::Route(LONG output, LONG input) {
  CLumoCaptureFilter& f = *m_pCaptureFilter;
  if (!f.IsReady()) return E_UNEXPECTED;
  // This check also bounds the input from below and above, which the cast to DWORD further down
  // relies on.
  if (CanRoute(output, input) != S_OK) return E_FAIL;
  if (output == LUMO_CROSSBAR_AUDIO_OUTPUT) return S_OK;  // line audio is always routed
  LumoParamsBlock copy = f.m_params;
  // Choosing the input already in use succeeds without a commit to the driver.
  if (copy.Params.VideoInput == static_cast<DWORD>(input)) return S_OK;
  // Masks left in the filter's block must not travel with this change, so they are cleared before
  // the four groups sent here are marked.
  ClearParamMasks(&copy);
  copy.Params.VideoInput = static_cast<DWORD>(input);
  copy.Params.CompressionMask = LUMO_MASK_COMPRESSION;
  copy.Params.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  copy.Params.VideoInMask = LUMO_MASK_VIDEO_IN;
  copy.Params.OverlayMask = LUMO_MASK_OVERLAY;
  return f.CommitParams(&copy);
}

// Answers only for the video output, number 0; the audio output is refused with E_INVALIDARG
// although Route accepts it.
STDMETHODIMP CLumoCapturePin::get_IsRoutedTo(LONG output, LONG* input) {
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  if (!f.IsReady()) return E_UNEXPECTED;
  if (!input) return E_POINTER;
  if (output != 0) return E_INVALIDARG;
  const DWORD routed = f.m_params.Params.VideoInput;
  // A stored number that is not one of the crossbar's video inputs is reported as an error and not
  // handed out as a route.
  if (routed >= static_cast<DWORD>(LUMO_CROSSBAR_AUDIO_INPUT)) return E_UNEXPECTED;
  *input = static_cast<LONG>(routed);
  return S_OK;
}

STDMETHODIMP CLumoCapturePin::get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) {
  if (!related || !type) return E_POINTER;
  if (!isInput) {
    if (index == 0) *type = PhysConn_Video_VideoDecoder;
    else if (index == LUMO_CROSSBAR_AUDIO_OUTPUT) *type = PhysConn_Audio_AudioDecoder;
    else return E_FAIL;
    return S_OK;
  }
  // Both bounds are checked before the index reaches kInputs; a negative one would read ahead of
  // the table.
  if (index < 0 || index >= LUMO_CROSSBAR_INPUTS) return E_FAIL;
  *type = kInputs[index].type;
  *related = kInputs[index].related;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMDroppedFrames
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCapturePin::GetNumDropped(LONG* plDropped) {
  if (!plDropped) return E_POINTER;
  *plDropped = static_cast<LONG>(m_pCaptureFilter->m_droppedFrames.load());
  return S_OK;
}

// The frame counter includes the dropped ones, so they are subtracted: 100 counted with 3 dropped
// gives 97.
STDMETHODIMP CLumoCapturePin::GetNumNotDropped(LONG* plNotDropped) {
  if (!plNotDropped) return E_POINTER;
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  *plNotDropped = static_cast<LONG>(f.m_framesCounted.load() - f.m_droppedFrames.load());
  return S_OK;
}

// A null pointer is reported first; with valid pointers the answer is that the call is not
// implemented, and nothing is written.
STDMETHODIMP CLumoCapturePin::GetDroppedInfo(LONG, LONG* plArray, LONG* plNumCopied) {
  return plArray && plNumCopied ? E_NOTIMPL : E_POINTER;
}

STDMETHODIMP CLumoCapturePin::GetAverageFrameSize(LONG* plAverageSize) {
  return plAverageSize ? E_NOTIMPL : E_POINTER;
}

// ---------------------------------------------------------------------------------------------
// IAMStreamControl
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCapturePin::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
  // StartAt, StopAt and GetInfo share m_streamControl, and the pin lock keeps one from seeing
  // another's half-made change.
  CAutoLock lock(&m_pinLock);
  StreamControlStartAt(&m_streamControl, ptStart, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoCapturePin::StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) {
  CAutoLock lock(&m_pinLock);
  StreamControlStopAt(&m_streamControl, ptStop, bSendExtra, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoCapturePin::GetInfo(AM_STREAM_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(&m_pinLock);
  // The stream position is derived from the frame count, not read from a clock: 250 frames of
  // 400000 units make 100000000 units, or 10 seconds.
  StreamControlInfo(m_streamControl, static_cast<REFERENCE_TIME>(m_pCaptureFilter->m_framesCounted.load()) * m_avgTimePerFrame, pInfo);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMVideoCompression
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCapturePin::get_KeyFrameRate(LONG* pKeyFrameRate) {
  if (!pKeyFrameRate) return E_POINTER;
  *pKeyFrameRate = 1;  // every frame is a key frame
  return S_OK;
}

// The frame-byte range that quality 0 to 1 spans, for the format's picture.
void CLumoCapturePin::QualityBounds(UINT* minimum, UINT* maximum) const {
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  // The bounds follow the picture size now in the format, so after SetFormat changes it the same
  // MaxFrameBytes can stand for another quality.
  CompressedSizeBounds(static_cast<UINT>(f.m_format.bmiHeader.biWidth), static_cast<UINT>(f.m_format.bmiHeader.biHeight),
                       f.m_boardFlags, minimum, maximum);
}

// Maps quality linearly onto the byte range of QualityBounds and commits the result as
// MaxFrameBytes. Values above 1 are refused, negative ones select the default.
STDMETHODIMP CLumoCapturePin::put_Quality(double quality) {
  // Not a number compares false with everything: it must not pass as a quality.
  if (std::isnan(quality) || quality > 1.0) return E_INVALIDARG;
  if (quality < 0) quality = kDefaultQuality;
  CLumoCaptureFilter& f = *m_pCaptureFilter;
  UINT minimum = 0, maximum = 0;
  QualityBounds(&minimum, &maximum);
  // With bounds 1000 and 5000, quality 0.5 gives 1000 + 2000 = 3000 bytes for the frame.
  UINT size = minimum + static_cast<UINT>((maximum - minimum) * quality);
  if (size > maximum) size = maximum;
  // In two-field mode MaxFrameBytes holds the bytes of one field, so 3000 becomes 1500.
  // get_Quality doubles it again; the two must change together.
  if (f.m_fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) size /= 2;
  // Compared only after halving, because the stored value is in the same per-field measure. An
  // unchanged size causes no commit.
  if (size == f.m_params.Params.MaxFrameBytes) return S_OK;
  LumoParamsBlock copy = f.m_params;
  ClearParamMasks(&copy);
  copy.Params.MaxFrameBytes = size;
  // Not the group's full mask: the size reaches the board with the next capture set-up.
  copy.Params.CompressionMask = 8;
  return f.CommitParams(&copy);
}

STDMETHODIMP CLumoCapturePin::get_Quality(double* pQuality) {
  if (!pQuality) return E_POINTER;
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  UINT minimum = 0, maximum = 0;
  QualityBounds(&minimum, &maximum);
  // Halving an odd size loses a byte, so the doubled value can end just below the minimum. The
  // test below then returns 0 where the unsigned subtraction would wrap, and equal bounds also
  // return 0 to avoid dividing by zero.
  UINT size = f.m_params.Params.MaxFrameBytes;
  if (f.m_fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) size *= 2;
  *pQuality = size < minimum || maximum == minimum ? 0.0 : static_cast<double>(size - minimum) / (maximum - minimum);
  return S_OK;
}

STDMETHODIMP CLumoCapturePin::GetInfo(WCHAR* pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                                      LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                                      LONG* pCapabilities) {
  if (!pszVersion || !pcbVersion || !pszDescription || !pcbDescription || !pDefaultKeyFrameRate ||
      !pDefaultPFramesPerKey || !pDefaultQuality || !pCapabilities)
    return E_POINTER;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// IKsPropertySet
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCapturePin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData, DWORD* pcbReturned) {
  // The only property served here is the pin category, answered as a capture pin.
  return GetPinCategory(PIN_CATEGORY_CAPTURE, guidPropSet, dwPropID, pPropData, cbPropData, pcbReturned);
}

STDMETHODIMP CLumoCapturePin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  return QueryPinCategory(guidPropSet, dwPropID, pTypeSupport);
}
