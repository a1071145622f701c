// The capture pin's streaming loop: fields from the board's buffer table into samples, and the
// restart of a board that stopped filling buffers.
#include <cstring>

#include "LumoCaptureFilter.h"
#include "LumoCapturePin.h"

class CLumoCapturePin::CaptureLoop {
 public:
  explicit CaptureLoop(CLumoCapturePin& pin)
      : pin_(pin),
        f_(*pin.m_pCaptureFilter),
        pacing_(f_.FieldPacing()) {}

  HRESULT Run() {
    f_.m_frameBase = 0;
    for (;;) {
      Command com;
      if (pin_.CheckRequest(&com)) {
        if (com == CMD_STOP) {
          DropPending();
          return S_FALSE;
        }
        pin_.Reply(static_cast<DWORD>(com == CMD_PAUSE || com == CMD_RUN ? S_OK : E_UNEXPECTED));
        continue;
      }
      Poll();
    }
  }

 private:
  LumoBufferHeader* Headers() const {
    return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(f_.m_bufferMap.VideoHeaders));
  }
  // Hands a buffer back to the driver; everything read from it has been copied.
  static void GiveBack(LumoBufferHeader& h) { __atomic_store_n(&h.State, LUMO_BUFFER_FREE, __ATOMIC_RELEASE); }
  static void Discard(LumoBufferHeader& h) {
    h.Length = 0;
    GiveBack(h);
  }
  void DropPending() {
    if (pending_) pending_->Release();
    pending_ = nullptr;
    assembled_ = 0;
  }

  void Poll() {
    const int ready = FindOldestReadyBuffer(&f_.m_bufferMap);
    if (ready < 0) {
      Sleep(pacing_.pollMs);
      if (++emptyPolls_ > LUMO_EMPTY_POLLS_BEFORE_RECOVERY) {
        Recover();
        emptyPolls_ = 0;
      }
      return;
    }
    emptyPolls_ = 0;
    Take(Headers()[ready]);
  }

  void Take(LumoBufferHeader& h) {
    const DWORD id = __atomic_load_n(&h.State, __ATOMIC_ACQUIRE);
    BYTE* field = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(h.UserAddress));
    DWORD length = h.Length;
    if (!IsCompleteJpegField(field, &length, f_.m_bufferMap.VideoBufferSize)) return Discard(h);
    const bool first = id == pacing_.firstId;
    if (pacing_.fieldMode == LUMO_FIELD_MODE_ONE_FIELD && id == pacing_.secondId) return GiveBack(h);
    if (pacing_.fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) field[LUMO_APP0_FIELD_MARK_AT] = 1;
    if (pending_ && first) {  // the second field of the pending frame never came
      GiveBack(h);
      DropPending();
      return;
    }
    if (!pending_) {
      if (pacing_.fieldMode == LUMO_FIELD_MODE_TWO_FIELDS && !first) return GiveBack(h);
      if (!BeginSample(h.Stamp)) {
        GiveBack(h);
        Sleep(LUMO_NO_SAMPLE_BACKOFF_MS);
        return;
      }
    }
    // A field that does not fit is left out; the sample goes on.
    if (assembled_ + length <= capacity_) {
      std::memcpy(data_ + assembled_, field, length);
      assembled_ += length;
    }
    if (first && f_.m_previewSemaphore) ReleaseSemaphore(f_.m_previewSemaphore, 1, nullptr);
    GiveBack(h);
    if (pacing_.fieldMode == LUMO_FIELD_MODE_TWO_FIELDS && first) return PadToFour();
    DeliverSample();
  }

  bool BeginSample(DWORD stamp) {
    IMediaSample* sample = nullptr;
    if (FAILED(pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return false;
    if (FAILED(sample->GetPointer(&data_))) {
      sample->Release();
      return false;
    }
    pending_ = sample;
    capacity_ = static_cast<DWORD>(sample->GetSize());
    assembled_ = 0;
    if (pacing_.fieldMode != LUMO_FIELD_MODE_FRAME) stamp = (stamp + 1) / 2;  // fields to frames
    frameNumber_ = stamp + f_.m_frameBase;
    f_.m_lastFrameNumber = frameNumber_;
    f_.m_lastSampleTime = timeGetTime();
    return true;
  }

  void PadToFour() {
    const DWORD padded = (assembled_ + 3) & ~3u;
    if (padded > capacity_) return;
    std::memset(data_ + assembled_, 0xFF, padded - assembled_);
    assembled_ = padded;
  }

  void DeliverSample() {
    pending_->SetActualDataLength(static_cast<LONG>(assembled_));
    f_.m_currentFrame = frameNumber_;
    if (pin_.FillBuffer(pending_) == S_OK) pin_.Deliver(pending_);
    DropPending();
  }

  // Frames that passed since the last sample began, on the machine's millisecond clock.
  DWORD ElapsedFrames() const {
    return (timeGetTime() - f_.m_lastSampleTime) * 1000u / f_.m_usPerFrame;  // never 0: the filter sees to it
  }

  void StopBoardStream(HANDLE device, LumoParamsBlock* params) {
    if (FAILED(PauseStream(device))) return;
    StopStream(device);
    FiniStream(device, params);
  }

  void Recover() {
    const HANDLE device = f_.m_device;
    LumoParamsBlock params = f_.m_params;
    LONG busy = 0;
    if (SUCCEEDED(RestartStream(device, &params, &f_.m_driverInfo, &busy))) {
      if (busy) f_.m_frameBase += ElapsedFrames();
      return;
    }
    // A full restart: the stamps start again, and the time the board was gone shows as frames.
    f_.m_frameBase = f_.m_lastFrameNumber.load();
    StopBoardStream(device, &params);
    InitCapture(device, &params, f_.m_boardFlags, FALSE);
    ResetBufferTable(&f_.m_bufferMap, f_.m_boardFlags);
    if (FAILED(StartStream(device))) StopBoardStream(device, &params);
    f_.m_frameBase += ElapsedFrames();
  }

  CLumoCapturePin& pin_;
  CLumoCaptureFilter& f_;
  const LumoFieldPacing pacing_;
  int emptyPolls_ = 0;
  IMediaSample* pending_ = nullptr;
  BYTE* data_ = nullptr;
  DWORD capacity_ = 0;
  DWORD assembled_ = 0;
  DWORD frameNumber_ = 0;
};

HRESULT CLumoCapturePin::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  return CaptureLoop(*this).Run();
}
