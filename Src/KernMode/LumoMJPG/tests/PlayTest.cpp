// Playback and render end to end on the simulated board: fields captured by the capture path
// are written into the mapped buffers as user mode does, and the board's video output shows
// what the play engine decoded, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "DpcPlay.h"
#include "ModeCap.h"
#include "ModePlay.h"
#include "BoardRows.h"
#include "StreamMachine.h"
#include "vidinout.h"

namespace {

using DriverTest::Answer;
using DriverTest::StreamMachine;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

struct Frame {
  DWORD Stamp;
  std::vector<uint8_t> Code;
  SimBoard::CodecPicture Picture;  // what any decoder makes of it
};

// `count` buffers as the capture path delivers them, in stamp order, the stamps from 1.
std::vector<Frame> CaptureFrames(StreamMachine& m, size_t count, DWORD fields = 1) {
  std::vector<Frame> frames;
  LumoModeParams p = DriverTest::FieldBlock(m.Lines(), fields);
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
  EXPECT_EQ(frames.size(), count);
  for (size_t i = 0; i < frames.size(); ++i) frames[i].Stamp = static_cast<DWORD>(i + 1);
  return frames;
}

// User mode's side of a playback: the buffers are filled in ring order, each once the driver
// has given it back, with the next frame.
class Feeder {
 public:
  Feeder(StreamMachine& m, const std::vector<Frame>& frames, ULONG first = 0) : m_(m), frames_(frames), ring_(first) {}
  void Feed() {
    const ULONG count = m_.B()->VideoDma.Count;
    while (next_ < frames_.size() && m_.B()->VideoHeaders[ring_].State == LUMO_BUFFER_FREE) {
      m_.FillVideo(ring_, frames_[next_].Code, frames_[next_].Stamp);
      ++next_;
      ring_ = (ring_ + 1) % count;
    }
  }
  size_t Fed() const { return next_; }

 private:
  StreamMachine& m_;
  const std::vector<Frame>& frames_;
  ULONG ring_;
  size_t next_ = 0;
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

// A playback block: the video-out and compression groups, and with `audio` the audio-out and
// format groups.
LumoModeParams PlayBlock(StreamMachine& m, DWORD fields = 1, bool audio = false) {
  LumoModeParams p = DriverTest::FieldBlock(m.Lines(), fields);
  p.VideoInMask = p.AudioInMask = 0;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  p.AudioOutMask = audio ? LUMO_MASK_AUDIO_OUT : 0;
  p.AudioFormatMask = audio ? LUMO_MASK_AUDIO_FORMAT : 0;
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

// Every buffer the bridge does not hold is back with user mode.
::testing::AssertionResult UnheldBuffersAreFree(StreamMachine& m) {
  for (ULONG i = 0; i < m.B()->VideoDma.Count; ++i)
    if (m.B()->CodeTable->HardwareOwned[i] == 0 && m.B()->VideoHeaders[i].State != LUMO_BUFFER_FREE)
      return ::testing::AssertionFailure() << "buffer " << i << " is not free";
  return ::testing::AssertionSuccess();
}

DWORD Counter(StreamMachine& m) { return m.B()->StreamStatus->FrameCounter; }

// Sets a video-only playback up and starts it with the frames the buffers take.
void StartPlay(StreamMachine& m, Feeder& feeder, DWORD fields = 1) {
  LumoModeParams p = PlayBlock(m, fields);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_PLAY_INIT, &p).Status, STATUS_SUCCESS);
  feeder.Feed();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
}

TEST(Play, PauseResumeAndStopCompleteFromTheInterruptSide) {
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  const std::vector<Frame> frames = CaptureFrames(m, 16);
  Feeder feeder(m, frames);
  StartPlay(m, feeder);
  for (int i = 0; i < 6; ++i) {
    m.Fields(1);
    feeder.Feed();
  }

  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  EXPECT_EQ(m.FinishWithin(12), STATUS_SUCCESS);
  const DWORD paused = Counter(m);
  const uint32_t taken = m.Play().Taken();
  m.Fields(8);
  EXPECT_EQ(Counter(m), paused);  // the position holds
  EXPECT_LE(m.Play().Taken(), taken + 1);  // at most the repeat of a one-field buffer

  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_START).Finished);  // resume, at a field boundary
  EXPECT_EQ(m.FinishWithin(12), STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  m.Fields(4);
  EXPECT_GT(Counter(m), paused);

  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  EXPECT_EQ(m.FinishWithin(4), STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_TRUE(UnheldBuffersAreFree(m));
  // A start after the stop leaves the playback paused with the position running.
  const Answer a = m.SendBare(IOCTL_LUMO_STREAM_START);
  EXPECT_TRUE(a.Finished);
  EXPECT_EQ(a.Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  const DWORD stopped = Counter(m);
  m.Fields(4);
  EXPECT_GT(Counter(m), stopped);
}

std::string ClientName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "SettingsAware" : "Plain"; }

class LateBuffers : public ::testing::TestWithParam<bool> {};

// Four buffers are played, then three more (all the bridge does not hold) come in ten frames
// late.
TEST_P(LateBuffers, AreDroppedAndCountedUnlessTheClientAnnouncedItself) {
  const bool aware = GetParam();
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x60000, 0);  // four buffers
  ASSERT_EQ(m.B()->VideoDma.Count, 4u);
  const std::vector<Frame> frames = CaptureFrames(m, 7);
  m.B()->SettingsAware = aware;
  Feeder feeder(m, frames);
  StartPlay(m, feeder);
  ASSERT_EQ(feeder.Fed(), 4u);
  m.Fields(28);
  ASSERT_GE(Counter(m), 12u);
  const uint32_t taken = m.Play().Taken();
  feeder.Feed();
  ASSERT_EQ(feeder.Fed(), 7u);
  m.Fields(12);

  LumoPositionInfo position{};
  ASSERT_EQ(m.Send(IOCTL_LUMO_GET_POSITION, &position, 0, sizeof position).Status, STATUS_SUCCESS);
  if (aware) {
    EXPECT_EQ(position.FramesLost, 0u);
    EXPECT_EQ(m.Play().Taken(), taken + 6);  // every buffer shown, in two slots each
  } else {
    EXPECT_EQ(position.FramesLost, 3u);
    EXPECT_EQ(m.Play().Taken(), taken);
    EXPECT_TRUE(UnheldBuffersAreFree(m));
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, LateBuffers, ::testing::Values(false, true),
                         ClientName);

TEST(Play, TheAudioWrittenIsWhatTheCodecPlaysSampleForSample) {
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0x4000);
  const std::vector<Frame> frames = CaptureFrames(m, 4);
  SimBoard::AudioCodec& codec = *m.Chips().Board().Audio();
  const size_t before = codec.Played().size();

  LumoModeParams p = PlayBlock(m, 1, true);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_PLAY_INIT, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_PLAY_READY);
  EXPECT_EQ(m.B()->Audio.Mode, LUMO_MODE_PLAY);
  Feeder feeder(m, frames);
  feeder.Feed();

  // User mode's audio: a stereo ramp, chunk after chunk as they come back.
  std::vector<int16_t> written;
  auto fillChunks = [&] {
    for (ULONG c = 0; c < m.B()->AudioDma.Count; ++c) {
      LumoBufferHeader& h = m.B()->AudioHeaders[c];
      if (h.State != LUMO_BUFFER_FREE) continue;
      auto* samples = reinterpret_cast<int16_t*>(m.AudioData(c));
      const ULONG n = m.B()->AudioDma.BufferSize / 2;
      for (ULONG k = 0; k < n; ++k) {
        samples[k] = static_cast<int16_t>(written.size() * 7 + (k & 1) * 1000);
        written.push_back(samples[k]);
      }
      h.Length = m.B()->AudioDma.BufferSize;
      __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);
    }
  };
  fillChunks();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_RUNNING);
  for (int field = 0; field < 100; ++field) {  // two seconds
    m.Fields(1);
    fillChunks();
  }

  const std::vector<uint8_t> bytes = codec.Played();
  std::vector<int16_t> played;
  for (size_t i = before; i + 1 < bytes.size(); i += 2)
    played.push_back(static_cast<int16_t>(bytes[i] << 8 | bytes[i + 1]));  // high byte first
  // Two seconds at 44.1 kHz stereo, less what still waits in the ring.
  EXPECT_GT(played.size(), 2u * 44100 * 2 - SimBoard::AudioCodec::kRingSize);
  ASSERT_LE(played.size(), written.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), written.begin()));
  // The feed keeps ahead of the codec (an overrun would have broken a platform rule).
  EXPECT_GT(codec.RingFill(), 0u);
}

// The picture the output shows now is frame `want`'s.
::testing::AssertionResult OutputShows(StreamMachine& m, const Frame& want) {
  const auto fields = m.Output().Fields();
  if (fields.empty() || !fields.back().Picture) return ::testing::AssertionFailure() << "no picture on the output";
  if (fields.back().Picture->Samples != want.Picture.Samples) return ::testing::AssertionFailure() << "another picture";
  return ::testing::AssertionSuccess();
}

TEST(Render, ABlockShowsBufferZeroAndEachRequestTheNextFilledBuffer) {
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  const std::vector<Frame> frames = CaptureFrames(m, 5);
  LumoModeParams p = PlayBlock(m);
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_RENDER_FRAME, &p).Status, STATUS_UNSUCCESSFUL);  // buffer 0 empty

  m.FillVideo(0, frames[0].Code, 1);
  p = PlayBlock(m);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_RENDER_FRAME, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_RENDER);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RENDERING);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  m.Fields(2);
  EXPECT_TRUE(OutputShows(m, frames[0]));
  // Only buffer 0 is filled: nothing more to show, the ring pointer stays.
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->NextBuffer, 0u);

  for (ULONG i = 1; i < 4; ++i) m.FillVideo(i, frames[i].Code, i + 1);
  // In quick succession: the bridge still owns the slots it was given.
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_DEVICE_BUSY);
  m.Fields(4);
  EXPECT_TRUE(OutputShows(m, frames[2]));
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FILLED);  // given back at the next request
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FREE);
  EXPECT_EQ(m.B()->VideoHeaders[1].State, LUMO_BUFFER_FREE);
  m.Fields(2);
  EXPECT_TRUE(OutputShows(m, frames[3]));

  // Pause and stop only move the run state.
  EXPECT_TRUE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
}

TEST(Render, PlaybackEndsIntoRenderModeAndReArmsFromThere) {
  StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  const std::vector<Frame> frames = CaptureFrames(m, 12);
  std::vector<Frame> first(frames.begin(), frames.begin() + 4);
  Feeder feeder(m, first);
  StartPlay(m, feeder);
  m.Fields(14);
  EXPECT_TRUE(OutputShows(m, frames[3]));
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  ASSERT_EQ(m.FinishWithin(4), STATUS_SUCCESS);

  // The end without a block: the last picture stays on in render mode.
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_FINI).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_RENDER);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RENDERING);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  m.Fields(4);
  EXPECT_TRUE(OutputShows(m, frames[3]));
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_UNSUCCESSFUL);  // nothing filled

  // Single frames on request.
  ULONG next = 0;
  for (size_t f = 4; f < 6; ++f) {
    while (m.B()->CodeTable->HardwareOwned[next] != 0) next = (next + 1) % m.B()->VideoDma.Count;
    m.FillVideo(next, frames[f].Code, static_cast<DWORD>(f + 1));
    ASSERT_EQ(m.SendBare(IOCTL_LUMO_RENDER_FRAME).Status, STATUS_SUCCESS) << f;
    m.Fields(2);
    EXPECT_TRUE(OutputShows(m, frames[f])) << f;
  }

  // The re-arm takes over the slot being shown; the start continues with the next buffer.
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_PLAY_INIT).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_PLAY);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_READY);
  std::vector<Frame> rest(frames.begin() + 6, frames.end());
  for (size_t i = 0; i < rest.size(); ++i) rest[i].Stamp = static_cast<DWORD>(100 + i);
  // User mode goes on from the buffer after the one being shown.
  Feeder again(m, rest, (m.B()->NextBuffer + 1) % m.B()->VideoDma.Count);
  again.Feed();
  m.Output().Clear();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  // Until the first frame is synchronised a pause is refused.
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Status, STATUS_DEVICE_BUSY);
  for (int field = 0; field < 20; ++field) {
    m.Fields(1);
    again.Feed();
  }
  EXPECT_EQ(m.B()->DroppedFrames, 0u);
  // The first buffer also covers the field of the synchronisation; the next ones follow one
  // frame period each.
  const auto fields = m.Output().Fields();
  auto shows = [&](size_t k, const Frame& f) { return k < fields.size() && fields[k].Picture && fields[k].Picture->Samples == f.Picture.Samples; };
  size_t k = 0;
  while (shows(k, rest[0])) ++k;
  ASSERT_GE(k, 2u);
  ASSERT_LE(k, 3u);
  for (size_t f = 1; f < 6; ++f) {
    EXPECT_TRUE(shows(k, rest[f]) && shows(k + 1, rest[f])) << f;
    k += 2;
  }
}

using DriverTest::BoardRow;

class PlayOnEveryBoard : public ::testing::TestWithParam<BoardRow> {};

// Each buffer is shown for one frame period, whether it holds a field (two slots) or a frame
// (one slot of two fields).
TEST_P(PlayOnEveryBoard, ShowsWhatItCapturedInOrder) {
  const BoardRow row = GetParam();
  StreamMachine m(row.Preset, row.Lines);
  m.MapBuffers(0x40000, 0);
  std::vector<Frame> frames = CaptureFrames(m, 8, row.Fields);
  ASSERT_EQ(frames.size(), 8u);
  for (size_t i = 0; i < frames.size(); ++i) frames[i].Stamp = static_cast<DWORD>(1000 + i);  // positions from 1000
  m.Output().Clear();
  Feeder feeder(m, frames);
  StartPlay(m, feeder, row.Fields);
  EXPECT_EQ(m.B()->FieldPair, row.Fields == 0 ? 1u : 0u);
  for (int field = 0; field < 2 * 8 + 4; ++field) {
    m.Fields(1);
    feeder.Feed();
  }
  EXPECT_TRUE(ShowsInOrder(m, frames));
  EXPECT_EQ(m.B()->DroppedFrames, 0u);
  EXPECT_EQ(m.Play().Undecodable(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SecondVariant, PlayOnEveryBoard,
                         ::testing::ValuesIn(DriverTest::BoardRows(SimBoard::BridgeVariant::Second)), DriverTest::BoardRowName);
INSTANTIATE_TEST_SUITE_P(FirstVariant, PlayOnEveryBoard,
                         ::testing::ValuesIn(DriverTest::BoardRows(SimBoard::BridgeVariant::First)), DriverTest::BoardRowName);

}  // namespace
