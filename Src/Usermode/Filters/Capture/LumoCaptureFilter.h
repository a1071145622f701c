// CLumoCaptureFilter: the source filter of board 0. It opens and maps the board when it is
// made, starts continuous capture on the way out of Stopped and stops it on Stop while holding
// the cross-process board lock, answers the decoder, picture and option interfaces on its
// parameter block, and stamps the capture pin's samples in frame units.
#pragma once

#include <atomic>

#include "BoardAccess.h"
#include "Com/OCIdl.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/BaseClasses/Source.h"
#include "LumoCaptureOptions.h"

class CLumoCapturePin;
class CLumoPreviewPin;
class CLumoCapturePage;

// Initialisation result while constructing, or when the board's configuration is missing.
inline constexpr HRESULT LUMO_NOT_INITIALISED = 1;

// Overlay enable words of the block.
inline constexpr DWORD LUMO_OVERLAY_OFF = 0;
inline constexpr DWORD LUMO_OVERLAY_CAPTURE = 2;

// The picture controls' range.
inline constexpr LONG LUMO_PROCAMP_MIN = 0;
inline constexpr LONG LUMO_PROCAMP_MAX = 255;
inline constexpr LONG LUMO_PROCAMP_DEFAULT = 128;

// Slots of the option mirror: the loop-through and gain options as the property page last read
// or set them.
enum LumoOptionMirrorSlot : int {
  LumoMirror_VideoLoop = 0,
  LumoMirror_AudioLoop = 1,
  LumoMirror_VtxLoop = 2,
  LumoMirror_AutomaticGainControl = 3,
  LumoMirror_Slots = 4,
};

// How a streaming loop reads the buffer table: the identifiers of a frame's first and second
// field in the filter's field order, and how long to wait before looking at an empty table again.
struct LumoFieldPacing {
  LONG fieldMode;
  DWORD firstId, secondId;
  DWORD pollMs;
};

class CLumoCaptureFilter : public CSource,
                           public IKsPropertySet,
                           public IAMAnalogVideoDecoder,
                           public IAMVideoProcAmp,
                           public ISpecifyPropertyPages,
                           public ILumoCaptureOptions {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CLumoCaptureFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IKsPropertySet: implemented, never handed out.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

  // IAMAnalogVideoDecoder
  STDMETHODIMP get_AvailableTVFormats(LONG* lAnalogVideoStandard) override;
  STDMETHODIMP put_TVFormat(LONG lAnalogVideoStandard) override;
  STDMETHODIMP get_TVFormat(LONG* plAnalogVideoStandard) override;
  STDMETHODIMP get_HorizontalLocked(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_VCRHorizontalLocking(LONG* p) override { return p ? E_NOTIMPL : E_POINTER; }
  STDMETHODIMP get_NumberOfLines(LONG* plNumberOfLines) override;
  STDMETHODIMP put_OutputEnable(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_OutputEnable(LONG* p) override { return p ? E_NOTIMPL : E_POINTER; }

  // IAMVideoProcAmp
  STDMETHODIMP GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                        LONG* pCapsFlags) override;
  STDMETHODIMP Set(LONG Property, LONG lValue, LONG Flags) override;
  STDMETHODIMP Get(LONG Property, LONG* lValue, LONG* Flags) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // ILumoCaptureOptions
  STDMETHODIMP SetOption(DWORD option, const LONG* value) override;
  STDMETHODIMP GetOption(DWORD option, LONG* value) override;
  STDMETHODIMP GetInternalObject(DWORD index, void** object) override;

  // Times and counts a sample in frame units; called by the capture pin under its lock.
  HRESULT StampSample(IMediaSample* sample);

 private:
  friend class CLumoCapturePin;
  friend class CLumoPreviewPin;
  friend class CLumoCapturePage;
  CLumoCaptureFilter(LPUNKNOWN outer, HRESULT* phr);

  HRESULT OpenAndMapBoard();
  HRESULT MakePins();
  // The period and both pins' time per frame change together.
  void SetFramePeriod(DWORD usPerFrame);
  REFERENCE_TIME AverageTimePerFrame() const;
  BOOL BoardModeAllowsSettings();
  BOOL OptionAllowed(DWORD option);
  HRESULT StartCapture();
  void StopCapture();
  BOOL IsReady() const { return m_initResult == S_OK; }
  LumoFieldPacing FieldPacing() const;
  BOOL HasVpxDecoder() const;
  // Offset of a picture control's word in the block, or null for another property.
  DWORD* ProcAmpWord(LumoParamsBlock* params, LONG property);
  // Sends a changed copy of the block; it becomes the filter's only when the driver took it.
  HRESULT CommitParams(LumoParamsBlock* copy);
  HRESULT ReadNonDsSettings(LumoNonDsSettings* settings);

  LumoDriverInfo m_driverInfo{};
  HANDLE m_device = INVALID_HANDLE_VALUE;
  LumoParamsBlock m_params{};
  LONG m_fieldOrder = LUMO_FIELD_ORDER_ID1_FIRST;
  LONG m_optionMirror[LumoMirror_Slots] = {};  // the property page's
  DWORD m_boardFlags = 0;
  CLumoCapturePin* m_capturePin = nullptr;
  CLumoPreviewPin* m_previewPin = nullptr;
  HRESULT m_initResult = LUMO_NOT_INITIALISED;
  HANDLE m_boardMutex = INVALID_HANDLE_VALUE;
  LONG m_boardIndex = 0;
  BOOL m_audio = FALSE;
  LONG m_fieldMode = LUMO_FIELD_MODE_FRAME;
  std::atomic<DWORD> m_usPerFrame{LUMO_US_PER_FRAME_625};
  std::atomic<DWORD> m_lastSampleTime{0};
  std::atomic<DWORD> m_lastFrameNumber{0};
  MjpgFormatHeader m_format{};
  std::atomic<DWORD> m_droppedFrames{0};
  std::atomic<DWORD> m_frameBase{0};
  std::atomic<DWORD> m_previousFrame{0};
  std::atomic<DWORD> m_currentFrame{0};
  std::atomic<DWORD> m_mediaStart{0};
  std::atomic<DWORD> m_framesCounted{0};
  LumoBufferMap m_bufferMap{};
  LumoOverlayMap m_overlayMap{};
  HANDLE m_previewSemaphore = nullptr;  // the preview pin's
  std::atomic<BOOL> m_running{FALSE};
  BOOL m_capturing = FALSE;
  BOOL m_configLoaded = FALSE;
};
