// Playback and render end to end on the simulated board: fields captured by the capture path
// are written into the mapped buffers as user mode does, and the board's video output shows
// what the play engine decoded, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "DpcPlay.h"
#include "ModeCap.h"
#include "ModePlay.h"
#include "StreamMachine.h"

namespace {

using DriverTest::StreamMachine;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

struct Frame {
  DWORD Stamp;
  std::vector<uint8_t> Code;
  SimBoard::CodecPicture Picture;  // what any decoder makes of it
};

// `count` fields as the capture path delivers them, in stamp order, the stamps from 1.
std::vector<Frame> CaptureFrames(StreamMachine& m, size_t count) {
  std::vector<Frame> frames;
  m.AttachCapture();
  LumoModeParams p = m.Block();
  p.AudioInMask = p.AudioFormatMask = 0;  // video only
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  for (int field = 0; field < 4 * static_cast<int>(count) && frames.size() < count; ++field) {
    m.Fields(1);
    std::vector<std::pair<DWORD, ULONG>> filled;
    for (ULONG i = 0; i < m.B()->VideoDma.Count; ++i)
      if (m.B()->VideoHeaders[i].State != LUMO_BUFFER_FREE) filled.push_back({m.B()->VideoHeaders[i].Stamp, i});
    std::sort(filled.begin(), filled.end());
    for (auto [stamp, i] : filled) {
      LumoBufferHeader& h = m.B()->VideoHeaders[i];
      const uint8_t* data = m.VideoData(i);
      if (frames.size() < count) {
        Frame f{stamp, std::vector<uint8_t>(data, data + h.Length), {}};
        auto picture = SimBoard::JpegCoder::Decode(f.Code.data(), f.Code.size());
        EXPECT_TRUE(picture.has_value());
        if (picture) f.Picture = std::move(*picture);
        frames.push_back(std::move(f));
      }
      h.State = LUMO_BUFFER_FREE;
    }
  }
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  EXPECT_EQ(m.FinishWithin(4), STATUS_SUCCESS);
  LumoModeParams fini = m.Block();
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_STREAM_FINI, &fini).Status, STATUS_SUCCESS);
  m.DetachCapture();
  EXPECT_EQ(frames.size(), count);
  for (size_t i = 0; i < frames.size(); ++i) frames[i].Stamp = static_cast<DWORD>(i + 1);
  return frames;
}

// User mode's side of a playback: every buffer the driver gave back gets the next frame.
class Feeder {
 public:
  Feeder(StreamMachine& m, const std::vector<Frame>& frames) : m_(m), frames_(frames) {}
  void Feed() {
    for (ULONG i = 0; i < m_.B()->VideoDma.Count && next_ < frames_.size(); ++i) {
      if (m_.B()->VideoHeaders[i].State != LUMO_BUFFER_FREE) continue;
      m_.FillVideo(i, frames_[next_].Code, frames_[next_].Stamp + stampOffset_);
      ++next_;
    }
  }
  size_t Fed() const { return next_; }
  void SkipTo(size_t next) { next_ = next; }

 private:
  StreamMachine& m_;
  const std::vector<Frame>& frames_;
  size_t next_ = 0;
  DWORD stampOffset_ = 0;
};

// Whether the output shows `frames` one frame period (two fields) each, in order, from its
// first field; the last frame stays on after its period. Frames are compared by picture, as
// the capture's test pattern repeats itself.
::testing::AssertionResult ShowsInOrder(StreamMachine& m, const std::vector<Frame>& frames) {
  const std::vector<SimBoard::OutputField> fields = m.Output().Fields();
  if (fields.size() < 2 * frames.size()) return ::testing::AssertionFailure() << "only " << fields.size() << " fields";
  for (size_t k = 0; k < fields.size(); ++k) {
    const size_t want = std::min(k / 2, frames.size() - 1);
    if (!fields[k].Picture) return ::testing::AssertionFailure() << "field " << k << " has no picture";
    if (fields[k].Picture->Samples != frames[want].Picture.Samples)
      return ::testing::AssertionFailure() << "field " << k << " does not show frame " << want;
  }
  return ::testing::AssertionSuccess();
}

LumoModeParams PlayBlock(StreamMachine& m, DWORD fields = 1) {
  LumoModeParams p = m.Block();
  p.VideoInMask = 0;
  p.AudioInMask = 0;
  p.AudioOutMask = p.AudioFormatMask = 0;  // video only unless a test asks for audio
  p.Fields = fields;
  return p;
}

TEST(Play, CapturedFramesAreShownInStampOrderOneFramePeriodEachAndGivenBack) {
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  const std::vector<Frame> frames = CaptureFrames(m, 20);
  ASSERT_EQ(frames.size(), 20u);
  m.Output().Clear();

  LumoModeParams p = PlayBlock(m);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_PLAY_INIT, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_PLAY);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_READY);
  EXPECT_EQ(m.B()->StreamStatus->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_625);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_NO_MORE_ENTRIES);

  Feeder feeder(m, frames);
  feeder.Feed();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  for (int field = 0; field < 2 * 20 + 8; ++field) {
    m.Fields(1);
    feeder.Feed();
  }
  EXPECT_EQ(feeder.Fed(), frames.size());
  EXPECT_EQ(m.B()->DroppedFrames, 0u);

  EXPECT_TRUE(ShowsInOrder(m, frames));
  // Every buffer but the one still on the output is back with user mode.
  ULONG held = 0;
  for (ULONG i = 0; i < m.B()->VideoDma.Count; ++i) held += m.B()->VideoHeaders[i].State != LUMO_BUFFER_FREE;
  EXPECT_LE(held, 1u);
}

}  // namespace
