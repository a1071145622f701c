// The board outputs driven as the channels drive them: real JPEG frames and PCM blocks go
// through the board library to the board model's video output and audio codec, and every slot
// comes back to the ring with its cache lock released.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardAudioOut.h"
#include "BoardVideoOut.h"
#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "KivClient.h"
#include "RingHost.h"
#include "WriterTestSupport.h"
#include "User/VersionApi.h"
#include "LumoIoctl.h"
#include "User/WinBase.h"
#include "VideoControl.h"

namespace {

using RingTest::Samples;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

constexpr int kWidth = 384;
constexpr int kHeight = 288;
constexpr LONGLONG kPeriod = 400000;  // 25 frames a second
constexpr DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kVidc = MAKEFOURCC('v', 'i', 'd', 'c');

BITMAPINFOHEADER MjpegFormat() {
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof bmi;
  bmi.biWidth = kWidth;
  bmi.biHeight = kHeight;
  bmi.biPlanes = 1;
  bmi.biBitCount = 24;
  bmi.biCompression = kMjpg;
  return bmi;
}

WAVEFORMATEX Pcm44kStereo() { return {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0}; }

// Lets machine time pass until `done` holds, at most `ms`.
template <typename F>
bool WaitFor(F done, DWORD ms = 10000) {
  for (DWORD waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    Sleep(10);
  }
  return true;
}

bool AllSlotsFree(const CSlotRing& ring) {
  for (DWORD i = 0; i < ring.Count(); ++i)
    if (!CSlotRing::IsFree(ring.Slot(i))) return false;
  return true;
}

class BoardOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.Started());
    ASSERT_TRUE(video_.IsAvailable());
    ASSERT_EQ(video_.Open(kVidc, kMjpg, ICMODE_DRAW, &format_), 0);
    ASSERT_EQ(video_.DrawBegin(0, nullptr, nullptr, nullptr, 0, 0, kWidth, kHeight, &format_, 0, 0, kWidth, kHeight,
                               25, 1), 0);
  }
  void AddFrames(size_t count) {
    for (size_t i = 0; i < count; ++i) frames_.Add(WriterTest::MakeJpegFrame(static_cast<int>(frames_.Size()), kWidth, kHeight));
  }
  long DrawFrame(size_t i) {
    CRefTime at(static_cast<LONGLONG>(i) * kPeriod);
    return video_.Draw(0, &format_, frames_.At(i), static_cast<LONG>(i), &at);
  }
  // The pictures at the board's output, runs of one picture collapsed.
  std::vector<std::vector<uint8_t>> Shown() {
    std::vector<std::vector<uint8_t>> shown;
    for (const auto& field : board_.Board().Output().Fields())
      if (field.Picture && (shown.empty() || shown.back() != field.Picture->Samples)) shown.push_back(field.Picture->Samples);
    return shown;
  }
  void ExpectEverySlotBack() {
    EXPECT_EQ(video_.Ring().Queued(), 0);
    EXPECT_EQ(audio_.Ring().Queued(), 0);
    EXPECT_EQ(host_.Locked(), 0u);
    EXPECT_EQ(host_.Locks(), host_.Unlocks());
    EXPECT_FALSE(host_.Mismatched());
  }

  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  RingTest::RecordingHost host_;
  CBoardVideoOut video_{&host_};
  CBoardAudioOut audio_{&host_};
  BITMAPINFOHEADER format_ = MjpegFormat();
  Samples frames_, blocks_;
};

TEST_F(BoardOutputTest, FramesAndAudioReachTheBoardInOrderAndEverySlotComesBack) {
  constexpr size_t kFrames = 30, kBlocks = 60;
  // A second of audio to the 1.2 seconds of video: the board plays audio while frames go out.
  constexpr DWORD kBlockBytes = 2944;
  AddFrames(kFrames);
  for (size_t b = 0; b < kBlocks; ++b) blocks_.Add(RingTest::PcmBlock(kBlockBytes, b * kBlockBytes / 2));
  WAVEFORMATEX wfx = Pcm44kStereo();
  ASSERT_TRUE(audio_.IsAvailable());
  ASSERT_EQ(audio_.Open(&wfx, 0, 0, 0), 0);
  board_.Board().Output().Clear();
  const size_t playedBefore = board_.Board().Audio()->Played().size();

  // As the worker does: the rings are filled before the start, and whatever a full ring
  // refuses is offered again once slots come back.
  size_t frame = 0, block = 0;
  auto feed = [&] {
    while (frame < kFrames && DrawFrame(frame) == 0) ++frame;
    while (block < kBlocks && audio_.Write(blocks_.At(block), TRUE) == 0) ++block;
    return frame == kFrames && block == kBlocks;
  };
  ASSERT_FALSE(feed());
  ASSERT_EQ(video_.DrawStart(), 0);
  ASSERT_TRUE(WaitFor(feed));
  // The board holds the frame it shows until it stops; a stop only holds the play, and the
  // flush after it hands that frame back.
  ASSERT_TRUE(WaitFor([&] { return Shown().size() == kFrames && audio_.Ring().Queued() == 0; }));
  ASSERT_EQ(video_.DrawStop(), 0);
  EXPECT_EQ(video_.Ring().Queued(), 1);
  ASSERT_EQ(video_.DrawFlush(), 0);

  ExpectEverySlotBack();
  EXPECT_EQ(host_.Locks(), static_cast<int>(kFrames + kBlocks));
  EXPECT_EQ(host_.Signals(), static_cast<int>(kFrames + kBlocks));
  EXPECT_EQ(video_.Ring().DoneCount(), static_cast<LONG>(kFrames));
  EXPECT_EQ(audio_.Ring().DoneCount(), static_cast<LONG>(kBlocks));
  EXPECT_TRUE(AllSlotsFree(video_.Ring()));
  EXPECT_TRUE(AllSlotsFree(audio_.Ring()));

  const auto shown = Shown();
  ASSERT_EQ(shown.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const auto& f = frames_.Bytes(i);
    EXPECT_EQ(shown[i], SimBoard::JpegCoder::Decode(f.data(), f.size())->Samples) << i;
  }

  // The codec plays high byte first; all but what its ring still held at the stop was played.
  const std::vector<uint8_t> played = board_.Board().Audio()->Played();
  std::vector<BYTE> written;
  for (size_t b = 0; b < kBlocks; ++b) written.insert(written.end(), blocks_.Bytes(b).begin(), blocks_.Bytes(b).end());
  const size_t count = played.size() - playedBefore;
  ASSERT_LE(count, written.size());
  EXPECT_GE(count + SimBoard::AudioCodec::kRingSize, written.size());
  for (size_t i = 0; i + 1 < count; i += 2) {
    ASSERT_EQ(played[playedBefore + i], written[i + 1]) << i;
    ASSERT_EQ(played[playedBefore + i + 1], written[i]) << i;
  }

  CodecDrawCounts counts{{0, 0, CODECSTATE_DRWX, 30}, {}, 0, 0, 0, {}};
  ASSERT_EQ(video_.GetState(&counts, sizeof counts), 46);
  // A frame counts as drawn once the board is done with it; the last was still shown at the stop.
  EXPECT_EQ(counts.dwDrawn, kFrames - 1);
  EXPECT_GT(counts.dwLimit[0], 0u);
  EXPECT_EQ(counts.dwLimit[0], counts.dwLimit[2]);

  EXPECT_EQ(audio_.Close(), 0);
  EXPECT_EQ(video_.Close(), 0);
  EXPECT_FALSE(video_.IsOpen());
}

TEST_F(BoardOutputTest, TheTwentyFirstFrameIsRefusedAndCloseGivesEverySlotBack) {
  AddFrames(CBoardVideoOut::kSlotCount + 1);
  for (size_t i = 0; i < CBoardVideoOut::kSlotCount; ++i) ASSERT_EQ(DrawFrame(i), 0) << i;
  EXPECT_EQ(DrawFrame(CBoardVideoOut::kSlotCount), VIDEOOUT_FAILED);
  EXPECT_EQ(video_.Ring().Queued(), static_cast<LONG>(CBoardVideoOut::kSlotCount));
  EXPECT_EQ(video_.Ring().Next(), 0u);
  EXPECT_EQ(host_.Locks(), static_cast<int>(CBoardVideoOut::kSlotCount));

  // The slot describes the sample's bytes in the cache, file position and all.
  const BUFFERHDR* slot = video_.Ring().Slot(1);
  EXPECT_EQ(slot->pData, frames_.At(1)->pData);
  EXPECT_EQ(slot->dwLength, frames_.At(1)->dwLength);
  EXPECT_EQ(slot->llPosition, frames_.At(1)->llPosition);
  EXPECT_EQ(slot->hFile, frames_.At(1)->hFile);
  EXPECT_FALSE(slot->wFlags & BHDR_SLOTFREE);

  EXPECT_EQ(video_.Close(), 0);
  ExpectEverySlotBack();
  EXPECT_EQ(host_.Unlocks(), static_cast<int>(CBoardVideoOut::kSlotCount));
}

TEST_F(BoardOutputTest, ARefusedBufferFreesItsSlot) {
  WAVEFORMATEX wfx = Pcm44kStereo();
  ASSERT_EQ(audio_.Open(&wfx, 0, 0, 0), 0);
  AddFrames(1);
  BUFFERHDR empty = *frames_.At(0);
  empty.pData = nullptr;  // the library refuses a buffer without memory
  EXPECT_EQ(video_.Draw(0, &format_, &empty, 0, nullptr), VIDEOOUT_FAILED);
  EXPECT_EQ(audio_.Write(&empty, TRUE), AUDIOOUT_NOMEM);
  ExpectEverySlotBack();
  EXPECT_EQ(host_.Locks(), 2);
  EXPECT_TRUE(CSlotRing::IsFree(video_.Ring().Slot(0)));
  EXPECT_TRUE(CSlotRing::IsFree(audio_.Ring().Slot(0)));

  // The same slots take the next samples.
  EXPECT_EQ(DrawFrame(0), 0);
  EXPECT_EQ(video_.Ring().Next(), 1u);
  blocks_.Add(RingTest::PcmBlock(0x1000, 0));
  EXPECT_EQ(audio_.Write(blocks_.At(0), TRUE), 0);
  EXPECT_EQ(audio_.Ring().Next(), 1u);
  EXPECT_EQ(audio_.Write(nullptr, FALSE), 0) << "nothing held back to send";
}

TEST_F(BoardOutputTest, FlushAndCloseWhilePlayingReturnEverySlot) {
  WAVEFORMATEX wfx = Pcm44kStereo();
  ASSERT_EQ(audio_.Open(&wfx, 0, 0, 0), 0);
  AddFrames(CBoardVideoOut::kSlotCount);
  for (size_t b = 0; b < 10; ++b) blocks_.Add(RingTest::PcmBlock(0x4000, b * 0x2000));
  for (size_t i = 0; i < frames_.Size(); ++i) ASSERT_EQ(DrawFrame(i), 0);
  for (size_t b = 0; b < blocks_.Size(); ++b) ASSERT_EQ(audio_.Write(blocks_.At(b), TRUE), 0);
  ASSERT_EQ(video_.DrawStart(), 0);
  Sleep(static_cast<DWORD>(3 * kPeriod / 10000));
  ASSERT_GT(video_.Ring().Queued(), 0);
  EXPECT_EQ(video_.DrawFlush(), 0);
  EXPECT_EQ(audio_.Reset(), 0);
  ExpectEverySlotBack();
  EXPECT_EQ(audio_.Ring().DoneCount(), 0);

  // More audio than the board's chunks hold, so that blocks are still queued at the close.
  for (size_t b = blocks_.Size(); b < 40; ++b) blocks_.Add(RingTest::PcmBlock(0x4000, b * 0x2000));
  for (size_t i = 0; i < frames_.Size(); ++i) ASSERT_EQ(DrawFrame(i), 0);
  for (size_t b = 0; b < blocks_.Size(); ++b) ASSERT_EQ(audio_.Write(blocks_.At(b), TRUE), 0);
  ASSERT_EQ(audio_.Restart(), 0);
  Sleep(static_cast<DWORD>(3 * kPeriod / 10000));
  ASSERT_GT(video_.Ring().Queued(), 0);
  ASSERT_GT(audio_.Ring().Queued(), 0);
  EXPECT_EQ(audio_.Close(), 0);
  EXPECT_EQ(video_.Close(), 0);
  ExpectEverySlotBack();
}

TEST_F(BoardOutputTest, StateBlocksAnswerFromTheBoardsRecords) {
  // Blocks too short for a key are answered with their size, a read one zeroed.
  BYTE tiny[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(video_.GetState(tiny, sizeof tiny), 8);
  EXPECT_EQ(std::count(std::begin(tiny), std::end(tiny), 0), 8);
  EXPECT_EQ(video_.SetState(tiny, sizeof tiny), 8);

  CodecWindowState window{{0, 0, CODECSTATE_HWND, 4}, 0x1234};
  EXPECT_EQ(video_.SetState(&window, sizeof window), 20);
  window.hWnd = 0;
  EXPECT_EQ(video_.GetState(&window, sizeof window), 20);
  EXPECT_EQ(window.hWnd, 0x1234u);
  EXPECT_EQ(video_.GetState(&window, 16), 0) << "a block shorter than its key's";

  CodecCapsState caps{{0, 0, CODECSTATE_DCAP, 8}, 5, 0};
  EXPECT_EQ(video_.GetState(&caps, sizeof caps), 24);
  EXPECT_EQ(caps.dwCaps, 5u);

  CodecDrawCounts counts{{0, 0, CODECSTATE_DRWX, 30}, {0x30000, 0, 0}, 0, 0, 0, {}};
  EXPECT_EQ(video_.SetState(&counts, sizeof counts), 46);
  counts = {{0, 0, CODECSTATE_DRWX, 30}, {}, 0, 0, 0, {}};
  EXPECT_EQ(video_.GetState(&counts, sizeof counts), 46);
  EXPECT_EQ(counts.dwLimit[1], 0x30000u);

  CodecVideoControl control{{0, 0, CODECSTATE_VCTL, 20}, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(video_.GetState(&control, sizeof control), 36);
  EXPECT_EQ(control.wStandard, LUMO_STD_PAL);
  EXPECT_EQ(control.wWidth, 768);
  EXPECT_EQ(control.wHeight, 576);
  EXPECT_EQ(control.wMode, VCTL_MODE);
  control.wStandard = LUMO_STD_NTSC;
  EXPECT_EQ(video_.SetState(&control, sizeof control), 36);
  EXPECT_EQ(video_.GetState(&control, sizeof control), 36);
  EXPECT_EQ(control.wStandard, LUMO_STD_NTSC);
  EXPECT_EQ(control.wWidth, 640);
  control.wStandard = 40;  // the board refuses it: the set answers 0
  EXPECT_EQ(video_.SetState(&control, sizeof control), 0);

  CODECSTATE unknown{0, 0, MAKEFOURCC('X', 'X', 'X', 'X'), 0};
  EXPECT_EQ(video_.GetState(&unknown, sizeof unknown), 0);

  ICINFO info{};
  EXPECT_EQ(video_.GetInfo(&info, sizeof info), 0);
  EXPECT_EQ(info.dwFlags, VIDCF_DRAW);
  EXPECT_EQ(video_.DrawQuery(&format_), 0);
}

TEST(BoardOutputPlatform, TheBoardOutputsNeedTheNtFamily) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  RingTest::RecordingHost host;
  CBoardVideoOut video(&host);
  CBoardAudioOut audio(&host);
  UserVersion::SetVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_FALSE(video.IsAvailable());
  EXPECT_FALSE(audio.IsAvailable());
  UserVersion::ResetVersion();
  EXPECT_TRUE(video.IsAvailable());
  EXPECT_TRUE(audio.IsAvailable());
  EXPECT_EQ(video.Close(), VIDEOOUT_FAILED) << "not open";
  EXPECT_EQ(audio.Pause(), AUDIOOUT_NODEVICE);
}

}  // namespace
