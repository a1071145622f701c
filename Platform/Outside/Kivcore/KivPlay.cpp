// Playback: the buffers of 'vids' and 'auds' are copied, in the order added, into the driver's
// playback buffers as it gives them back; each video buffer carries the frame position of its
// time, so the board shows it then. A buffer is handed back once the driver is done with it.
#include <algorithm>
#include <cstring>

#include "KivSession.h"

namespace Kiv {

namespace {

constexpr DWORD kAudioChunk = 0x4000;

}  // namespace

LONG Session::StartPlay(std::vector<Message>& out) {
  Lock lock(*this);
  Stream* video = Find(KIV_STREAM_VIDS);
  Stream* audio = device_.HasAudio() ? Find(KIV_STREAM_AUDS) : nullptr;
  if (!video) return KIV_ERR_STATE;
  // A single frame shown before maps no audio chunks: a play with sound maps again.
  const LumoBufferMap& map = device_.BufferMap();
  if (!map.VideoBufferCount || (audio && !map.AudioChunkCount)) {
    if (!device_.Map(LUMO_VIDEO_BUFFER_MAX, audio ? kAudioChunk : LUMO_AUDIO_CHUNK_NONE)) return KIV_ERR_DEVICE;
    afterShown_ = 0;
  }
  block_ = PlayBlock();
  if (audio) {
    block_.AudioOutMask = LUMO_MASK_AUDIO_OUT;
    block_.AudioFormatMask = LUMO_MASK_AUDIO_FORMAT;
  }
  if (!device_.SendBlock(IOCTL_LUMO_PLAY_INIT, &block_)) return KIV_ERR_DEVICE;
  // The set-up frees every buffer and the start takes the first filled from 0 on: the rings are
  // filled from there, in the order of their times.
  videoNext_ = audioNext_ = 0;
  rendering_ = false;
  lastStamp_ = 0;
  drawn_ = 0;
  // A play's time counts from its own start.
  for (const auto& s : streams_) s->Now = 0;
  armed_ = true;
  // The audio chunks are filled before the stream starts with the first frame.
  if (audio) FeedAudio(audio, out);
  FeedVideo(video);
  return KIV_OK;
}

// Once a playback stops, the board goes on from the buffer it shows last: the one it still
// holds, else the last it gave back. A playback set up again continues after it.
void Session::FollowShownBuffer() {
  const LumoBufferMap& map = device_.BufferMap();
  const LumoBufferHeader* held = nullptr;
  for (DWORD i = 0; i < map.VideoBufferCount; ++i) {
    LumoBufferHeader* h = device_.Video(i);
    if (Device::StateOf(h) == LUMO_BUFFER_FREE || (held && h->Stamp <= held->Stamp)) continue;
    held = h;
    afterShown_ = (i + 1) % map.VideoBufferCount;
  }
  videoNext_ = afterShown_;
}

// The frame position of a buffer: from its time, else the one after the last.
DWORD Session::StampOf(const Entry& e) {
  const DWORD stamp = e.Time >= 0 ? static_cast<DWORD>(e.Time / FramePeriod100ns()) + 1 : lastStamp_ + 1;
  lastStamp_ = stamp;
  return stamp;
}

void Session::FeedVideo(Stream* s) {
  const LumoBufferMap& map = device_.BufferMap();
  while (!s->Queue.empty()) {
    LumoBufferHeader* h = device_.Video(videoNext_);
    if (Device::StateOf(h) != LUMO_BUFFER_FREE) break;
    const Entry e = s->Queue.front();
    const Buffer* b = e.Hdr;
    const DWORD length = b->dwLength > 0 ? static_cast<DWORD>(b->dwLength) : 0;
    if (length > map.VideoBufferSize || b->dwOffset > b->cbBuffer || length > b->cbBuffer - b->dwOffset) {
      // Nothing the board can show: handed back at the next step without being played.
      s->Queue.pop_front();
      s->Driver.push_back({e.Hdr, e.Time, kNoSlot});
      continue;
    }
    s->Queue.pop_front();
    std::memcpy(Device::Data(h), b->pData + b->dwOffset, length);
    h->Length = length;
    h->Stamp = StampOf(e);
    Device::SetState(h, LUMO_BUFFER_FILLED);
    s->Driver.push_back({e.Hdr, e.Time, static_cast<LONG>(videoNext_)});
    videoNext_ = (videoNext_ + 1) % map.VideoBufferCount;
  }
  if (armed_ && !started_ && !s->Driver.empty()) started_ = device_.StartStream();
}

// The video buffers the driver has given back, oldest first.
void Session::ReturnShown(Stream* s, std::vector<Message>& out) {
  while (!s->Driver.empty()) {
    const Entry& e = s->Driver.front();
    if (e.Slot != kNoSlot && Device::StateOf(device_.Video(static_cast<DWORD>(e.Slot))) != LUMO_BUFFER_FREE) break;
    if (e.Slot != kNoSlot) {
      ++drawn_;
      afterShown_ = (static_cast<DWORD>(e.Slot) + 1) % device_.BufferMap().VideoBufferCount;
    }
    Say(out, s, KIV_MSG_DONE, WordOf(e.Hdr), 0);
    s->Driver.pop_front();
  }
}

// Audio goes into free chunks in ring order; a buffer is done once its last byte is in one.
void Session::FeedAudio(Stream* s, std::vector<Message>& out) {
  const LumoBufferMap& map = device_.BufferMap();
  while (!s->Queue.empty() && map.AudioChunkCount) {
    LumoBufferHeader* h = device_.Audio(audioNext_);
    if (Device::StateOf(h) != LUMO_BUFFER_FREE) break;
    Buffer* b = s->Queue.front().Hdr;
    const DWORD length = b->dwLength > 0 && b->dwOffset <= b->cbBuffer
                             ? std::min<DWORD>(static_cast<DWORD>(b->dwLength), b->cbBuffer - b->dwOffset)
                             : 0;
    const DWORD n = std::min(length - std::min(length, s->Filled), map.AudioChunkSize);
    if (n > 0) {
      std::memcpy(Device::Data(h), b->pData + b->dwOffset + s->Filled, n);
      h->Length = n;
      Device::SetState(h, LUMO_BUFFER_FILLED);
      audioNext_ = (audioNext_ + 1) % map.AudioChunkCount;
      s->Filled += n;
    }
    if (s->Filled < length) continue;
    s->Filled = 0;
    s->Queue.pop_front();
    Say(out, s, KIV_MSG_DONE, WordOf(b), 0);
  }
}

void Session::PlayStep(std::vector<Message>& out) {
  if (!armed_) return;
  if (Stream* video = Find(KIV_STREAM_VIDS)) {
    ReturnShown(video, out);
    FeedVideo(video);
  }
  if (Stream* audio = Find(KIV_STREAM_AUDS)) FeedAudio(audio, out);
}

LONG Session::DoOne(DWORD kind, Buffer* first) {
  if (kind != KIV_STREAM_VIDS || mode_ != KIV_WORK_PLAY) return KIV_ERR_PARAM;
  Lock lock(*this);
  if (started_) return KIV_ERR_STATE;
  if (!device_.BufferMap().VideoBufferCount) {
    if (!device_.Map(LUMO_VIDEO_BUFFER_MAX, LUMO_AUDIO_CHUNK_NONE)) return KIV_ERR_DEVICE;
    videoNext_ = audioNext_ = afterShown_ = 0;
  }
  // Render mode is set up with a block and shows buffer 0; then each bare request shows the
  // next filled buffer. A bare request outside render mode would free the buffers.
  if (!rendering_) videoNext_ = 0;
  if (first) {
    // A single frame, copied into the next free buffer; the caller keeps its buffer.
    const LumoBufferMap& map = device_.BufferMap();
    const DWORD length = first->dwLength > 0 ? static_cast<DWORD>(first->dwLength) : 0;
    if (length > map.VideoBufferSize || first->dwOffset > first->cbBuffer || length > first->cbBuffer - first->dwOffset)
      return KIV_ERR_PARAM;
    LumoBufferHeader* h = device_.Video(videoNext_);
    if (Device::StateOf(h) != LUMO_BUFFER_FREE) return KIV_ERR_FULL;
    std::memcpy(Device::Data(h), first->pData + first->dwOffset, length);
    h->Length = length;
    h->Stamp = ++lastStamp_;
    Device::SetState(h, LUMO_BUFFER_FILLED);
    videoNext_ = (videoNext_ + 1) % map.VideoBufferCount;
  }
  if (rendering_) return device_.SendBare(IOCTL_LUMO_RENDER_FRAME) ? KIV_OK : KIV_ERR_DEVICE;
  block_ = PlayBlock();
  if (!device_.SendBlock(IOCTL_LUMO_RENDER_FRAME, &block_)) return KIV_ERR_DEVICE;
  rendering_ = true;
  return KIV_OK;
}

}  // namespace Kiv
