/*
 * Plays a list of ready-made JPEG frames into a filter graph as a paced MJPG stream. The source's
 * constructor makes a single Stream pin, which takes over the frames and measures the largest.
 * While the pin connects, it offers its one media type and sizes the buffers to that largest
 * frame; after that the base class's worker thread calls FillBuffer for one sample at a time, and
 * each call waits in PaceTo before copying. Seeks don't move the stream: they are recorded in the
 * source's atomic members, where a test can read them from another thread.
 */
#include "JpegFrameSource.h"

#include <algorithm>
#include <cstring>

#include "DirectShow/Uuids.h"

namespace RenderFilterTest {

namespace {
// {8E2D4C1B-5A69-4F70-8B1C-2D3E4F5A6B7C}
constexpr CLSID CLSID_JpegFrameSource = {0x8E2D4C1B, 0x5A69, 0x4F70, {0x8B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B, 0x7C}};
// This is also about how long PaceTo can take to notice that the filter is no longer active.
constexpr DWORD kPaceStepMs = 5;
constexpr LONG kBuffers = 3;
constexpr REFERENCE_TIME kLeadFrames = 4;  // sent this far ahead of their time, as a live source buffers
}  // namespace

class JpegFrameSource::Stream : public CSourceStream, public IMediaSeeking {
 public:
  Stream(JpegFrameSource* source, std::vector<std::vector<BYTE>> frames, LONG width, LONG height,
         REFERENCE_TIME period, HRESULT* phr)
      : CSourceStream("Jpeg frames", phr, source, u"Out"),
        source_(source),
        frames_(std::move(frames)),
        width_(width),
        height_(height),
        period_(period) {
    // The loop reads frames_ and not the parameter, which has been moved from by now. The result
    // sizes the buffers in DecideBufferSize.
    for (const auto& f : frames_) largest_ = std::max<LONG>(largest_, static_cast<LONG>(f.size()));
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The base pin doesn't know this interface, so it is answered here; everything else goes on to
    // the base class.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // IMediaSeeking: positions are only noted.
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return S_OK; }
  STDMETHODIMP IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return S_OK; }
  // The result is in 100 ns units: 12 frames of 400000 make 4800000, or 0.48 s. GetStopPosition
  // gives the same value.
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = static_cast<LONGLONG>(frames_.size()) * period_;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // A call without a current position still counts as a seek but leaves lastSeek_ as it was. next_
  // is not touched, so the frames go on in their order.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) override {
    ++source_->seeks_;
    if (current) source_->lastSeek_ = *current;
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double* r) override {
    *r = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_MJPG);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = period_;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width_;
    vih->bmiHeader.biHeight = height_;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    // Compressed frames differ in length, so the type promises no fixed sample size.
    pmt->SetVariableSize();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = kBuffers;
    // The lower bound of 1 keeps an empty frame list from asking for buffers of size zero.
    request->cbBuffer = std::max<LONG>(largest_, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than it was asked for. FillBuffer copies a whole frame without
    // comparing sizes, so a smaller buffer has to be refused here.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE tells the base class's loop to deliver the end of the stream and stop asking for
    // samples.
    if (next_ >= frames_.size()) return S_FALSE;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(next_) * period_, stop = start + period_;
    // With a period of 400000, frame 6 starts at 2400000 and is released at 800000. The first four
    // frames have targets below zero.
    PaceTo(start - kLeadFrames * period_);
    const std::vector<BYTE>& frame = frames_[next_++];
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, frame.data(), frame.size());
    sample->SetActualDataLength(static_cast<LONG>(frame.size()));
    sample->SetTime(&start, &stop);
    LONGLONG mediaStart = start, mediaStop = stop;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    // Each JPEG decodes without its neighbours, so every sample is a point to start from.
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  // Waits, in short steps, until the graph's clock reaches `start`; at once without a clock.
  void PaceTo(REFERENCE_TIME start) {
    for (;;) {
      REFERENCE_TIME now = 0;
      // A failed clock reading or an inactive filter ends the wait too, and FillBuffer then sends
      // its frame without pacing.
      if (FAILED(source_->StreamTime(now)) || now >= start || !source_->IsActive()) return;
      Sleep(kPaceStepMs);
    }
  }

  JpegFrameSource* source_;
  std::vector<std::vector<BYTE>> frames_;
  LONG width_, height_;
  REFERENCE_TIME period_;
  LONG largest_ = 0;
  // Only FillBuffer moves this on and nothing resets it, so a run after a stop continues with the
  // frames that are left.
  size_t next_ = 0;
};

JpegFrameSource::JpegFrameSource(std::vector<std::vector<BYTE>> frames, LONG width, LONG height,
                                 REFERENCE_TIME period)
    : CSource("Jpeg frame source", nullptr, CLSID_JpegFrameSource) {
  HRESULT hr = S_OK;
  // The base constructor adds the pin to the source passed as `this`, which is why the pointer
  // needn't be kept and OutputPin can find it at index 0.
  new Stream(this, std::move(frames), width, height, period, &hr);  // the pin array owns it
}

}  // namespace RenderFilterTest
