// The playback filter in a graph: frames captured from the board through the capture filter
// come back out of the board's video output in order, one per frame period; pause holds the
// picture; seeks reach the source; the end of the stream is reported once.
#include <algorithm>

#include "DirectShow/Control.h"
#include "RenderGraph.h"

namespace RenderFilterTest {
namespace {

// Consecutive repeats collapsed, fields without a picture left out.
std::vector<long> Shown(const std::vector<long>& fields) {
  std::vector<long> shown;
  for (long n : fields)
    if (n >= 0 && (shown.empty() || shown.back() != n)) shown.push_back(n);
  return shown;
}

// Where `part` stands in `whole` as one contiguous run, or -1.
long FindRun(const std::vector<long>& whole, const std::vector<long>& part) {
  if (part.empty() || part.size() > whole.size()) return -1;
  for (size_t i = 0; i + part.size() <= whole.size(); ++i)
    if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(i))) return static_cast<long>(i);
  return -1;
}

long FirstIndexOf(const std::vector<long>& v, long value) {
  const auto it = std::find(v.begin(), v.end(), value);
  return it == v.end() ? -1 : static_cast<long>(it - v.begin());
}

int CompletionsIn(IMediaEvent* events) {
  int completions = 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
    if (code == EC_COMPLETE) ++completions;
  return completions;
}

class Playback : public RenderGraph {
 protected:
  // Captures `count` frames, builds the playback graph on the same board and notes the field
  // numbers the frames carry.
  void Prepare(size_t count) {
    frames_ = CaptureFrames(count);
    ASSERT_EQ(frames_.size(), count);
    for (const auto& f : frames_)
      for (long n : FieldNumbersOf(f)) captured_.push_back(n);
    ASSERT_EQ(captured_.size(), 2 * count);
    ASSERT_NO_FATAL_FAILURE(MakeRender());
    ASSERT_NO_FATAL_FAILURE(BuildPlayGraph(frames_));
    board_->board->Output().Clear();
  }
  size_t FieldsOut() { return board_->board->Output().Count(); }

  std::vector<std::vector<BYTE>> frames_;
  std::vector<long> captured_;
};

TEST_F(Playback, TheOutputShowsTheCapturedPicturesInOrderOneFramePeriodEach) {
  constexpr size_t kFrames = 12;
  ASSERT_NO_FATAL_FAILURE(Prepare(kFrames));
  ASSERT_EQ(playControl_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playEvents_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  Sleep(200);
  ASSERT_EQ(playControl_->Stop(), S_OK);

  const std::vector<long> fields = OutputNumbers();
  const std::vector<long> shown = Shown(fields);
  // The first frames go out as still frames (one field each; a still frame replaced before the
  // next field never shows); playback starts from the last still frame's slot, and once it
  // runs every field of every frame streams in order.
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown[0] == captured_[0] || shown[0] == captured_[2]) << shown[0];
  const std::vector<long> streamed(captured_.begin() + 6, captured_.end());
  EXPECT_GE(FindRun(shown, streamed), 0) << "the streamed frames in order, each field once";
  // A new field every field: one frame per frame period.
  const long from = FirstIndexOf(fields, captured_[8]), to = FirstIndexOf(fields, captured_.back());
  ASSERT_GE(from, 0);
  EXPECT_EQ(to - from, static_cast<long>(captured_.size()) - 1 - 8);
  EXPECT_EQ(CompletionsIn(playEvents_), 1) << "the end of the stream is reported once";
}

TEST_F(Playback, APausedFrameAndTheFirstAfterRunAreStillFramesThenPlaybackStartsOnce) {
  ASSERT_NO_FATAL_FAILURE(Prepare(6));
  ASSERT_EQ(playControl_->Pause(), S_OK);
  OAFilterState state = State_Stopped;
  ASSERT_EQ(playControl_->GetState(2000, &state), S_OK);
  ASSERT_EQ(playControl_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playEvents_->WaitForCompletion(5000, &code), S_OK);
  std::vector<SentControl> sent = TakeSent();
  std::vector<DWORD> modes;
  for (const auto& s : sent)
    if (s.code == IOCTL_LUMO_RENDER_FRAME || s.code == IOCTL_LUMO_PLAY_INIT || s.code == IOCTL_LUMO_STREAM_START ||
        s.code == IOCTL_LUMO_STREAM_FINI)
      modes.push_back(s.code);
  // The end of the stream ends the playback (a bare fini back to render mode).
  const std::vector<DWORD> expected = {IOCTL_LUMO_RENDER_FRAME, IOCTL_LUMO_RENDER_FRAME, IOCTL_LUMO_PLAY_INIT,
                                       IOCTL_LUMO_STREAM_START, IOCTL_LUMO_STREAM_FINI};
  EXPECT_EQ(modes, expected);
  bool first = true;
  for (const auto& s : sent) {
    if (s.code == IOCTL_LUMO_PLAY_INIT || s.code == IOCTL_LUMO_STREAM_FINI) {
      EXPECT_TRUE(s.input.empty());
    }
    if (s.code != IOCTL_LUMO_RENDER_FRAME) continue;
    if (!first) continue;
    first = false;
    ASSERT_EQ(s.input.size(), LUMO_PARAMS_BLOCK_SIZE) << "the first frame carries the geometry";
    EXPECT_EQ(s.Params().OverlayMask, LUMO_MASK_OVERLAY);
    EXPECT_EQ(s.Params().VideoOutMask, LUMO_MASK_VIDEO_OUT);
    EXPECT_EQ(s.Params().CompressionMask, LUMO_MASK_COMPRESSION);
    EXPECT_EQ(s.Params().VideoInMask, 0u);
    EXPECT_EQ(s.Params().Width, 768u);
    EXPECT_EQ(s.Params().Height, 576u);
  }
}

TEST_F(Playback, PauseHoldsThePictureAndRunGoesOnWithTheNextFrames) {
  ASSERT_NO_FATAL_FAILURE(Prepare(16));
  ASSERT_EQ(playControl_->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return FirstIndexOf(OutputNumbers(), captured_[8]) >= 0; }, 3000));
  ASSERT_EQ(playControl_->Pause(), S_OK);
  // The pause has cued once the frame that came after it is shown as a still frame.
  OAFilterState state = State_Stopped;
  ASSERT_EQ(playControl_->GetState(2000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  Sleep(100);
  const size_t heldFrom = FieldsOut();
  const long held = OutputNumbers().back();
  Sleep(500);
  const std::vector<long> fields = OutputNumbers();
  ASSERT_GT(fields.size(), heldFrom + 20);
  for (size_t i = fields.size() - (FieldsOut() - heldFrom); i < fields.size(); ++i) {
    EXPECT_EQ(fields[i], held) << i;
  }

  ASSERT_EQ(playControl_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playEvents_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_GE(FirstIndexOf(Shown(OutputNumbers()), captured_.back()), 0) << "the last frame came after the pause";
}

TEST_F(Playback, AStopWhileFramesStreamEndsPlaybackAndTheGraphPlaysAgain) {
  ASSERT_NO_FATAL_FAILURE(Prepare(16));
  ASSERT_EQ(playControl_->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return FirstIndexOf(OutputNumbers(), captured_[6]) >= 0; }, 3000));
  ASSERT_EQ(playControl_->Stop(), S_OK);
  const auto stopped = TakeSent();
  EXPECT_TRUE(std::any_of(stopped.begin(), stopped.end(), [](const auto& s) { return s.code == IOCTL_LUMO_STREAM_STOP; }));
  // A sample still on the road when the stop came sends nothing after it.
  Sleep(100);
  const auto after = TakeSent();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const auto& s) {
    return s.code == IOCTL_LUMO_STREAM_START || s.code == IOCTL_LUMO_RENDER_FRAME || s.code == IOCTL_LUMO_PLAY_INIT;
  }));
  // The source goes on where it stopped; the board shows the rest.
  board_->board->Output().Clear();
  ASSERT_EQ(playControl_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playEvents_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_GE(FirstIndexOf(OutputNumbers(), captured_.back()), 0);
}

TEST_F(Playback, ASeekThroughTheGraphReachesTheSourceOnceThePauseHasCued) {
  ASSERT_NO_FATAL_FAILURE(Prepare(4));
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(playGraph_->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  held_.push_back(seeking);
  IMediaSeeking* own = RenderAs<IMediaSeeking>();
  ASSERT_EQ(playControl_->Pause(), S_OK);
  LONGLONG to = 2 * kPalFrame;
  EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source_->Seeks(), 1);
  EXPECT_EQ(source_->LastSeek(), to);
  // The position is the media time of the frame on show.
  LONGLONG current = -1;
  EXPECT_EQ(own->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);
}

}  // namespace
}  // namespace RenderFilterTest
