// What the channel tests give the channels as their instance: a reader, the output host, the
// play position on the machine clock, and the worker thread's pass driven one step at a time
// as the worker does it: stream, prefill, start, then pump cycles with a 20 ms wait between
// them until the end of the range. Every picture the draw codec shows is collected with the
// play position at which it appeared.
#pragma once

#include <atomic>
#include <vector>

#include "AudioChannel.h"
#include "ChannelOwner.h"
#include "Vfw/FrameStore.h"
#include "VideoChannel.h"

namespace ChannelTest {

struct ShownFrame {
  LONG time = 0;                // the frame index the channel gave the codec
  REFERENCE_TIME position = 0;  // the play position when it was shown
  std::vector<BYTE> rgb;
};

class Player : public COutputHost, public CChannelOwner {
 public:
  static constexpr DWORD kCycleWaitMs = 20;

  Player();
  ~Player() override;

  long LockData(BUFFERHDR* sample) override { return source.CMemoryCache::LockData(sample); }
  long Unlock(BUFFERHDR* sample) override { return source.CMemoryCache::Unlock(sample); }
  int Signal() override;

  CAVISource& Source() override { return source; }
  COutputHost* Host() override { return this; }
  CRefTime Position() override { return position_.load(); }
  BOOL Forward() override { return forward_.load(); }
  HWND VideoWindow() override { return nullptr; }
  HDC VideoWindowDC() override { return nullptr; }
  RECT VideoWindowRect() override { return {}; }

  void SeekTo(REFERENCE_TIME position);
  // Streams [start, end), prefills the outputs and takes the start tick; false when refused.
  bool PassStart(REFERENCE_TIME start, REFERENCE_TIME end);
  // Starts the outputs and pumps until the end of the range.
  void PlayToEnd();
  // Lets `ms` of machine time pass without pumping, as a stalled worker would.
  void Stall(DWORD ms);
  // Lets the wave-out device play what it holds, then takes the outputs down as the worker's
  // finish does.
  void Finish();

  const std::vector<ShownFrame>& Shown() const { return shown_; }

  CAVISource source;
  CAudioChannel audio;
  CVideoChannel video;

 private:
  void UpdatePosition();
  bool EndReached() const;
  // The instance's pump with a start tick: false at the end of the range.
  bool Cycle();
  void Collect();

  HANDLE wake_;
  std::atomic<LONGLONG> position_{0};
  std::atomic<BOOL> forward_{TRUE};
  REFERENCE_TIME start_ = 0, end_ = 0;
  DWORD startTick_ = 0;
  size_t collected_ = 0;
  std::vector<ShownFrame> shown_;
};

}  // namespace ChannelTest
