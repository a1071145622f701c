// The capture and device control interfaces that capture and playback filters answer (stream
// configuration, crossbar, picture controls, analogue decoder and encoder, dropped frames,
// compression, stream control, pin properties), with their identifiers, slot order, codes and
// blocks. The structures get the target's 8-byte alignment of their 64-bit members.
#pragma once

#include <cstddef>

#include "DirectShow/StrmIf.h"
#include "Win/WinGdi.h"

// {C6E133xx-30AC-11D0-A18C-00A0C9118956}: the capture interface family.
constexpr GUID CaptureGuid(DWORD data1) { return {data1, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}}; }

// The family's members differ only in the first field: 0xC6E13340 gives
// {C6E13340-30AC-11D0-A18C-00A0C9118956}. These values are a binary contract; with one digit
// changed, QueryInterface no longer matches what the other side asks for.
inline constexpr IID IID_IAMStreamConfig = CaptureGuid(0xC6E13340);
inline constexpr IID IID_IAMVideoCompression = CaptureGuid(0xC6E13343);
inline constexpr IID IID_IAMDroppedFrames = CaptureGuid(0xC6E13344);
inline constexpr IID IID_IAMAnalogVideoDecoder = CaptureGuid(0xC6E13350);
inline constexpr IID IID_IAMVideoProcAmp = CaptureGuid(0xC6E13360);
inline constexpr IID IID_IAMCrossbar = CaptureGuid(0xC6E13380);
inline constexpr IID IID_IAMAnalogVideoEncoder = CaptureGuid(0xC6E133B0);
// This identifier and the next lie outside the family and are spelled out in full.
inline constexpr IID IID_IAMStreamControl = {0x36B73881, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};

// Passed to IKsPropertySet::Get with AMPROPERTY_PIN_CATEGORY, it reads a pin's category, which
// comes back as a GUID such as the two below.
inline constexpr GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
#define AMPROPERTY_PIN_CATEGORY 0
// Bits, not a sequence: QuerySupported reports a property that can be both read and written as 3.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2
// The first error is about the whole property set, the second about one property within a set.
#define E_PROP_SET_UNSUPPORTED HResultFrom(0x80070492u)
#define E_PROP_ID_UNSUPPORTED HResultFrom(0x80070490u)

// One bit for each standard, so a LONG can hold a set: NTSC_M with PAL_B is 0x11.
// get_AvailableTVFormats reports such a set, while put_TVFormat selects a standard.
enum AnalogVideoStandard : LONG {
  AnalogVideo_None = 0x00000000,
  AnalogVideo_NTSC_M = 0x00000001,
  AnalogVideo_NTSC_M_J = 0x00000002,
  AnalogVideo_NTSC_433 = 0x00000004,
  AnalogVideo_PAL_B = 0x00000010,
  AnalogVideo_PAL_D = 0x00000020,
  AnalogVideo_PAL_G = 0x00000040,
  AnalogVideo_PAL_H = 0x00000080,
  AnalogVideo_PAL_I = 0x00000100,
  AnalogVideo_PAL_M = 0x00000200,
  AnalogVideo_PAL_N = 0x00000400,
  AnalogVideo_PAL_60 = 0x00000800,
  AnalogVideo_SECAM_B = 0x00001000,
  AnalogVideo_SECAM_D = 0x00002000,
  AnalogVideo_SECAM_G = 0x00004000,
  AnalogVideo_SECAM_H = 0x00008000,
  AnalogVideo_SECAM_K = 0x00010000,
  AnalogVideo_SECAM_K1 = 0x00020000,
  AnalogVideo_SECAM_L = 0x00040000,
  AnalogVideo_SECAM_L1 = 0x00080000,
  // Lies apart from the other PAL bits, above the SECAM ones. A mask for all PAL standards is
  // therefore 0x100FF0, not 0xFF0.
  AnalogVideo_PAL_N_COMBO = 0x00100000,
};

// Plain numbers that must not be combined as bits: 1 | 2 would read as SVideo.
// IAMCrossbar::get_CrossbarPinInfo reports them as PhysicalType.
enum PhysicalConnectorType : LONG {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_RGB = 4,
  PhysConn_Video_YRYBY = 5,
  PhysConn_Video_SerialDigital = 6,
  PhysConn_Video_ParallelDigital = 7,
  PhysConn_Video_SCSI = 8,
  PhysConn_Video_AUX = 9,
  PhysConn_Video_1394 = 10,
  PhysConn_Video_USB = 11,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Video_VideoEncoder = 13,
  PhysConn_Video_SCART = 14,
  PhysConn_Video_Black = 15,
  // Audio connectors start here, so comparing with 0x1000 separates the two kinds.
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line = 0x1001,
  PhysConn_Audio_Mic = 0x1002,
  PhysConn_Audio_AESDigital = 0x1003,
  PhysConn_Audio_SPDIFDigital = 0x1004,
  PhysConn_Audio_SCSI = 0x1005,
  PhysConn_Audio_AUX = 0x1006,
  PhysConn_Audio_1394 = 0x1007,
  PhysConn_Audio_USB = 0x1008,
  PhysConn_Audio_AudioDecoder = 0x1009,
};

// The value for the Property argument of IAMVideoProcAmp, naming one control for each call.
enum VideoProcAmpProperty : LONG {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
};
// GetRange may report both bits, 3, for a control that supports either mode; Set takes the mode
// wanted.
#define VideoProcAmp_Flags_Auto 0x0001
#define VideoProcAmp_Flags_Manual 0x0002

// Bits of AM_STREAM_INFO::dwFlags. A stream with both times defined that is discarding now shows 1
// | 2 | 4 = 7.
#define AM_STREAM_INFO_START_DEFINED 0x00000001
#define AM_STREAM_INFO_STOP_DEFINED 0x00000002
#define AM_STREAM_INFO_DISCARDING 0x00000004
#define AM_STREAM_INFO_STOP_SEND_EXTRA 0x00000010

// Filled by IAMStreamControl::GetInfo. The members take 2 * 8 + 3 * 4 = 28 bytes, and the
// alignment pads the block to 32 even where 64-bit integers need only 4-byte alignment.
struct alignas(8) AM_STREAM_INFO {
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStartCookie;
  DWORD dwStopCookie;
  DWORD dwFlags;
};
static_assert(sizeof(AM_STREAM_INFO) == 32);
static_assert(offsetof(AM_STREAM_INFO, dwFlags) == 24);

// Describes the range of formats behind one capability index. Callers receive it through
// GetStreamCaps as raw bytes, so its layout must match the target's exactly.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  // A set of AnalogVideoStandard bits.
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // The members before it end at offset 100; the explicit alignment moves it to 104 on every
  // compiler, leaving 4 bytes of padding.
  alignas(8) LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
// The tail adds up from 104: two 8-byte intervals reach 120, and two LONGs reach 128.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinOutputSize) == 60);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond) == 120);

// Its own methods start at slot 3, after IUnknown's three; the order of declaration is the binary
// interface here and in the interfaces below.
struct IAMStreamConfig : public IUnknown {
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
  // The callee allocates the media type with the task allocator, and the caller frees both the
  // structure and its format block.
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
  // Call this before GetStreamCaps: it gives the number of valid indexes, counted from 0, and the
  // byte size of the buffer to pass as pSCC.
  STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
  // pSCC is a byte pointer because the structure depends on the kind of stream; video uses
  // VIDEO_STREAM_CONFIG_CAPS, 128 bytes.
  STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;
};

struct IAMVideoCompression : public IUnknown {
  STDMETHOD(put_KeyFrameRate)(LONG KeyFrameRate) PURE;
  STDMETHOD(get_KeyFrameRate)(LONG* pKeyFrameRate) PURE;
  STDMETHOD(put_PFramesPerKeyFrame)(LONG PFramesPerKeyFrame) PURE;
  STDMETHOD(get_PFramesPerKeyFrame)(LONG* pPFramesPerKeyFrame) PURE;
  STDMETHOD(put_Quality)(double Quality) PURE;
  STDMETHOD(get_Quality)(double* pQuality) PURE;
  STDMETHOD(put_WindowSize)(DWORDLONG WindowSize) PURE;
  STDMETHOD(get_WindowSize)(DWORDLONG* pWindowSize) PURE;
  // The two int pointers go both ways: buffer size in bytes on the way in, size needed or used on
  // the way out.
  STDMETHOD(GetInfo)(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                     LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                     LONG* pCapabilities) PURE;
  STDMETHOD(OverrideKeyFrame)(LONG FrameNumber) PURE;
  STDMETHOD(OverrideFrameSize)(LONG FrameNumber, LONG Size) PURE;
};

struct IAMDroppedFrames : public IUnknown {
  STDMETHOD(GetNumDropped)(LONG* plDropped) PURE;
  STDMETHOD(GetNumNotDropped)(LONG* plNotDropped) PURE;
  // lSize is the capacity of plArray in elements; plNumCopied tells how many were filled.
  STDMETHOD(GetDroppedInfo)(LONG lSize, LONG* plArray, LONG* plNumCopied) PURE;
  STDMETHOD(GetAverageFrameSize)(LONG* plAverageSize) PURE;
};

// Shares its first three methods with the encoder interface but not the rest: slot 6 is
// get_HorizontalLocked here and put_CopyProtection there, so one cannot stand in for the other.
struct IAMAnalogVideoDecoder : public IUnknown {
  STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) PURE;
  STDMETHOD(put_TVFormat)(LONG lAnalogVideoStandard) PURE;
  STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) PURE;
  STDMETHOD(get_HorizontalLocked)(LONG* plLocked) PURE;
  STDMETHOD(put_VCRHorizontalLocking)(LONG lVCRHorizontalLocking) PURE;
  STDMETHOD(get_VCRHorizontalLocking)(LONG* plVCRHorizontalLocking) PURE;
  STDMETHOD(get_NumberOfLines)(LONG* plNumberOfLines) PURE;
  STDMETHOD(put_OutputEnable)(LONG lOutputEnable) PURE;
  STDMETHOD(get_OutputEnable)(LONG* plOutputEnable) PURE;
};

struct IAMAnalogVideoEncoder : public IUnknown {
  STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) PURE;
  STDMETHOD(put_TVFormat)(LONG lAnalogVideoStandard) PURE;
  STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) PURE;
  STDMETHOD(put_CopyProtection)(LONG lVideoCopyProtection) PURE;
  STDMETHOD(get_CopyProtection)(LONG* lVideoCopyProtection) PURE;
  STDMETHOD(put_CCEnable)(LONG lCCEnable) PURE;
  STDMETHOD(get_CCEnable)(LONG* lCCEnable) PURE;
};

struct IAMVideoProcAmp : public IUnknown {
  STDMETHOD(GetRange)(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                      LONG* pCapsFlags) PURE;
  STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) PURE;
  STDMETHOD(Get)(LONG Property, LONG* lValue, LONG* Flags) PURE;
};

struct IAMCrossbar : public IUnknown {
  // Outputs come before inputs, here and in the routing calls; both are LONGs, so the compiler
  // cannot catch a swap.
  STDMETHOD(get_PinCounts)(LONG* OutputPinCount, LONG* InputPinCount) PURE;
  // The answer is S_OK or S_FALSE. Both pass SUCCEEDED, so callers must compare with S_OK.
  STDMETHOD(CanRoute)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
  STDMETHOD(Route)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
  STDMETHOD(get_IsRoutedTo)(LONG OutputPinIndex, LONG* InputPinIndex) PURE;
  STDMETHOD(get_CrossbarPinInfo)(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated, LONG* PhysicalType) PURE;
};

struct IAMStreamControl : public IUnknown {
  // The cookie is the caller's own number; GetInfo gives it back in dwStartCookie, as it does the
  // stop cookie in dwStopCookie.
  STDMETHOD(StartAt)(const REFERENCE_TIME* ptStart, DWORD dwCookie) PURE;
  STDMETHOD(StopAt)(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) PURE;
  STDMETHOD(GetInfo)(AM_STREAM_INFO* pInfo) PURE;
};

struct IKsPropertySet : public IUnknown {
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData) PURE;
  // pcbReturned receives the number of bytes written to pPropData, which may be less than
  // cbPropData.
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData, DWORD* pcbReturned) PURE;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};

// Ties each interface to its identifier for IID_PPV_ARGS; without its entry, an interface used
// with that macro does not compile.
LUMO_INTERFACE_ID(IAMStreamConfig, IID_IAMStreamConfig);
LUMO_INTERFACE_ID(IAMVideoCompression, IID_IAMVideoCompression);
LUMO_INTERFACE_ID(IAMDroppedFrames, IID_IAMDroppedFrames);
LUMO_INTERFACE_ID(IAMAnalogVideoDecoder, IID_IAMAnalogVideoDecoder);
LUMO_INTERFACE_ID(IAMAnalogVideoEncoder, IID_IAMAnalogVideoEncoder);
LUMO_INTERFACE_ID(IAMVideoProcAmp, IID_IAMVideoProcAmp);
LUMO_INTERFACE_ID(IAMCrossbar, IID_IAMCrossbar);
LUMO_INTERFACE_ID(IAMStreamControl, IID_IAMStreamControl);
LUMO_INTERFACE_ID(IKsPropertySet, IID_IKsPropertySet);
