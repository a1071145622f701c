// The preview pin's streaming loop: one copy of the overlay picture per captured frame, paced
// by the capture loop or, without a capture pin, by the buffer table the loop then empties.
#include "LumoCaptureFilter.h"
#include "LumoCapturePin.h"
#include "LumoPreviewPin.h"
#include "PreviewCopy.h"

class CLumoPreviewPin::PreviewLoop {
 public:
  explicit PreviewLoop(CLumoPreviewPin& pin)
      : pin_(pin),
        f_(*pin.m_pCaptureFilter),
        pacing_(f_.FieldPacing()),
        lastId_(pacing_.secondId),
        paced_(f_.m_capturePin && f_.m_capturePin->IsConnected()),
        geometry_(PreviewGeometryOf(f_.m_params.Params)) {
    if (!paced_) ResetBufferTable(&f_.m_bufferMap, f_.m_boardFlags);
  }

  HRESULT Run() {
    for (;;) {
      Command com;
      if (pin_.CheckRequest(&com)) {
        if (com == CMD_STOP) return S_FALSE;
        pin_.Reply(static_cast<DWORD>(com == CMD_PAUSE || com == CMD_RUN ? S_OK : E_UNEXPECTED));
        continue;
      }
      if (paced_ ? WaitForFrame() : TakeFrame()) DeliverPicture();
    }
  }

 private:
  bool WaitForFrame() const {
    return f_.m_previewSemaphore && WaitForSingleObject(f_.m_previewSemaphore, LUMO_PREVIEW_WAKE_MS) == WAIT_OBJECT_0;
  }

  // The preview is the table's only consumer: every buffer goes back at once.
  bool TakeFrame() {
    const int ready = FindOldestReadyBuffer(&f_.m_bufferMap);
    if (ready < 0) {
      Sleep(pacing_.pollMs);
      return false;
    }
    auto* headers = reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(f_.m_bufferMap.VideoHeaders));
    LumoBufferHeader& h = headers[ready];
    const DWORD id = __atomic_load_n(&h.State, __ATOMIC_ACQUIRE);
    __atomic_store_n(&h.State, LUMO_BUFFER_FREE, __ATOMIC_RELEASE);
    if (pacing_.fieldMode == LUMO_FIELD_MODE_ONE_FIELD) return id != pacing_.secondId;
    if (pacing_.fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) {
      if (id == lastId_) return false;
      lastId_ = id;
      return id == pacing_.firstId;
    }
    return true;
  }

  void DeliverPicture() {
    IMediaSample* sample = nullptr;
    if (FAILED(pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
      Sleep(LUMO_NO_SAMPLE_BACKOFF_MS);
      return;
    }
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data))) {
      const auto* overlay = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(f_.m_overlayMap.UserAddress));
      // A sample too small for the picture, or a mapping too small for it, goes out without it.
      CopyPreviewImage(geometry_, overlay, f_.m_overlayMap.Size, data, static_cast<DWORD>(sample->GetSize()));
      sample->SetActualDataLength(static_cast<LONG>(PreviewImageBytes(geometry_)));
      if (pin_.FillBuffer(sample) == S_OK) pin_.Deliver(sample);
    }
    sample->Release();
  }

  CLumoPreviewPin& pin_;
  CLumoCaptureFilter& f_;
  const LumoFieldPacing pacing_;
  DWORD lastId_;
  const bool paced_;
  const PreviewGeometry geometry_;
};

HRESULT CLumoPreviewPin::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  return PreviewLoop(*this).Run();
}
