/*
 * Supplies DirectShow sources that drive a filter under test with samples that can be told apart
 * downstream. Fill turns a ScriptedSample into a media sample with its tag in the first bytes, and
 * TagOf reads the tag back from recorded bytes. Feeder does this on the thread that calls Push,
 * while PacedSource does it on its streaming thread, holding each sample until the epoch plus its
 * due time. Set the epoch before the graph runs, since the due times count from it.
 */
#include "SyncTestFilters.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "DirectShow/Uuids.h"
#include "Win/MmReg.h"

namespace SyncTesting {

namespace {

// {6A1F0E2D-3C4B-4A59-8877-66554433A2B1}
constexpr CLSID CLSID_SyncFeeder = {0x6A1F0E2D, 0x3C4B, 0x4A59, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0xA2, 0xB1}};
// {6A1F0E2E-3C4B-4A59-8877-66554433A2B1}
constexpr CLSID CLSID_PacedSource = {0x6A1F0E2E, 0x3C4B, 0x4A59, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0xA2, 0xB1}};

// SetProperties may succeed and still grant less than was asked, so the granted count and size are
// checked too.
HRESULT SizeAllocator(IMemAllocator* allocator, LONG buffers, LONG size) {
  ALLOCATOR_PROPERTIES request{buffers, size, 1, 0}, actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < size || actual.cBuffers < buffers ? E_FAIL : S_OK;
}

HRESULT Fill(IMediaSample* sample, const ScriptedSample& s) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (s.length > sample->GetSize()) return E_FAIL;
  // The tag's low byte fills the payload, then the whole tag overwrites the front: tag 300 with
  // length 64 gives 2C 01 00 00 followed by sixty bytes of 2C.
  std::memset(data, static_cast<int>(s.tag & 0xFF), static_cast<size_t>(s.length));
  std::memcpy(data, &s.tag, std::min<size_t>(sizeof(s.tag), static_cast<size_t>(s.length)));
  sample->SetActualDataLength(s.length);
  REFERENCE_TIME start = s.start.value_or(0), stop = s.stop.value_or(0);
  // A null pointer marks a time as absent. The allocator reuses its buffers, so times and flags
  // are set on each pass, or values from an earlier sample would remain.
  sample->SetTime(s.start ? &start : nullptr, s.stop ? &stop : nullptr);
  LONGLONG mediaStart = s.mediaStart.value_or(0), mediaStop = s.mediaStop.value_or(0);
  sample->SetMediaTime(s.mediaStart ? &mediaStart : nullptr, s.mediaStop ? &mediaStop : nullptr);
  sample->SetSyncPoint(s.syncPoint);
  sample->SetDiscontinuity(s.discontinuity);
  sample->SetPreroll(s.preroll);
  return S_OK;
}

}  // namespace

CMediaType PcmType(DWORD rate, DWORD bytesPerSecond) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = 2;
  format.nSamplesPerSec = rate;
  // The byte rate is not derived from rate: 48000 frames of 4 bytes need 192000 here for the two
  // to agree.
  format.nAvgBytesPerSec = bytesPerSecond;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof(format));
  return mt;
}

CMediaType VideoType(bool temporalCompression) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MJPG);
  mt.SetFormatType(&FORMAT_VideoInfo);
  const BYTE header[88] = {};  // the filter does not read the video format
  mt.SetFormat(header, sizeof(header));
  mt.SetTemporalCompression(temporalCompression);
  return mt;
}

// Bytes that a short or empty payload lacks read as zero.
DWORD TagOf(const std::vector<BYTE>& bytes) {
  DWORD tag = 0;
  std::memcpy(&tag, bytes.data(), std::min(sizeof(tag), bytes.size()));
  return tag;
}

class Feeder::Pin : public CBaseOutputPin {
 public:
  Pin(Feeder* feeder, const CMediaType& type, LONG buffers, LONG size, HRESULT* phr)
      : CBaseOutputPin("Feeder pin", feeder, &feeder->lock_, phr, u"Out"),
        type_(type),
        buffers_(buffers),
        size_(size) {}
  // The base class takes S_FALSE as a refusal, so the pin connects only with the type it was
  // constructed with.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    return SizeAllocator(allocator, buffers_, size_);
  }
  HRESULT Push(const ScriptedSample& s) {
    IMediaSample* sample = nullptr;
    // Waits while downstream holds all the buffers. The reference gained here is released below
    // whether or not filling and delivery succeed.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    hr = Fill(sample, s);
    if (SUCCEEDED(hr)) hr = Deliver(sample);
    sample->Release();
    return hr;
  }

 private:
  CMediaType type_;
  LONG buffers_, size_;
};

Feeder::Feeder(const CMediaType& type, LONG buffers, LONG bufferSize)
    : CBaseFilter("Feeder", nullptr, &lock_, CLSID_SyncFeeder) {
  HRESULT hr = S_OK;
  pin_ = new Pin(this, type, buffers, bufferSize, &hr);
}

Feeder::~Feeder() { delete pin_; }
CBasePin* Feeder::GetPin(int n) { return n == 0 ? pin_ : nullptr; }
IPin* Feeder::OutputPin() { return pin_; }
HRESULT Feeder::Push(const ScriptedSample& s) { return pin_->Push(s); }

class PacedSource::Stream : public CSourceStream {
 public:
  Stream(PacedSource* source, const CMediaType& type, std::vector<ScriptedSample> script, LONG size, HRESULT* phr)
      : CSourceStream("Paced stream", phr, source, u"Out"), type_(type), script_(std::move(script)), size_(size) {}
  std::atomic<Machine::Time> epoch_{0};

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    return SizeAllocator(allocator, 4, size_);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE makes CSourceStream deliver the end of the stream and leave its loop.
    if (next_ == script_.size()) return S_FALSE;
    const ScriptedSample& s = script_[next_++];
    // Each wait ends by its deadline: a stop waits at most one sample's interval.
    std::unique_lock<std::mutex> held(Machine::WaitLock());
    // The predicate stays false, so only the deadline ends the wait: epoch 100000 and due 400000
    // give 500000.
    Machine::WaitUntil(
        held, [] { return false; }, epoch_ + s.due, "paced source");
    held.unlock();
    return Fill(sample, s);
  }

 private:
  CMediaType type_;
  std::vector<ScriptedSample> script_;
  LONG size_;
  // Nothing resets this position, so a second run goes on after the last sample taken, and its
  // epoch has to allow for the due times already used.
  size_t next_ = 0;
};

PacedSource::PacedSource(const CMediaType& type, std::vector<ScriptedSample> script, LONG bufferSize)
    : CSource("Paced source", nullptr, CLSID_PacedSource) {
  HRESULT hr = S_OK;
  stream_ = new Stream(this, type, std::move(script), bufferSize, &hr);  // the pin array owns it
}

void PacedSource::SetEpoch(Machine::Time epoch) { stream_->epoch_ = epoch; }

}  // namespace SyncTesting
