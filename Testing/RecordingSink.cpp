/*
 * Implements a DirectShow renderer whose input pin copies each accepted sample into a list that
 * tests read back. Receive runs on the delivering thread and, when scheduling is on, blocks in
 * WaitForRenderTime until the sample is due. Stop, Pause, Run and BeginFlush set stateChanged_ to
 * wake that wait. The filter lock guards state, clock and start time, while recordLock_ guards the
 * recorded data, so a snapshot never has to wait for a blocked sample.
 */
#include "Testing/RecordingSink.h"

#include <cstring>

#include "DirectShow/Control.h"

namespace LumoTesting {

class RecordingSink::Pin : public CBaseInputPin {
 public:
  Pin(RecordingSink* sink, const char16_t* name, HRESULT* phr)
      : CBaseInputPin("Recording sink pin", sink, &sink->lock_, phr, name), sink_(sink) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Only the major type is compared; subtype and format are not looked at.
    return sink_->majorType_ == GUID_NULL || *pmt->Type() == sink_->majorType_ ? S_OK : S_FALSE;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Anything but S_OK goes straight back to the deliverer, with no hook call and no record.
    if (hr != S_OK) return hr;
    if (sink_->hook_) sink_->hook_();
    RecordedSample r{};
    r.timeResult = pSample->GetTime(&r.start, &r.stop);
    if (sink_->scheduled_ && SUCCEEDED(r.timeResult)) {
      // A sample cut off by a stop or flush returns S_FALSE here, before anything is recorded.
      const HRESULT wait = sink_->WaitForRenderTime(r.start);
      if (wait != S_OK) return wait;
    }
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    r.bytes.assign(data, data + pSample->GetActualDataLength());
    r.hasMediaTime = pSample->GetMediaTime(&r.mediaStart, &r.mediaStop) == S_OK;
    r.syncPoint = pSample->IsSyncPoint() == S_OK;
    r.preroll = pSample->IsPreroll() == S_OK;
    r.discontinuity = pSample->IsDiscontinuity() == S_OK;
    if (sink_->position_) sink_->position_->RegisterMediaTime(pSample);
    REFERENCE_TIME now = -1;
    if (FAILED(sink_->StreamTime(now))) now = -1;
    r.arrival = now;
    CAutoLock lock(&sink_->recordLock_);
    sink_->samples_.push_back(std::move(r));
    return S_OK;
  }

  STDMETHODIMP ReceiveCanBlock() override { return sink_->blocks_ ? S_OK : S_FALSE; }

  STDMETHODIMP EndOfStream() override {
    {
      // The scope ends before EOS and NotifyEvent, so neither runs with recordLock_ held.
      CAutoLock lock(&sink_->recordLock_);
      ++sink_->endOfStreams_;
    }
    if (sink_->position_) sink_->position_->EOS();
    sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

  STDMETHODIMP BeginFlush() override {
    {
      CAutoLock lock(&sink_->recordLock_);
      ++sink_->flushes_;
    }
    // The base class marks the pin as flushing before the event is set. In the other order a
    // waiter could wake, see no flush and go back to sleep.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    sink_->StateChanged();
    return hr;
  }

 private:
  RecordingSink* sink_;
};

RecordingSink::RecordingSink(const GUID& majorType, const char16_t* pinName)
    : CBaseFilter("Recording sink", nullptr, &lock_, CLSID_RecordingSink), majorType_(majorType) {
  HRESULT hr = S_OK;
  pin_ = new Pin(this, pinName, &hr);
}

RecordingSink::~RecordingSink() {
  // Drops the reference taken in ExposePosition, before the pin this object was built on is
  // deleted.
  if (position_) position_->NonDelegatingRelease();
  delete pin_;
}

void RecordingSink::ExposePosition() {
  CAutoLock lock(&lock_);
  if (position_) return;
  HRESULT hr = S_OK;
  position_ = new CRendererPosPassThru("Sink position", GetOwner(), &hr, pin_);
  // The object is aggregated, so a plain AddRef would count on the outer owner; this one counts on
  // the object itself.
  position_->NonDelegatingAddRef();
}

STDMETHODIMP RecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && position_)
    return position_->NonDelegatingQueryInterface(riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

IPin* RecordingSink::InputPin() { return pin_; }

// With tag "video", Stop adds "video Stop". Callers log before the base class acts, so a failed
// change is listed too.
void RecordingSink::Log(const char* what) {
  if (log_) log_->push_back(tag_ + " " + what);
}

STDMETHODIMP RecordingSink::Stop() {
  Log("Stop");
  const HRESULT hr = CBaseFilter::Stop();
  StateChanged();
  return hr;
}

STDMETHODIMP RecordingSink::Pause() {
  Log("Pause");
  const HRESULT hr = CBaseFilter::Pause();
  StateChanged();
  return hr;
}

STDMETHODIMP RecordingSink::Run(REFERENCE_TIME tStart) {
  Log("Run");
  const HRESULT hr = CBaseFilter::Run(tStart);
  StateChanged();
  return hr;
}

HRESULT RecordingSink::WaitForRenderTime(REFERENCE_TIME start) {
  for (;;) {
    // Reset comes before the state is read: a change after this point sets the event again and
    // ends the wait below at once. Resetting after the read could lose that wake-up.
    stateChanged_.Reset();
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME base = 0;
    {
      CAutoLock lock(&lock_);
      if (m_State == State_Stopped || pin_->IsFlushing()) return S_FALSE;
      if (m_State == State_Running) {
        // Without a clock there is nothing to wait for, so a running filter renders at once.
        if (!m_pClock) return S_OK;
        clock = m_pClock;
        clock->AddRef();
        base = m_tStart;
      }
    }
    if (!clock) {
      // Paused: the sample waits for Run, Stop or a flush, each of which sets the event.
      stateChanged_.Wait();
      continue;
    }
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    if (now - base >= start) {
      clock->Release();
      return S_OK;
    }
    CAMEvent due;
    DWORD_PTR cookie = 0;
    // The advise fires at base + start: with base 10,000,000 and start 400,000, when the clock
    // reads 10,400,000.
    clock->AdviseTime(base, start, reinterpret_cast<HEVENT>(static_cast<HANDLE>(due)), &cookie);
    const HANDLE waits[2] = {due, stateChanged_};
    // The clock's advise or a state change ends it.
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // After a state change the advise may still be pending, and it must not outlive its event,
    // which goes at the end of this pass. The loop then checks everything afresh.
    clock->Unadvise(cookie);
    clock->Release();
  }
}

std::vector<RecordedSample> RecordingSink::Samples() {
  CAutoLock lock(&recordLock_);
  return samples_;
}

int RecordingSink::EndOfStreams() {
  CAutoLock lock(&recordLock_);
  return endOfStreams_;
}

int RecordingSink::Flushes() {
  CAutoLock lock(&recordLock_);
  return flushes_;
}

}  // namespace LumoTesting
