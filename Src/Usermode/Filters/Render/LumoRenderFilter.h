// CLumoRenderFilter: the playback filter of board 0. It opens and maps the board when it is
// made, plays the Motion-JPEG samples of its video input pin on the board's analogue output
// (still frames while paused, streaming playback while running), hands the board's decoded
// overlay picture to its preview pin, and holds the cross-process board lock from Pause to Stop.
#pragma once

#include <atomic>

#include "BoardAccess.h"
#include "Com/OCIdl.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/BaseClasses/Source.h"
#include "LumoRenderOptions.h"

class CLumoRenderInputPin;
class CLumoRenderPreviewPin;
class CLumoRenderPosPassThru;

// The board state while the board is not (yet) prepared.
inline constexpr HRESULT LUMO_RENDER_NOT_READY = 1;

// Playback counter: the board is not streaming; a still frame went out while running; streaming
// playback was started (and every value above).
inline constexpr LONG LUMO_PLAY_IDLE = 0;
inline constexpr LONG LUMO_PLAY_STILL_SHOWN = 1;
inline constexpr LONG LUMO_PLAY_STREAMING = 2;

// The road's retry rules.
inline constexpr int LUMO_COPY_ATTEMPTS = 10;
inline constexpr DWORD LUMO_COPY_RETRY_MS = 10;
inline constexpr DWORD LUMO_MAX_CONSECUTIVE_FAILURES = 5;

// How long a seek waits for the paused graph to have cued a sample.
inline constexpr DWORD LUMO_SEEK_CUE_WAIT_MS = 2000;

class CLumoRenderFilter : public CSource,
                          public IAMAnalogVideoEncoder,
                          public ISpecifyPropertyPages,
                          public ILumoRenderOptions {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CLumoRenderFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // Pins are found by their names, which are their ids; the source base's numbers would count
  // the preview pin alone.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override { return CBaseFilter::FindPin(Id, ppPin); }

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IAMAnalogVideoEncoder
  STDMETHODIMP get_AvailableTVFormats(LONG* lAnalogVideoStandard) override;
  STDMETHODIMP put_TVFormat(LONG lAnalogVideoStandard) override;
  STDMETHODIMP get_TVFormat(LONG* plAnalogVideoStandard) override;
  STDMETHODIMP put_CopyProtection(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_CopyProtection(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_CCEnable(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_CCEnable(LONG*) override { return E_NOTIMPL; }

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // ILumoRenderOptions
  STDMETHODIMP SetOption(DWORD, LONG) override { return S_OK; }
  STDMETHODIMP GetOption(DWORD, LONG*) override { return S_OK; }
  STDMETHODIMP GetInternalObject(DWORD index, void** object) override;

  // The playback road, from the video input pin's Receive.
  void RenderSample(IMediaSample* sample, LONG* slotPosition);
  // Ends streaming playback on the board; from the state changes and the end of the stream.
  void StopPlayback();
  // At the end of the stream: lets the board show the frames still queued before playback ends.
  void PlayOutQueuedFrames();

  BOOL IsReady() const { return m_boardState == S_OK; }
  BOOL IsRunning() const { return m_running; }
  BOOL IsPaused() const { return m_State == State_Paused; }
  DWORD BoardFlags() const { return m_boardFlags; }
  CLumoRenderInputPin* VideoPin() const { return m_videoPin; }
  CLumoRenderPreviewPin* PreviewPin() const { return m_previewPin; }
  CLumoRenderPosPassThru* PassThru() const { return m_passThru; }

 private:
  friend class CLumoRenderInputPin;
  friend class CLumoRenderPreviewPin;
  CLumoRenderFilter(LPUNKNOWN outer, HRESULT* phr);

  HRESULT PrepareBoard();
  HRESULT MakePins();
  void DeletePins();
  HRESULT GetPassThru(REFIID riid, void** ppv);
  // The period of the output standard; the preview pin follows it.
  void SetFramePeriod(DWORD usPerFrame);
  // Sends a changed copy of the block; it becomes the filter's only when the driver took it.
  HRESULT CommitParams(LumoParamsBlock* copy);

  // The road's steps (PlayRoad.cpp), all under the road lock.
  HRESULT RenderStillFrame(const BYTE* data, UINT length, LONG slotPosition);
  HRESULT StartPlayback(const BYTE* data, UINT length, LONG* slotPosition);
  HRESULT ContinuePlayback(const BYTE* data, UINT length, LONG* slotPosition);
  HRESULT CopyFrameWithRetry(const BYTE* data, UINT length, LONG* slotPosition);
  void StopPlaybackLocked();
  void RestartAfterFailure();
  void SignalPreviewFrame();

  CLumoRenderPosPassThru* m_passThru = nullptr;
  CLumoRenderInputPin* m_videoPin = nullptr;
  CLumoRenderInputPin* m_audioPin = nullptr;
  CLumoRenderPreviewPin* m_previewPin = nullptr;
  // The filter lock is the source base's state lock, shared with all three pins.
  std::atomic<HRESULT> m_boardState{LUMO_RENDER_NOT_READY};
  HANDLE m_device = INVALID_HANDLE_VALUE;
  HANDLE m_boardMutex = INVALID_HANDLE_VALUE;
  LONG m_boardIndex = 0;
  DWORD m_boardFlags = 0;
  LONG m_fieldMode = LUMO_FIELD_MODE_FRAME;
  LumoParamsBlock m_params{};
  LumoDriverInfo m_driverInfo{};
  LumoBufferMap m_bufferMap{};
  MjpgFormatHeader m_format{};
  LumoOverlayMap m_overlayMap{};
  std::atomic<DWORD> m_usPerFrame{LUMO_US_PER_FRAME_625};
  DWORD m_consecutiveFailures = 0;
  LONG m_slotSequence = 0;
  std::atomic<DWORD> m_previewFrames{0};
  LONG m_fieldOrder = LUMO_FIELD_ORDER_ID1_FIRST;
  std::atomic<LONG> m_playbackCounter{LUMO_PLAY_IDLE};
  // Running as the road sees it: set before the pins run and cleared before they pause, so a
  // sample let through by the opening gate never finds the filter half-way.
  std::atomic<BOOL> m_running{FALSE};
  // Serialises a sample on the road against the state changes that end playback, and the
  // parameter changes against both.
  CCritSec m_roadLock;
};
