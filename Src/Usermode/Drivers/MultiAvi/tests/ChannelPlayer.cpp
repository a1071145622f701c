/*
 * Runs a play pass in a fixed order: PassStart streams and fills the outputs, PlayToEnd starts
 * them and cycles, Finish takes them down. The play position is derived from the tick PassStart
 * records last, so filling costs no play time. New pictures are gathered after pumping and stamped
 * with the position of that moment.
 */
#include "ChannelPlayer.h"

#include "User/WinBase.h"

namespace ChannelTest {

namespace {
constexpr DWORD kStreamingWaitMs = 700;
constexpr DWORD kPrefillWaitMs = 500;
constexpr int kMaxCycles = 1000000;  // far more than any test's material needs
constexpr DWORD kPlayOutMs = 5000;
}  // namespace

Player::Player() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  m_pInstance = this;
  audio.SetOwner(this);
  video.SetOwner(this);
  Machine::Vfw::ClearDrawnFrames();
}

Player::~Player() {
  video.Close();
  audio.Close();
  CloseHandle(wake_);
}

int Player::Signal() { return SetEvent(wake_); }

void Player::SeekTo(REFERENCE_TIME position) {
  position_ = position;
  source.Seek(position);
}

bool Player::PassStart(REFERENCE_TIME start, REFERENCE_TIME end) {
  start_ = start;
  end_ = end;
  position_ = start;
  forward_ = end >= start;
  // A signal left from earlier would end the wait below at once.
  ResetEvent(source.WaitEvent());
  if (source.Streaming(end, start) != WFX_OK) return false;
  WaitForSingleObject(source.WaitEvent(), kStreamingWaitMs);
  if (audio.IsOpen()) audio.Pause();
  if (video.IsOpen() && !video.Begin()) return false;
  // The single | runs both pumps each round; || would leave audio unpumped while video still
  // delivers.
  while (video.Pump() | audio.Pump()) {
    Collect();
    Sleep(0);
  }
  Collect();
  WaitForSingleObject(source.WaitEvent(), kPrefillWaitMs);
  startTick_ = timeGetTime();
  return true;
}

void Player::UpdatePosition() {
  // The DWORD subtraction survives a tick wrap: from 0xFFFFFFF0 to 0x10 is 32 ms, or 320000 units.
  const LONGLONG elapsed = static_cast<LONGLONG>(static_cast<DWORD>(timeGetTime() - startTick_)) * 10000;
  position_ = forward_ ? start_ + elapsed : start_ - elapsed;
}

bool Player::EndReached() const { return forward_ ? position_ >= end_ : position_ <= end_; }

bool Player::Cycle() {
  for (;;) {
    UpdatePosition();
    if (EndReached()) return false;
    const BOOL delivered = video.Pump() | audio.Pump();
    Collect();
    if (!delivered) return true;
    Sleep(0);
  }
}

void Player::PlayToEnd() {
  audio.Restart();
  video.Start();
  for (int i = 0; i < kMaxCycles && Cycle(); ++i) WaitForSingleObject(wake_, kCycleWaitMs);
}

void Player::Stall(DWORD ms) { Sleep(ms); }

void Player::Finish() {
  source.Stop();
  video.Stop();
  video.Flush();
  video.End();
  audio.Write(nullptr, FALSE);
  Sleep(kPlayOutMs);
  audio.Reset();
}

void Player::Collect() {
  const size_t count = Machine::Vfw::DrawnFrameCount();
  if (count == collected_) return;
  std::vector<Machine::Vfw::DrawnFrame> frames = Machine::Vfw::DrawnFrames();
  const size_t fresh = count - collected_;
  // Takes the store's tail: 12 drawn and 10 collected starts at index 10. The min covers a store
  // holding fewer frames than were drawn.
  for (size_t i = frames.size() - std::min(fresh, frames.size()); i < frames.size(); ++i)
    shown_.push_back({frames[i].Time, position_.load(), std::move(frames[i].Rgb)});
  collected_ = count;
}

}  // namespace ChannelTest
