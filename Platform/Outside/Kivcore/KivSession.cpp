#include "KivSession.h"

#include <algorithm>

namespace Kiv {

namespace {

constexpr DWORD kPollMs = 10;
constexpr DWORD kPumpEndMs = 5000;  // the pump ends within a poll; the bound is for a stuck callback
constexpr size_t kMaxQueued = 256;

}  // namespace

Session::Session(DWORD workModes, KivStreamCallback callback, DWORD user)
    : mode_(workModes), callback_(callback), user_(user) {
  InitializeCriticalSection(&lock_);
  DefaultRecords();
}

Session::~Session() {
  EndStream();
  Reset();
  device_.Close();
  DeleteCriticalSection(&lock_);
}

Stream* Session::Find(DWORD kind) const {
  for (const auto& s : streams_)
    if (s->Kind == kind) return s.get();
  return nullptr;
}

Stream* Session::OpenStream(DWORD kind, const void* format, KivStreamCallback callback, DWORD user) {
  const bool known = kind == KIV_STREAM_VIDS || kind == KIV_STREAM_AUDS || kind == KIV_STREAM_IVID ||
                     kind == KIV_STREAM_IAUD || kind == KIV_STREAM_OVRL;
  if (!known) return nullptr;
  if ((kind == KIV_STREAM_AUDS || kind == KIV_STREAM_IAUD) && !device_.HasAudio()) return nullptr;
  if (format && kind == KIV_STREAM_AUDS && !PlayableWave(*static_cast<const WAVEFORMATEX*>(format))) return nullptr;
  Lock lock(*this);
  if (Find(kind) || started_) return nullptr;
  if (format && kind == KIV_STREAM_VIDS) playFormat_ = *static_cast<const BITMAPINFOHEADER*>(format);
  if (format && kind == KIV_STREAM_AUDS) wawp_.wfx = *static_cast<const WAVEFORMATEX*>(format);
  streams_.push_back(std::make_unique<Stream>(Stream{this, kind, callback, user, {}, {}, 0, {}}));
  return streams_.back().get();
}

LONG Session::CloseStream(Stream* stream) {
  std::vector<Message> out;
  {
    Lock lock(*this);
    if (started_) return KIV_ERR_STATE;
    HandBack(stream, stream->Queue, true, out);
  }
  Deliver(out);
  Lock lock(*this);
  std::erase_if(streams_, [stream](const auto& s) { return s.get() == stream; });
  return KIV_OK;
}

LONG Session::AddBuffer(Stream* s, Buffer* hdr, const CRefTime* time) {
  if (!hdr || !hdr->pData || (s->Kind != KIV_STREAM_VIDS && s->Kind != KIV_STREAM_AUDS)) return KIV_ERR_PARAM;
  Lock lock(*this);
  if (s->Queue.size() + s->Driver.size() >= kMaxQueued) return KIV_ERR_FULL;
  s->Queue.push_back({hdr, time ? static_cast<LONGLONG>(*time) : -1});
  return KIV_OK;
}

const CRefTime& Session::TimeOf(Stream* s) const {
  Lock lock(*this);
  const DWORD position = device_.FrameCounter();
  if (mode_ == KIV_WORK_PLAY && started_ && position != LUMO_FRAME_COUNTER_IDLE && position > 0)
    s->Now = static_cast<LONGLONG>(position - 1) * FramePeriod100ns();
  return s->Now;
}

void Session::Say(std::vector<Message>& out, Stream* s, DWORD code, DWORD p1, DWORD p2) const {
  if (s->Callback) out.push_back({s->Callback, s, code, s->User, p1, p2});
}

void Session::TellDriver(DWORD code, DWORD p1) {
  if (callback_) callback_(this, code, user_, p1, 0);
}

void Session::Deliver(std::vector<Message>& messages) {
  for (const Message& m : messages) m.Callback(m.Source, m.Code, m.User, m.Param1, m.Param2);
  messages.clear();
}

// Hands entries back through message 1, in order; `empty` marks them as carrying nothing.
void Session::HandBack(Stream* s, std::deque<Entry>& entries, bool empty, std::vector<Message>& out) {
  for (const Entry& e : entries) {
    if (empty && mode_ == KIV_WORK_CAPTURE) e.Hdr->dwLength = 0;
    Say(out, s, KIV_MSG_DONE, WordOf(e.Hdr), 0);
  }
  entries.clear();
}

void Session::SayToMedia(std::vector<Message>& out, DWORD code) const {
  for (const auto& s : streams_)
    if (s->Kind == KIV_STREAM_VIDS || s->Kind == KIV_STREAM_AUDS) Say(out, s.get(), code, 0, 0);
}

void Session::Announce(DWORD streamCode, DWORD driverCode) {
  std::vector<Message> out;
  {
    Lock lock(*this);
    SayToMedia(out, streamCode);
  }
  Deliver(out);
  TellDriver(driverCode, 0);
}

LONG Session::Start() {
  bool held = false;
  {
    Lock lock(*this);
    held = held_;
    if (!held && (started_ || armed_)) return KIV_OK;
  }
  if (held) return Resume();
  std::vector<Message> out;
  const LONG result = mode_ == KIV_WORK_CAPTURE ? StartCapture() : StartPlay(out);
  if (result < 0) {
    Deliver(out);
    return result;
  }
  {
    Lock lock(*this);
    SayToMedia(out, KIV_MSG_RUNNING);
  }
  TellDriver(KIV_MSG_DRIVER_STARTED, 0);
  Deliver(out);
  return StartPump() ? KIV_OK : KIV_ERR_MEMORY;
}

// A held play goes on from its pause with the buffers the driver kept.
LONG Session::Resume() {
  {
    Lock lock(*this);
    if (!held_) return KIV_OK;
    if (!device_.StartStream()) return KIV_ERR_DEVICE;
    held_ = false;
  }
  Announce(KIV_MSG_RUNNING, KIV_MSG_DRIVER_STARTED);
  return KIV_OK;
}

// A playback that runs is only held: the driver keeps every buffer it has, the board shows
// what it was handed already and then holds its picture, and the play time stands until Start
// goes on. Anything else, and a play the driver will not hold, ends.
LONG Session::Stop() {
  bool held = false;
  {
    Lock lock(*this);
    if (held_) return KIV_OK;
    held = held_ = mode_ == KIV_WORK_PLAY && started_ && device_.SendBlockWhileBusy(IOCTL_LUMO_STREAM_PAUSE, nullptr);
  }
  if (held)
    Announce(KIV_MSG_STOPPED, KIV_MSG_DRIVER_STOPPED);
  else
    EndStream();
  return KIV_OK;
}

// The stream ends: the driver hands back what it holds, and so do the streams.
void Session::EndStream() {
  StopPump();
  std::vector<Message> out;
  bool announce = false;
  {
    Lock lock(*this);
    // A held play said that it stopped when it was held.
    announce = (started_ || armed_) && !held_;
    if (started_) {
      device_.SendBare(IOCTL_LUMO_STREAM_STOP);
      if (mode_ == KIV_WORK_CAPTURE) {
        LumoModeParams fini = block_;
        fini.CompressionMask = fini.AudioInMask = fini.AudioFormatMask = 0;
        device_.SendBlockWhileBusy(IOCTL_LUMO_STREAM_FINI, &fini);
      } else {
        FollowShownBuffer();
        // The end without a block leaves the last picture on, in render mode.
        rendering_ = device_.SendBlockWhileBusy(IOCTL_LUMO_STREAM_FINI, nullptr);
      }
    }
    started_ = armed_ = held_ = false;
    // Playback buffers with the driver are done with once it stops.
    for (const auto& s : streams_) HandBack(s.get(), s->Driver, false, out);
    if (announce) SayToMedia(out, KIV_MSG_STOPPED);
  }
  Deliver(out);
  if (announce) TellDriver(KIV_MSG_DRIVER_STOPPED, 0);
}

// Hands every queued buffer back. A playback that runs is stopped first, so that what the
// driver holds comes back too; the next Start goes on with what is added then.
LONG Session::Reset() {
  bool flush = false;
  {
    Lock lock(*this);
    flush = mode_ == KIV_WORK_PLAY && (started_ || armed_);
  }
  if (flush) EndStream();
  std::vector<Message> out;
  {
    Lock lock(*this);
    for (const auto& s : streams_) {
      HandBack(s.get(), s->Queue, true, out);
      s->Filled = 0;
      if (mode_ == KIV_WORK_PLAY) s->Now = 0;
    }
  }
  Deliver(out);
  return KIV_OK;
}

bool Session::StartPump() {
  running_ = true;
  pump_ = CreateThread(nullptr, 0, PumpProc, this, 0, nullptr);
  if (pump_) return true;
  running_ = false;
  return false;
}

void Session::StopPump() {
  if (!pump_) return;
  running_ = false;
  WaitForSingleObject(pump_, kPumpEndMs);
  CloseHandle(pump_);
  pump_ = nullptr;
}

DWORD WINAPI Session::PumpProc(LPVOID session) {
  static_cast<Session*>(session)->Pump();
  return 0;
}

void Session::Pump() {
  std::vector<Message> out;
  while (running_) {
    Sleep(kPollMs);
    {
      Lock lock(*this);
      if (mode_ == KIV_WORK_CAPTURE)
        CaptureStep(out);
      else
        PlayStep(out);
    }
    Deliver(out);
  }
}

}  // namespace Kiv
