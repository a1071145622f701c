// A file-less source for playback tests: one MJPG output stream of the frames it is given,
// each stamped [n, n+1) frame periods and sent when the graph's clock comes within four frame
// periods of its start, then
// the end of the stream. Its output pin answers IMediaSeeking and keeps the seeks it got.
#pragma once

#include <atomic>
#include <vector>

#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/Source.h"

namespace RenderFilterTest {

class JpegFrameSource : public CSource {
 public:
  JpegFrameSource(std::vector<std::vector<BYTE>> frames, LONG width, LONG height, REFERENCE_TIME period);
  IPin* OutputPin() { return GetPin(0); }
  // Seeks that reached the source, and the last position asked for.
  int Seeks() const { return seeks_; }
  LONGLONG LastSeek() const { return lastSeek_; }

 private:
  class Stream;
  friend class Stream;
  std::atomic<int> seeks_{0};
  std::atomic<LONGLONG> lastSeek_{-1};
};

}  // namespace RenderFilterTest
