/*
 * Produces numbered, evenly timed samples for graph tests and logs the state changes it receives
 * before passing them to the base class. The stream counts its samples in `next_`, from which fill
 * byte, times and discontinuity follow.
 */
#include "TestSource.h"

#include <cstring>

TestSource::TestSource(int count, LONG size, REFERENCE_TIME period) : CSource("Test source", nullptr, CLSID_TestSource) {
  HRESULT hr = S_OK;
  new Stream(this, count, size, period, &hr);  // the pin array owns it
}

STDMETHODIMP TestSource::Stop() {
  Log("Stop");
  return CSource::Stop();
}

STDMETHODIMP TestSource::Pause() {
  Log("Pause");
  return CSource::Pause();
}

STDMETHODIMP TestSource::Run(REFERENCE_TIME tStart) {
  Log("Run");
  return CSource::Run(tStart);
}

HRESULT TestSource::Stream::FillBuffer(IMediaSample* sample) {
  // S_FALSE ends the stream.
  if (next_ == count_) return S_FALSE;
  // With a period of 400000, sample 2 runs from 800000 to 1200000.
  REFERENCE_TIME start = next_ * period_, stop = start + period_;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memset(data, next_ & 0xFF, static_cast<size_t>(size_));
  sample->SetActualDataLength(size_);
  sample->SetTime(&start, &stop);
  LONGLONG mediaStart = next_, mediaStop = next_ + 1;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(next_ == 0);
  ++next_;
  return S_OK;
}
