// A renderer for graph tests that keeps every sample it receives (bytes, times, flags and the
// stream time it was rendered at), every end of stream and flush, and the order of its state
// changes. As a renderer does, it holds each timed sample until its start time on the
// filter's clock (and while paused), and reports EC_COMPLETE at the end of the stream.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DirectShow/BaseClasses/AmFilter.h"
#include "DirectShow/BaseClasses/PosPassThru.h"

namespace LumoTesting {

// {5C0D7E1A-2B3C-4D5E-8F90-A1B2C3D4E5F6}
inline constexpr CLSID CLSID_RecordingSink = {0x5C0D7E1A, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

struct RecordedSample {
  std::vector<BYTE> bytes;
  HRESULT timeResult;  // of GetTime: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
  REFERENCE_TIME start, stop;
  bool hasMediaTime;
  LONGLONG mediaStart, mediaStop;
  bool syncPoint, preroll, discontinuity;
  REFERENCE_TIME arrival;  // stream time on the filter's clock, or -1 without a clock
};

class RecordingSink : public CBaseFilter {
 public:
  // Accepts every type of `majorType` (any type for GUID_NULL).
  explicit RecordingSink(const GUID& majorType = GUID_NULL, const char16_t* pinName = u"In");
  ~RecordingSink() override;

  // IMediaSeeking and IMediaPosition through a renderer's position pass-through, once
  // ExposePosition was called.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  void ExposePosition();

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // Snapshots, safe while streaming.
  std::vector<RecordedSample> Samples();
  int EndOfStreams();
  int Flushes();
  // "Pause", "Run", "Stop" in the order they came, each prefixed by `tag` of a shared log.
  void ShareLog(std::vector<std::string>* log, const std::string& tag) {
    log_ = log;
    tag_ = tag;
  }
  // Whether Receive may block (the answer of ReceiveCanBlock): true, as a renderer's.
  void SetReceiveCanBlock(bool blocks) { blocks_ = blocks; }
  // Called inside every Receive, on the delivering thread (to hold it, or to look at it).
  void OnReceive(std::function<void()> hook) { hook_ = std::move(hook); }
  // Renders at once instead of at the samples' times.
  void SetScheduled(bool scheduled) { scheduled_ = scheduled; }
  IPin* InputPin();

 private:
  class Pin;
  friend class Pin;
  void Log(const char* what);
  // S_OK once the stream time reaches `start` while running; S_FALSE when the filter stops or
  // the pin flushes first.
  HRESULT WaitForRenderTime(REFERENCE_TIME start);
  void StateChanged() { stateChanged_.Set(); }

  CCritSec lock_;         // the filter lock
  CCritSec recordLock_;   // what was received
  Pin* pin_;
  GUID majorType_;
  std::vector<RecordedSample> samples_;
  int endOfStreams_ = 0;
  int flushes_ = 0;
  std::vector<std::string>* log_ = nullptr;
  std::string tag_;
  bool blocks_ = true;
  bool scheduled_ = true;
  std::function<void()> hook_;
  CAMEvent stateChanged_{TRUE};  // set by every state change and flush
  CRendererPosPassThru* position_ = nullptr;  // aggregated, counted
};

}  // namespace LumoTesting
