// Playback through the library: frames captured through it are added to 'vids' with their
// times and must appear at the board model's video output in order, one frame period each,
// every buffer coming back once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "KivClient.h"
#include "User/WinBase.h"

namespace {

using KivTest::StreamClient;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

constexpr size_t kFrames = 20;
// Capture and playback use the same buffer size, so a captured frame always fits the buffer that
// Fill later copies it into.
constexpr DWORD kBufferBytes = 0x60000;
// Frame times are in units of 100 ns, so dividing by 10000 gives the milliseconds that Sleep
// takes: 400000 is 40 ms, or 25 frames a second.
constexpr LONGLONG kPeriod = 400000;
// The tag names Motion JPEG, the format in which CaptureFrames collects its frames, so they can be
// played back without conversion.
constexpr DWORD kMjpg = KivTag('M', 'J', 'P', 'G');


// `count` first fields captured through the library.
std::vector<std::vector<BYTE>> CaptureFrames(size_t count) {
  // The checks here are EXPECT and not ASSERT because an ASSERT can only return from a void
  // function. The result may therefore hold fewer than `count` frames, and callers check its size
  // before using it.
  CKIVDriver driver;
  EXPECT_EQ(driver.Open(KIV_WORK_CAPTURE, nullptr, 0), 0);
  CKIVStream vids;
  // Buffers are not added again during this capture, so the five spare ones cover the frames that
  // arrive beyond `count` before the stop.
  StreamClient client(count + 5, kBufferBytes);
  EXPECT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, client.User()), 0);
  client.AddAll(vids);
  EXPECT_EQ(driver.Start(), 0);
  // Four periods more than asked for leave room for a late first frame: 20 frames wait 24 * 40 =
  // 960 ms.
  Sleep(static_cast<DWORD>((count + 4) * kPeriod / 10000));
  EXPECT_EQ(driver.Stop(), 0);
  // The reset brings back the buffers still queued. It has to come before the return, because
  // `client` is declared last and so is destroyed before the stream and the driver.
  EXPECT_EQ(driver.Reset(), 0);
  std::vector<std::vector<BYTE>> frames;
  // Buffers handed back unfilled have no data and are skipped, and frames beyond `count` are
  // dropped.
  for (const auto& d : client.Returned())
    if (!d.Data.empty() && frames.size() < count) frames.push_back(d.Data);
  return frames;
}

// The start time of frame i, in the form AddAll takes as its time function: frame 3 starts at
// 1200000, which is 120 ms.
LONGLONG FrameTime(size_t i) { return static_cast<LONGLONG>(i) * kPeriod; }

// `frames` copied into a client's buffers.
void Fill(StreamClient& client, const std::vector<std::vector<BYTE>>& frames) {
  // The client needs at least as many buffers as there are frames. The length must be set before
  // the buffers are added, since it tells how much of each buffer is picture data.
  for (size_t i = 0; i < frames.size(); ++i) {
    std::memcpy(client.Bytes(i).data(), frames[i].data(), frames[i].size());
    client.Header(i)->dwLength = static_cast<LONG>(frames[i].size());
  }
}

TEST(KivPlay, CapturedFramesAreShownInOrderOneFramePeriodEachAndEachBufferComesBackOnce) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(kFrames);
  ASSERT_EQ(frames.size(), kFrames);
  std::vector<SimBoard::CodecPicture> pictures;
  // The expected pictures are decoded from the same bytes that will be played, so the comparison
  // at the end can be exact, sample for sample.
  for (const auto& f : frames) pictures.push_back(*SimBoard::JpegCoder::Decode(f.data(), f.size()));
  // Fields recorded up to now do not belong to the play and would be counted as extra runs.
  board.Board().Output().Clear();

  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof bmi;
  bmi.biWidth = pictures[0].Width;
  bmi.biHeight = pictures[0].Height;
  bmi.biPlanes = 1;
  bmi.biBitCount = 24;
  bmi.biCompression = kMjpg;
  // Declared before the stream so that it is destroyed after it and can still take buffers the
  // stream hands back on closing.
  StreamClient client(kFrames, kBufferBytes);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, &bmi, StreamClient::Callback, client.User()), 0);
  auto base = KivRecord<KivFrameBase>(KIV_VHBS);
  // The duration matches the spacing of the times from FrameTime, so each frame's end meets the
  // start of the next.
  base.qwFrameDuration = kPeriod;
  ASSERT_EQ(driver.SetState(&base.head), 0);
  Fill(client, frames);
  client.AddAll(vids, FrameTime);
  ASSERT_EQ(driver.Start(), 0);
  // The play position, sampled while the frames go out.
  std::vector<LONGLONG> times;
  // 26 samples 40 ms apart cover 1040 ms, while the 20 frames need 800 ms, so the last samples
  // fall after the play has run out.
  for (size_t i = 0; i < kFrames + 6; ++i) {
    Sleep(static_cast<DWORD>(kPeriod / 10000));
    times.push_back(vids.GetTime());
  }
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);

  EXPECT_TRUE(KivTest::EachOnceInOrder(client));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The position must have reached at least frame 18, at 720 ms. The margin of one frame allows
  // for a late start.
  EXPECT_GE(times.back(), FrameTime(kFrames - 2));

  // The output's pictures, runs of one picture collapsed, are the frames in order; each but
  // the last is on for a frame (two fields).
  std::vector<std::pair<const SimBoard::CodecPicture*, size_t>> runs;
  for (const auto& field : board.Board().Output().Fields()) {
    if (!field.Picture) continue;
    // Pictures are compared by their samples, so two fields of one frame count as one run. This
    // relies on neighbouring frames differing, or their runs would merge and the count would fall
    // short.
    if (runs.empty() || runs.back().first->Samples != field.Picture->Samples) runs.push_back({field.Picture.get(), 0});
    ++runs.back().second;
  }
  ASSERT_EQ(runs.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].first->Samples, pictures[i].Samples);
    // Only runs 1 to 18 must last exactly two fields; the first and the last run are left out of
    // this check.
    if (i > 0 && i + 1 < kFrames) {
      EXPECT_EQ(runs[i].second, 2u);
    }
  }
}

// The output's pictures, runs of one picture collapsed, as indexes into `frames` (-1 for none
// of them).
std::vector<int> ShownFrames(KivTest::StartedBoard& board, const std::vector<std::vector<BYTE>>& frames) {
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& f : frames) pictures.push_back(SimBoard::JpegCoder::Decode(f.data(), f.size())->Samples);
  std::vector<int> shown;
  const std::vector<uint8_t>* last = nullptr;
  for (const auto& field : board.Board().Output().Fields()) {
    // Only a change of picture adds an entry, so both fields of frame 3 give a single 3, while a
    // picture that returns after another one is listed again.
    if (!field.Picture || (last && *last == field.Picture->Samples)) continue;
    last = &field.Picture->Samples;
    const auto found = std::find(pictures.begin(), pictures.end(), *last);
    shown.push_back(found == pictures.end() ? -1 : static_cast<int>(found - pictures.begin()));
  }
  return shown;
}

// The expected order for ShownFrames: Upto(3) is 0, 1, 2.
std::vector<int> Upto(int count) {
  std::vector<int> numbers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
  return numbers;
}

// A stop without a reset holds the play: the driver keeps its buffers, the time stands, and a
// start goes on with the next frame.
TEST(KivPlay, AStopHoldsThePlayAndAStartGoesOnWithEveryFrameOnceInOrder) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(kFrames);
  ASSERT_EQ(frames.size(), kFrames);
  board.Board().Output().Clear();
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  StreamClient client(kFrames, kBufferBytes);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, client.User()), 0);
  Fill(client, frames);
  client.AddAll(vids, FrameTime);
  ASSERT_EQ(driver.Start(), 0);
  // Eight periods are 320 ms, which stops the play with part of the 20 frames shown and the rest
  // still queued.
  Sleep(static_cast<DWORD>(8 * kPeriod / 10000));

  ASSERT_EQ(driver.Stop(), 0);
  const size_t shownAtStop = ShownFrames(board, frames).size();
  const size_t returnedAtStop = client.Returned().size();
  const LONGLONG timeAtStop = vids.GetTime();
  EXPECT_LE(returnedAtStop, shownAtStop) << "only shown buffers come back";
  EXPECT_EQ(client.Stopped(), 1);
  Sleep(1000);
  EXPECT_EQ(vids.GetTime(), timeAtStop);
  EXPECT_EQ(ShownFrames(board, frames).size(), shownAtStop) << "the board holds its picture";
  EXPECT_EQ(driver.Stop(), 0) << "a held play stays held";

  ASSERT_EQ(driver.Start(), 0);
  // Each start sends its own message, so the count is two after the resume.
  EXPECT_EQ(client.Running(), 2);
  Sleep(static_cast<DWORD>((kFrames + 4) * kPeriod / 10000));
  EXPECT_GT(vids.GetTime(), timeAtStop);
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_TRUE(KivTest::EachOnceInOrder(client));
  // The output was cleared before the first start, so this list spans both halves of the play. A
  // frame lost or repeated at the hold would break the sequence.
  EXPECT_EQ(ShownFrames(board, frames), Upto(static_cast<int>(kFrames)));
}

// A play set up anew after a reset starts its frames from the driver's first buffer.
TEST(KivPlay, APlayAfterAStoppedOneShowsItsFramesInOrder) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(kFrames);
  ASSERT_EQ(frames.size(), kFrames);
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStream vids;
  StreamClient first(kFrames, kBufferBytes), second(kFrames, kBufferBytes);
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, first.User()), 0);
  Fill(first, frames);
  first.AddAll(vids, FrameTime);
  ASSERT_EQ(driver.Start(), 0);
  // 200 ms is far too short for 20 frames, so the reset has to hand back buffers that were not
  // played.
  Sleep(static_cast<DWORD>(5 * kPeriod / 10000));
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_TRUE(KivTest::EachOnceInOrder(first));
  // The stream is closed so that the same object can be opened again with the second client's
  // callback.
  ASSERT_EQ(vids.Close(), 0);

  board.Board().Output().Clear();
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, second.User()), 0);
  Fill(second, frames);
  second.AddAll(vids, FrameTime);
  ASSERT_EQ(driver.Start(), 0);
  Sleep(static_cast<DWORD>((kFrames + 4) * kPeriod / 10000));
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_TRUE(KivTest::EachOnceInOrder(second));
  // The picture the first play ended on may stand before the second play's first frame.
  std::vector<int> shown = ShownFrames(board, frames);
  // If the first play ended on frame 4, the list reads 4, 0, 1 and so on, and the 4 is removed.
  // Just one leading entry is forgiven; a second stray picture fails the comparison.
  if (!shown.empty() && shown.front() != 0) shown.erase(shown.begin());
  EXPECT_EQ(shown, Upto(static_cast<int>(kFrames)));
}

TEST(KivPlay, StopAndResetHandQueuedBuffersBackInOrderUnplayed) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  // The driver is never started here, so the buffers need no picture data and can be small.
  StreamClient client(4, 1024);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, client.User()), 0);
  client.AddAll(vids);
  EXPECT_EQ(driver.Reset(), 0);
  EXPECT_TRUE(KivTest::EachOnceInOrder(client));
  EXPECT_EQ(vids.GetTime(), 0);
}

// A flush while playing: every buffer comes back, those with the driver too.
TEST(KivPlay, AResetWhilePlayingHandsEverythingBackOnceInOrder) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(12);
  ASSERT_EQ(frames.size(), 12u);
  StreamClient client(frames.size(), kBufferBytes);
  Fill(client, frames);
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, client.User()), 0);
  client.AddAll(vids, FrameTime);
  ASSERT_EQ(driver.Start(), 0);
  // After 120 ms only a few of the twelve frames can have gone out, so the reset meets buffers in
  // use as well as waiting ones.
  Sleep(static_cast<DWORD>(3 * kPeriod / 10000));
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_TRUE(KivTest::EachOnceInOrder(client));

  EXPECT_EQ(driver.Stop(), 0);  // already stopped by the flush
}

// The driver is opened but never started, and the stream has no callback: each frame goes straight
// to the output, which is then read back.
TEST(KivPlay, DoOneShowsASingleFrameAtOnceAndTheNextOneAfterIt) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  StreamClient client(2, kBufferBytes);
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, nullptr, 0), 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::memcpy(client.Bytes(i).data(), frames[i].data(), frames[i].size());
    client.Header(i)->dwLength = static_cast<LONG>(frames[i].size());
    ASSERT_EQ(driver.DoOne(KIV_STREAM_VIDS, client.Header(i), nullptr), 0) << i;
    // Two periods, 80 ms, give the output time to take up the picture before its latest field is
    // compared.
    Sleep(static_cast<DWORD>(2 * kPeriod / 10000));
    const auto fields = board.Board().Output().Fields();
    ASSERT_FALSE(fields.empty());
    ASSERT_TRUE(fields.back().Picture);
    EXPECT_EQ(fields.back().Picture->Samples, SimBoard::JpegCoder::Decode(frames[i].data(), frames[i].size())->Samples) << i;
  }
  EXPECT_LT(driver.DoOne(KIV_STREAM_AUDS, nullptr, nullptr), 0);
}

constexpr size_t kAudioBlocks = 8;
// Eight blocks of 16384 bytes are 131072 bytes, about 743 ms at 176400 bytes a second, so the 1500
// ms wait below is twice what they need.
constexpr DWORD kAudioBlockBytes = 0x4000;

TEST(KivPlay, AudioBlocksArePlayedByTheCodecSampleForSampleAndComeBackOnce) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const auto frames = CaptureFrames(4);
  ASSERT_EQ(frames.size(), 4u);
  SimBoard::AudioCodec& codec = *board.Board().Audio();
  // What the codec has played so far is skipped in the comparison, which starts at this byte.
  const size_t before = codec.Played().size();

  StreamClient video(frames.size(), kBufferBytes), audio(kAudioBlocks, kAudioBlockBytes);
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStream vids, auds;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, video.User()), 0);
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  ASSERT_EQ(auds.Open(&driver, KIV_STREAM_AUDS, &wfx, StreamClient::Callback, audio.User()), 0);
  Fill(video, frames);
  // A stereo ramp, block after block.
  std::vector<int16_t> written;
  for (size_t b = 0; b < kAudioBlocks; ++b) {
    auto* samples = reinterpret_cast<int16_t*>(audio.Bytes(b).data());
    for (DWORD k = 0; k < kAudioBlockBytes / 2; ++k) {
      // Left and right alternate, and right is raised by 1000: the ramp begins 0, 1007, 14, 1021.
      // It wraps at 16 bits, so sample 4682 becomes -32762, which does no harm as `written` keeps
      // the wrapped value.
      samples[k] = static_cast<int16_t>(written.size() * 7 + (k & 1) * 1000);
      written.push_back(samples[k]);
    }
    audio.Header(b)->dwLength = static_cast<LONG>(kAudioBlockBytes);
  }
  video.AddAll(vids, FrameTime);
  audio.AddAll(auds);
  ASSERT_EQ(driver.Start(), 0);
  Sleep(1500);
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);

  EXPECT_TRUE(KivTest::EachOnceInOrder(video));
  EXPECT_TRUE(KivTest::EachOnceInOrder(audio));
  const std::vector<uint8_t> bytes = codec.Played();
  std::vector<int16_t> played;
  for (size_t i = before; i + 1 < bytes.size(); i += 2)
    played.push_back(static_cast<int16_t>(bytes[i] << 8 | bytes[i + 1]));  // the codec's order: high byte first
  ASSERT_LE(played.size(), written.size());
  // The end of the ramp may still be in the codec's ring at the stop, so up to one ring of bytes,
  // half as many samples, may be missing. What was played must match from the first sample.
  EXPECT_GE(played.size(), written.size() - SimBoard::AudioCodec::kRingSize / 2);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), written.begin()));
}

}  // namespace
