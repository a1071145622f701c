// Continuous capture: the driver's filled buffers are copied, oldest first, into the buffers
// the 'vids' and 'auds' streams were given, and each is handed back with its time.
#include <algorithm>
#include <cstring>

#include "KivSession.h"

namespace Kiv {

namespace {

constexpr DWORD kAudioChunk = 8192;
constexpr DWORD kNoStamp = 0xFFFFFFFFu;

// The filled header with the smallest stamp, or nullptr.
LumoBufferHeader* OldestFilled(Device& d, LumoBufferHeader* (Device::*at)(DWORD) const, DWORD count) {
  LumoBufferHeader* oldest = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    LumoBufferHeader* h = (d.*at)(i);
    if (Device::StateOf(h) == LUMO_BUFFER_FREE || h->Stamp == kNoStamp) continue;
    if (!oldest || h->Stamp < oldest->Stamp) oldest = h;
  }
  return oldest;
}

}  // namespace

LONG Session::StartCapture() {
  Lock lock(*this);
  Stream* video = Find(KIV_STREAM_VIDS);
  Stream* audio = device_.HasAudio() ? Find(KIV_STREAM_AUDS) : nullptr;
  if (!video && !audio) return KIV_ERR_STATE;
  if (!device_.Map(MaxFrameBytes(), audio ? kAudioChunk : LUMO_AUDIO_CHUNK_NONE)) return KIV_ERR_DEVICE;
  if (audio && device_.BufferMap().AudioChunkCount == 0) return KIV_ERR_DEVICE;
  block_ = CaptureBlock();
  if (audio) {
    block_.AudioInMask = LUMO_MASK_AUDIO_IN;
    block_.AudioFormatMask = LUMO_MASK_AUDIO_FORMAT;
    block_.CaptureAudioChunkSize = device_.BufferMap().AudioChunkSize;
  }
  if (!device_.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &block_) || !device_.StartStream()) {
    device_.Unmap();
    return KIV_ERR_DEVICE;
  }
  haveFirst_ = false;
  audioFrames_ = 0;
  for (const auto& s : streams_) s->Filled = 0;
  started_ = true;
  return KIV_OK;
}

void Session::CaptureStep(std::vector<Message>& out) {
  if (!started_) return;
  const LumoBufferMap& map = device_.BufferMap();
  Stream* video = Find(KIV_STREAM_VIDS);
  while (LumoBufferHeader* h = OldestFilled(device_, &Device::Video, map.VideoBufferCount)) {
    if (video) TakeVideo(video, h, out);
    Device::SetState(h, LUMO_BUFFER_FREE);
  }
  if (map.AudioChunkCount == 0) return;
  Stream* audio = Find(KIV_STREAM_AUDS);
  while (LumoBufferHeader* h = OldestFilled(device_, &Device::Audio, map.AudioChunkCount)) {
    if (audio) TakeAudio(audio, h, out);
    Device::SetState(h, LUMO_BUFFER_FREE);
  }
}

// One driver buffer into the front buffer of 'vids'; a frame without a buffer to go into is
// lost, and the times of the next ones show the gap.
void Session::TakeVideo(Stream* s, LumoBufferHeader* h, std::vector<Message>& out) {
  const bool single = block_.Fields != 0;
  // Single fields: the first field of each frame; the driver counts fields.
  if (single && Device::StateOf(h) != LUMO_BUFFER_FIELD_1) return;
  const DWORD frame = single ? (h->Stamp + 1) / 2 : h->Stamp;
  if (!haveFirst_) {
    haveFirst_ = true;
    firstFrame_ = frame;
  }
  if (s->Queue.empty() || h->Length > device_.BufferMap().VideoBufferSize) return;
  const Entry e = s->Queue.front();
  s->Queue.pop_front();
  const DWORD length = std::min(h->Length, e.Hdr->cbBuffer);
  std::memcpy(e.Hdr->pData, Device::Data(h), length);
  e.Hdr->dwLength = static_cast<LONG>(length);
  const ULONGLONG period = static_cast<ULONGLONG>(device_.BufferPeriod()) * (single ? 2 : 1);
  const ULONGLONG ms = static_cast<ULONGLONG>(frame - firstFrame_) * period / 10000;
  s->Now = static_cast<LONGLONG>(ms * 10000);
  Say(out, s, KIV_MSG_DONE, WordOf(e.Hdr), static_cast<DWORD>(ms));
}

// One driver chunk into the buffers of 'auds', each filled to its last whole sample frame and
// handed back with the sample frame of its first byte.
void Session::TakeAudio(Stream* s, LumoBufferHeader* h, std::vector<Message>& out) {
  const DWORD align = std::max<DWORD>(1, wawp_.wfx.nBlockAlign);
  const BYTE* data = Device::Data(h);
  DWORD left = std::min(h->Length, device_.BufferMap().AudioChunkSize);
  left -= left % align;
  while (left > 0) {
    if (s->Queue.empty()) {
      audioFrames_ += left / align;  // nowhere to go: the gap shows in the next times
      return;
    }
    Buffer* b = s->Queue.front().Hdr;
    const DWORD room = b->cbBuffer - b->cbBuffer % align;
    const DWORD n = std::min(left, room - s->Filled);
    std::memcpy(b->pData + s->Filled, data, n);
    data += n;
    left -= n;
    s->Filled += n;
    if (s->Filled < room) continue;
    b->dwLength = static_cast<LONG>(s->Filled);
    const ULONGLONG start = audioFrames_;
    audioFrames_ += s->Filled / align;
    s->Filled = 0;
    s->Queue.pop_front();
    Say(out, s, KIV_MSG_DONE, WordOf(b), static_cast<DWORD>(start));
  }
}

}  // namespace Kiv
