/*
 * Plays queued video frames and audio blocks out through the DV device, one step per frame
 * duration, on a thread of its own. AddBuffer puts a caller's buffer in its stream's queue; the
 * pump thread takes it out in SendStep, sends it and gives it back through the stream's callback
 * in Deliver. The queues are changed under one lock, and buffers are gathered in a list there but
 * handed back only after it is released. Stop ends the thread and leaves the queues as they are;
 * Reset is what empties them.
 */
#include "DvSession.h"

#include <algorithm>
#include <cstring>

#include "DvOutput.h"

namespace KivDv {

namespace {

constexpr LONGLONG kDefaultDuration = 400000;  // 25 frames a second
constexpr DWORD kPumpEndMs = 5000;
constexpr size_t kMaxQueued = 256;

// Holds the lock for a scope, so each early return releases it. A copy would leave the section
// twice, hence the deleted copies.
class Hold {
 public:
  explicit Hold(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Hold() { LeaveCriticalSection(cs_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// The bytes a buffer holds, or false when its window lies outside its memory.
bool Window(const Kiv::Buffer* b, const BYTE** data, size_t* length) {
  // The length is compared with the space left after the offset, since offset plus length could
  // wrap around. With 1000 bytes and an offset of 600, a length of 400 passes and 401 fails. The
  // offset is checked first so the subtraction cannot go below zero.
  if (!b->pData || b->dwLength < 0 || b->dwOffset > b->cbBuffer ||
      static_cast<DWORD>(b->dwLength) > b->cbBuffer - b->dwOffset)
    return false;
  *data = b->pData + b->dwOffset;
  *length = static_cast<size_t>(b->dwLength);
  return true;
}

}  // namespace

Session::Session(KivStreamCallback callback, DWORD user) : callback_(callback), user_(user) {
  InitializeCriticalSection(&lock_);
}

// The pump is stopped before the queues are emptied, and the lock is deleted last because Reset
// still takes it.
Session::~Session() {
  Stop();
  Reset();
  if (open_) SimDv::DvOutput::Instance().Close();
  DeleteCriticalSection(&lock_);
}

bool Session::OpenDevice() { return open_ = SimDv::DvOutput::Instance().Open(); }

// Takes no lock itself: callers hold it, and must keep holding it while they use the queue of the
// stream returned.
Stream* Session::Find(DWORD kind) const {
  for (const auto& s : streams_)
    if (s->Kind == kind) return s.get();
  return nullptr;
}

Stream* Session::OpenStream(DWORD kind, KivStreamCallback callback, DWORD user) {
  if (kind != KIV_STREAM_VIDS && kind != KIV_STREAM_AUDS && kind != KIV_STREAM_OVRL) return nullptr;
  Hold hold(&lock_);
  if (Find(kind)) return nullptr;
  // Streams are held by pointer, so the address handed out stays valid while the list grows, until
  // CloseStream removes it.
  streams_.push_back(std::make_unique<Stream>(Stream{this, kind, callback, user, {}, {}}));
  return streams_.back().get();
}

LONG Session::CloseStream(Stream* s) {
  std::vector<Done> done;
  {
    Hold hold(&lock_);
    if (running_) return KIV_ERR_STATE;
    for (const Entry& e : s->Queue) done.push_back({s, e.Hdr});
    s->Queue.clear();
  }
  // The stream is removed only after this, because the entries being delivered point to it for the
  // callback.
  Deliver(done);
  Hold hold(&lock_);
  std::erase_if(streams_, [s](const auto& p) { return p.get() == s; });
  return KIV_OK;
}

LONG Session::AddBuffer(Stream* s, Kiv::Buffer* hdr, const CRefTime* time) {
  if (!hdr || (s->Kind != KIV_STREAM_VIDS && s->Kind != KIV_STREAM_AUDS)) return KIV_ERR_PARAM;
  Hold hold(&lock_);
  if (s->Queue.size() >= kMaxQueued) return KIV_ERR_FULL;
  // Only the pointer is queued, so the buffer must stay in place until it comes back. A time of -1
  // stands for no time given.
  s->Queue.push_back({hdr, time ? static_cast<LONGLONG>(*time) : -1});
  return KIV_OK;
}

const CRefTime& Session::TimeOf(const Stream* s) const {
  Hold hold(&lock_);
  // The position is copied into the stream because the function returns a reference, which needs
  // something that outlives the call.
  const_cast<Stream*>(s)->Now = position_;
  return s->Now;
}

LONGLONG Session::Duration() const {
  const auto it = records_.find(KIV_VHBS);
  if (it == records_.end()) return kDefaultDuration;
  KivFrameBase base;
  std::memcpy(&base, it->second.data(), sizeof base);
  return static_cast<LONGLONG>(base.qwFrameDuration);
}

LONG Session::GetState(DWORD kind, KIVSTATE* state) const {
  if (!KivRecordFits(state, kind)) return KIV_ERR_PARAM;
  Hold hold(&lock_);
  if (state->dwTag == KIV_FRMS) {
    auto counts = KivRecord<KivFrameCounts>(KIV_FRMS);
    counts.dwDrawn = drawn_;
    const Stream* video = Find(KIV_STREAM_VIDS);
    counts.dwQueued = video ? static_cast<DWORD>(video->Queue.size()) : 0;
    std::memcpy(state, &counts, sizeof counts);
    return KIV_OK;
  }
  const auto it = records_.find(state->dwTag);
  if (it != records_.end()) {
    std::memcpy(state, it->second.data(), it->second.size());
    return KIV_OK;
  }
  // Never set: the head and a zero payload, except what the caller preset in 'CAPS'.
  if (state->dwTag != KIV_CAPS) std::memset(reinterpret_cast<BYTE*>(state) + sizeof *state, 0, state->dwSize - sizeof *state);
  return KIV_OK;
}

LONG Session::SetState(DWORD kind, const KIVSTATE* state) {
  if (!KivRecordFits(state, kind) || state->dwTag == KIV_FRMS || state->dwTag == KIV_OVPR) return KIV_ERR_PARAM;
  const auto* bytes = reinterpret_cast<const BYTE*>(state);
  if (state->dwTag == KIV_VHBS) {
    KivFrameBase base;
    std::memcpy(&base, state, sizeof base);
    // With a zero duration the position would stand still while frames go out.
    if (base.qwFrameDuration == 0) return KIV_ERR_PARAM;
  }
  Hold hold(&lock_);
  records_[state->dwTag].assign(bytes, bytes + state->dwSize);
  return KIV_OK;
}

LONG Session::Start() {
  if (running_) return KIV_OK;
  {
    Hold hold(&lock_);
    position_ = 0;
    drawn_ = 0;
  }
  // Set before the thread exists, since Pump ends as soon as it finds this false.
  running_ = true;
  pump_ = CreateThread(nullptr, 0, PumpProc, this, 0, nullptr);
  if (pump_) {
    if (callback_) callback_(this, KIV_MSG_DRIVER_STARTED, user_, 0, 0);
    return KIV_OK;
  }
  running_ = false;
  return KIV_ERR_MEMORY;
}

LONG Session::Stop() {
  // The thread is tested and not the flag, so a second stop sends no second message.
  if (!pump_) return KIV_OK;
  running_ = false;
  WaitForSingleObject(pump_, kPumpEndMs);
  CloseHandle(pump_);
  pump_ = nullptr;
  if (callback_) callback_(this, KIV_MSG_DRIVER_STOPPED, user_, 0, 0);
  return KIV_OK;
}

LONG Session::Reset() {
  std::vector<Done> done;
  {
    Hold hold(&lock_);
    for (const auto& s : streams_) {
      for (const Entry& e : s->Queue) done.push_back({s.get(), e.Hdr});
      s->Queue.clear();
    }
  }
  // By now the queues are empty and unlocked, so a callback may add its buffer again without
  // disturbing the walk above.
  Deliver(done);
  return KIV_OK;
}

LONG Session::DoOne(DWORD kind, Kiv::Buffer* frame) {
  if (kind != KIV_STREAM_VIDS || !frame) return KIV_ERR_PARAM;
  const BYTE* data = nullptr;
  size_t length = 0;
  if (!Window(frame, &data, &length)) return KIV_ERR_PARAM;
  Hold hold(&lock_);
  // The frame bypasses the queue: it goes out as a still at the current position, which does not
  // advance, and no callback reports it.
  return SimDv::DvOutput::Instance().SendFrame(data, length, position_, true) ? KIV_OK : KIV_ERR_DEVICE;
}

DWORD WINAPI Session::PumpProc(LPVOID session) {
  static_cast<Session*>(session)->Pump();
  return 0;
}

void Session::Pump() {
  std::vector<Done> done;
  while (running_) {
    // 400000 gives 40 ms and 333666 gives 33. The wait comes first, so the first frame leaves one
    // duration after the start, and very short durations still wait 1 ms.
    Sleep(static_cast<DWORD>(std::max<LONGLONG>(1, Duration() / 10000)));
    {
      Hold hold(&lock_);
      SendStep(done);
    }
    Deliver(done);
  }
}

// One frame duration: the next frame at its time (or the running position), and the audio
// that came with it.
void Session::SendStep(std::vector<Done>& done) {
  SimDv::DvOutput& device = SimDv::DvOutput::Instance();
  if (Stream* video = Find(KIV_STREAM_VIDS); video && !video->Queue.empty()) {
    const Entry e = video->Queue.front();
    video->Queue.pop_front();
    const BYTE* data = nullptr;
    size_t length = 0;
    if (Window(e.Hdr, &data, &length)) {
      // A frame with its own time moves the position there: 800000 sends it at 800000 and leaves
      // 1200000 for the next frame without a time.
      if (e.Time >= 0) position_ = e.Time;
      const bool still = (e.Hdr->wFlags & KIV_FLAG_STILLFRAME) != 0;
      if (device.SendFrame(data, length, position_, still)) ++drawn_;
    }
    // A buffer whose window does not fit is not sent, but it still comes back and uses up its
    // duration.
    done.push_back({video, e.Hdr});
    position_ += Duration();
  }
  if (Stream* audio = Find(KIV_STREAM_AUDS)) {
    // Every waiting audio block goes out in this one step, even when no video frame was queued.
    for (const Entry& e : audio->Queue) {
      const BYTE* data = nullptr;
      size_t length = 0;
      if (Window(e.Hdr, &data, &length)) device.SendAudio(data, length);
      done.push_back({audio, e.Hdr});
    }
    audio->Queue.clear();
  }
}

void Session::Deliver(std::vector<Done>& done) {
  for (const Done& d : done)
    if (d.S->Callback) d.S->Callback(d.S, KIV_MSG_DONE, d.S->User, Kiv::WordOf(d.Hdr), 0);
  // Emptied here because the pump reuses the same list for its next step.
  done.clear();
}

}  // namespace KivDv
