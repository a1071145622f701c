// The DV outputs driven as the channels drive them: frames with their times and still marks and
// PCM blocks reach the DV device through the DV library, and every slot comes back.
#include <gtest/gtest.h>

#include "DvAudioOut.h"
#include "DvOutput.h"
#include "DvVideoOut.h"
#include "Kernel/MachineClock.h"
#include "RingHost.h"
#include "WriterTestSupport.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"

namespace {

using RingTest::Samples;

// In 100 ns units, so 40 ms, matching the rate of 25 over 1 given to DrawBegin.
constexpr LONGLONG kPeriod = 400000;
constexpr DWORD kDvsd = MAKEFOURCC('d', 'v', 's', 'd');
constexpr DWORD kVidc = MAKEFOURCC('v', 'i', 'd', 'c');

class DvOutputTest : public ::testing::Test {
 protected:
  // The device is made present before availability is asked and emptied of what an earlier test
  // sent. Every test therefore starts with a video output that is open and has begun drawing but
  // is not yet started.
  void SetUp() override {
    Machine::ResetForTest();
    SimDv::DvOutput::Instance().SetPresent(true);
    SimDv::DvOutput::Instance().Clear();
    format_.biSize = sizeof format_;
    format_.biWidth = 720;
    format_.biHeight = 576;
    format_.biCompression = kDvsd;
    ASSERT_TRUE(video_.IsAvailable());
    ASSERT_EQ(video_.Open(kVidc, kDvsd, ICMODE_DRAW, &format_), 0);
    ASSERT_EQ(video_.DrawBegin(0, nullptr, nullptr, nullptr, 0, 0, 720, 576, &format_, 0, 0, 720, 576, 25, 1), 0);
  }
  // Frame i is due at i periods, so frame 3 gets 1200000; the sample must have been added to
  // frames_ before.
  long DrawFrame(size_t i) {
    CRefTime at(static_cast<LONGLONG>(i) * kPeriod);
    return video_.Draw(0, &format_, frames_.At(i), static_cast<LONG>(i), &at);
  }

  // Declared before the two outputs because they keep its address and are destroyed first.
  RingTest::RecordingHost host_;
  CDvVideoOut video_{&host_};
  CDvAudioOut audio_{&host_};
  BITMAPINFOHEADER format_{};
  Samples frames_, blocks_;
};

TEST_F(DvOutputTest, FramesStillsAndAudioReachTheDeviceAndEverySlotComesBack) {
  constexpr size_t kFrames = 8, kStill = 3;
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
  ASSERT_TRUE(audio_.IsAvailable());
  ASSERT_EQ(audio_.Open(&wfx, 0, 0, 0), 0);
  for (size_t i = 0; i < kFrames; ++i) frames_.Add(WriterTest::MakeJpegFrame(static_cast<int>(i)));
  // At 48000 * 4 = 192000 bytes a second, 4 * 1920 = 7680 bytes are 40 ms of sound, as long as one
  // video frame.
  for (size_t b = 0; b < 4; ++b) blocks_.Add(RingTest::PcmBlock(4 * 1920, b * 3840));
  // Set before drawing, since the mark has to travel with the sample into its slot.
  frames_.At(kStill)->wFlags |= BHDR_STILLFRAME;
  for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(DrawFrame(i), 0) << i;
  for (size_t b = 0; b < blocks_.Size(); ++b) ASSERT_EQ(audio_.Write(blocks_.At(b), TRUE), 0) << b;
  // The mark stays in the slot while the library holds it.
  EXPECT_TRUE(video_.Ring().Slot(kStill)->wFlags & BHDR_STILLFRAME);
  EXPECT_FALSE(video_.Ring().Slot(kStill - 1)->wFlags & BHDR_STILLFRAME);

  ASSERT_EQ(video_.DrawStart(), 0);
  // Eight frames need about 320 ms; the limit of 5 s only keeps a stuck ring from hanging the
  // test.
  for (DWORD waited = 0; video_.Ring().Queued() > 0 && waited < 5000; waited += 10) Sleep(10);
  ASSERT_EQ(video_.DrawStop(), 0);
  CRefTime now;
  EXPECT_EQ(video_.DrawGetTime(&now, 40000), 0);
  // The time is the end of the last frame, 8 * 400000 = 3200000, and not its start at 2800000.
  EXPECT_EQ(now, static_cast<LONGLONG>(kFrames) * kPeriod);

  const auto sent = SimDv::DvOutput::Instance().Frames();
  ASSERT_EQ(sent.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].Data, frames_.Bytes(i));
    EXPECT_EQ(sent[i].Time, static_cast<LONGLONG>(i) * kPeriod);
    EXPECT_EQ(sent[i].Still, i == kStill);
  }
  const auto sound = SimDv::DvOutput::Instance().Audio();
  ASSERT_EQ(sound.size(), blocks_.Size());
  for (size_t b = 0; b < sound.size(); ++b) EXPECT_EQ(sound[b].Data, blocks_.Bytes(b)) << b;

  EXPECT_EQ(video_.Ring().Queued(), 0);
  EXPECT_EQ(audio_.Ring().Queued(), 0);
  // The mark must go when the slot is returned, or the next frame placed there would be sent as a
  // still.
  EXPECT_FALSE(video_.Ring().Slot(kStill)->wFlags & BHDR_STILLFRAME);
  // Eight frames and four blocks make 12 locks, one for each sample, and none may still be held.
  EXPECT_EQ(host_.Locks(), static_cast<int>(kFrames + blocks_.Size()));
  EXPECT_EQ(host_.Locked(), 0u);
  EXPECT_FALSE(host_.Mismatched());

  CodecDrawCounts counts{{0, 0, CODECSTATE_DRWX, 30}, {}, 0, 0, 0, {}};
  EXPECT_EQ(video_.GetState(&counts, 60), 60) << "the DV output answers with the caller's size";
  EXPECT_EQ(counts.dwDrawn, kFrames);
  // Unlike GetState, SetState returns 46 and not the size it was given.
  EXPECT_EQ(video_.SetState(&counts, sizeof counts), 46);
  EXPECT_EQ(audio_.Close(), 0);
  EXPECT_EQ(video_.Close(), 0);
}

TEST_F(DvOutputTest, SamplesWithoutDataAndRefusedBuffersLeaveNoSlotTaken) {
  ASSERT_EQ(audio_.Open(nullptr, 0, 0, 0), 0);
  frames_.Add(WriterTest::MakeJpegFrame(0, 64, 64));
  // Copied from a real sample so that the zero length is the only reason for refusal; the original
  // stays usable for the second half.
  BUFFERHDR empty = *frames_.At(0);
  empty.dwLength = 0;
  EXPECT_EQ(video_.Draw(0, &format_, &empty, 0, nullptr), VIDEOOUT_FAILED);
  EXPECT_EQ(audio_.Write(&empty, TRUE), AUDIOOUT_NODATA);
  EXPECT_EQ(host_.Locks(), 0) << "refused before a slot is filled";

  // Once the driver object is gone the library refuses every buffer: each slot comes back.
  host_.m_DriverDV.Close();
  EXPECT_EQ(video_.Draw(0, &format_, frames_.At(0), 0, nullptr), VIDEOOUT_FAILED);
  EXPECT_EQ(audio_.Write(frames_.At(0), TRUE), AUDIOOUT_NOMEM);
  // Each output locked its sample before the library refused it, so both locks have to be undone
  // on the failure path.
  EXPECT_EQ(host_.Locks(), 2);
  EXPECT_EQ(host_.Locked(), 0u);
  EXPECT_EQ(video_.Ring().Queued(), 0);
  // A refused frame does not advance the ring, so the next one uses slot 0 again.
  EXPECT_EQ(video_.Ring().Next(), 0u);
  EXPECT_TRUE(CSlotRing::IsFree(video_.Ring().Slot(0)));
  EXPECT_TRUE(CSlotRing::IsFree(audio_.Ring().Slot(0)));
}

TEST_F(DvOutputTest, CloseWithFramesQueuedReturnsThemAll) {
  // One frame for each slot, which leaves the ring full before the device starts.
  for (size_t i = 0; i < CDvVideoOut::kSlotCount; ++i) frames_.Add(WriterTest::MakeJpegFrame(static_cast<int>(i), 64, 64));
  for (size_t i = 0; i < frames_.Size(); ++i) ASSERT_EQ(DrawFrame(i), 0) << i;
  ASSERT_EQ(video_.DrawStart(), 0);
  Sleep(static_cast<DWORD>(3 * kPeriod / 10000));
  // After 3 * 400000 / 10000 = 120 ms some frames are out and others still wait; without the
  // latter Close would have nothing to return.
  ASSERT_GT(video_.Ring().Queued(), 0);
  EXPECT_EQ(video_.Close(), 0);
  EXPECT_EQ(host_.Locks(), static_cast<int>(CDvVideoOut::kSlotCount));
  EXPECT_EQ(host_.Locked(), 0u);
  EXPECT_FALSE(host_.Mismatched());
}

TEST_F(DvOutputTest, TheCallbackAnswersOnlyItsOwnSlots) {
  // The callback's words are 32 bits wide, so addresses are narrowed to DWORD before they are
  // passed.
  const DWORD self = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&video_));
  BUFFERHDR foreign{};
  const DWORD foreignWord = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&foreign));
  EXPECT_EQ(SlotDoneCallback<CDvVideoOut>(nullptr, KIV_MSG_DONE, 0, foreignWord, 0), 1) << "no output";
  EXPECT_EQ(SlotDoneCallback<CDvVideoOut>(nullptr, KIV_MSG_STOPPED, self, 0, 0), 0);
  EXPECT_EQ(SlotDoneCallback<CDvVideoOut>(nullptr, KIV_MSG_DONE, self, foreignWord, 0), 1) << "not a slot";
  EXPECT_EQ(video_.Ring().Queued(), 0);
  // A header from outside the ring must be turned away before any count or lock changes; unlocking
  // it would release a sample the output never locked.
  EXPECT_EQ(host_.Unlocks(), 0);
}

TEST_F(DvOutputTest, TheDvOutputsServeEveryPlatformButNeedTheDevice) {
  UserVersion::SetVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_TRUE(audio_.IsAvailable());
  UserVersion::ResetVersion();
  // Closed while the driver object still exists, as SetUp left this output open.
  EXPECT_EQ(video_.Close(), 0);
  host_.m_DriverDV.Close();
  // SetUp makes the device present again, so this does not carry over into the next test.
  SimDv::DvOutput::Instance().SetPresent(false);
  EXPECT_FALSE(video_.IsAvailable());
  EXPECT_FALSE(audio_.IsAvailable());
}

}  // namespace
