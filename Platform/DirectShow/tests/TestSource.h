// A source for graph tests: one output stream of `count` samples of `size` bytes, each filled
// with its index and stamped [n, n+1) periods, then the end of the stream. It pushes as fast as
// its allocator lends samples; the renderer downstream keeps the time.
#pragma once

#include <string>
#include <vector>

#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/Source.h"
#include "DirectShow/Uuids.h"

// {4B3A2918-0716-4F5E-9D8C-7B6A59483726}
inline constexpr CLSID CLSID_TestSource = {0x4B3A2918, 0x0716, 0x4F5E, {0x9D, 0x8C, 0x7B, 0x6A, 0x59, 0x48, 0x37, 0x26}};

class TestSource : public CSource {
 public:
  TestSource(int count, LONG size, REFERENCE_TIME period);
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  void ShareLog(std::vector<std::string>* log) { log_ = log; }
  IPin* OutputPin() { return GetPin(0); }

 private:
  class Stream;
  void Log(const char* what) {
    if (log_) log_->push_back(std::string("source ") + what);
  }
  std::vector<std::string>* log_ = nullptr;
};

class TestSource::Stream : public CSourceStream {
 public:
  Stream(TestSource* source, int count, LONG size, REFERENCE_TIME period, HRESULT* phr)
      : CSourceStream("Test stream", phr, source, u"Out"), count_(count), size_(size), period_(period) {}

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_MJPG);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* format = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!format) return E_OUTOFMEMORY;
    *format = VIDEOINFOHEADER{};
    format->AvgTimePerFrame = period_;
    format->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format->bmiHeader.biWidth = 16;
    format->bmiHeader.biHeight = 16;
    format->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    pmt->SetSampleSize(static_cast<ULONG>(size_));
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 4;
    request->cbBuffer = size_;
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size_ ? E_FAIL : S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override;

 private:
  int count_;
  LONG size_;
  REFERENCE_TIME period_;
  int next_ = 0;
};
