// The DV twin drives the simulated DV output: frames go out in order at their times, still
// marks and audio with them, and every buffer comes back once, in order.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "BufferHdr.h"
#include "DvOutput.h"
#include "Kivdv.h"
#include "Kernel/MachineClock.h"
#include "User/WinBase.h"

namespace {

constexpr size_t kFrames = 8;
// In 100 ns units: 40 ms a frame, or 25 frames a second.
constexpr LONGLONG kDuration = 400000;

// Collects the buffers a stream hands back, in order. The object's address travels as the 32-bit
// user word, so it must stay in place while the stream can call back; the lock is there because
// calls may come from the session's thread.
struct Returns {
  std::mutex Lock;
  std::vector<BUFFERHDR*> Back;
  static int STDMETHODCALLTYPE Callback(void*, DWORD message, DWORD user, DWORD param1, DWORD) {
    auto* self = reinterpret_cast<Returns*>(static_cast<uintptr_t>(user));
    std::lock_guard<std::mutex> hold(self->Lock);
    if (message == KIV_MSG_DONE) self->Back.push_back(reinterpret_cast<BUFFERHDR*>(static_cast<uintptr_t>(param1)));
    return 0;
  }
  DWORD User() { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)); }
};

// A buffer whose bytes are `fill`, with a window that starts `offset` bytes in.
struct Sample {
  // Hdr.pData points into this vector's heap block. A move keeps that block, so a growing
  // std::vector<Sample> does no harm, but a copy would still point at the original's bytes.
  std::vector<BYTE> Bytes;
  BUFFERHDR Hdr{};
  Sample(BYTE fill, DWORD length, DWORD offset = 4) : Bytes(length + offset, fill) {
    Hdr.cbSize = BHDR_SIZE;
    Hdr.pData = Bytes.data();
    Hdr.cbBuffer = static_cast<DWORD>(Bytes.size());
    Hdr.dwOffset = offset;
    Hdr.dwLength = static_cast<LONG>(length);
  }
};

class Kivdv : public ::testing::Test {
 protected:
  // The simulated output is one shared instance, so presence and recorded frames are set afresh,
  // or one test would see what another left.
  void SetUp() override {
    Machine::ResetForTest();
    SimDv::DvOutput::Instance().SetPresent(true);
    SimDv::DvOutput::Instance().Clear();
  }
};

// Queues everything before Start, lets the session's thread play it out, then compares what the
// device received with what the callbacks returned. The Returns objects are declared first so that
// they outlive the driver and streams that call them.
TEST_F(Kivdv, FramesAudioAndTimesReachTheDeviceInOrderAndEveryBufferComesBackOnce) {
  Returns video, audio;
  CKIVDriverDV driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStreamDV vids, auds;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, Returns::Callback, video.User()), 0);
  ASSERT_EQ(auds.Open(&driver, KIV_STREAM_AUDS, nullptr, Returns::Callback, audio.User()), 0);
  auto base = KivRecord<KivFrameBase>(KIV_VHBS);
  base.qwFrameDuration = kDuration;
  ASSERT_EQ(driver.SetState(&base.head), 0);

  std::vector<Sample> frames, blocks;
  // Length and fill both differ per frame, 1000 bytes of 0x10 up to 1070 bytes of 0x17, so a
  // swapped or cut frame shows up.
  for (size_t i = 0; i < kFrames; ++i) frames.emplace_back(static_cast<BYTE>(0x10 + i), 1000 + 10 * i);
  for (size_t i = 0; i < 3; ++i) blocks.emplace_back(static_cast<BYTE>(0xA0 + i), 4 * 882);
  frames[3].Hdr.wFlags |= BHDR_STILLFRAME;
  // Header addresses are handed out only now that both vectors have stopped growing; a later
  // reallocation would move the headers.
  for (size_t i = 0; i < kFrames; ++i) {
    // Times start at 10 durations, not 0: 4000000 for the first frame and 6800000 for the last.
    const CRefTime at(static_cast<LONGLONG>(i + 10) * kDuration);
    ASSERT_EQ(vids.AddBuffer(&frames[i].Hdr, &at), 0);
  }
  for (Sample& b : blocks) ASSERT_EQ(auds.AddBuffer(&b.Hdr, nullptr), 0);

  ASSERT_EQ(driver.Start(), 0);
  // (8 + 2) * 400000 / 10000 = 400 ms, two durations more than the eight frames need.
  Sleep(static_cast<DWORD>((kFrames + 2) * kDuration / 10000));
  // One duration past the last frame: 17 * 400000 + 400000 = 7200000. The idle time after it must
  // not move the clock on.
  EXPECT_EQ(vids.GetTime(), static_cast<LONGLONG>(kFrames + 10) * kDuration);
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);

  const auto sent = SimDv::DvOutput::Instance().Frames();
  ASSERT_EQ(sent.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].Data, std::vector<BYTE>(1000 + 10 * i, static_cast<BYTE>(0x10 + i)));  // the window only
    EXPECT_EQ(sent[i].Time, static_cast<LONGLONG>(i + 10) * kDuration);
    EXPECT_EQ(sent[i].Still, i == 3);
  }
  const auto sound = SimDv::DvOutput::Instance().Audio();
  ASSERT_EQ(sound.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(sound[i].Data.front(), 0xA0 + i);

  std::vector<BUFFERHDR*> wantVideo, wantAudio;
  for (Sample& f : frames) wantVideo.push_back(&f.Hdr);
  for (Sample& b : blocks) wantAudio.push_back(&b.Hdr);
  EXPECT_EQ(video.Back, wantVideo);
  EXPECT_EQ(audio.Back, wantAudio);

  auto counts = KivRecord<KivFrameCounts>(KIV_FRMS);
  ASSERT_EQ(vids.GetState(&counts.head), 0);
  EXPECT_EQ(counts.dwDrawn, kFrames);
}

// The driver is never started here, so the frame queued first can come back only through Reset,
// and the still goes out without the session's thread running.
TEST_F(Kivdv, ResetHandsQueuedFramesBackUnsentAndDoOneSendsAStillAtOnce) {
  Returns video;
  CKIVDriverDV driver;
  ASSERT_EQ(driver.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  CKIVStreamDV vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, Returns::Callback, video.User()), 0);
  Sample queued(1, 100), still(2, 200);
  ASSERT_EQ(vids.AddBuffer(&queued.Hdr, nullptr), 0);
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_EQ(video.Back, std::vector<BUFFERHDR*>{&queued.Hdr});

  ASSERT_EQ(driver.DoOne(KIV_STREAM_VIDS, &still.Hdr, nullptr), 0);
  const auto sent = SimDv::DvOutput::Instance().Frames();
  // A count of one also proves that the frame returned by Reset never reached the device.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data.size(), 200u);
  // The header carries no BHDR_STILLFRAME, yet a frame sent by DoOne is expected to be marked
  // still.
  EXPECT_TRUE(sent[0].Still);

  Sample outside(3, 100);
  // The memory holds 104 bytes, and a window of 104 starting at offset 4 would end at 108.
  outside.Hdr.dwLength = static_cast<LONG>(outside.Hdr.cbBuffer);  // runs past its memory
  EXPECT_LT(driver.DoOne(KIV_STREAM_VIDS, &outside.Hdr, nullptr), 0);
}

// A device held by another driver and a missing one give the same error. The first driver is
// closed before the device is removed, so the second failure can come only from its absence.
TEST_F(Kivdv, AnAbsentOrBusyDeviceCannotBeOpened) {
  CKIVDriverDV first, second;
  ASSERT_EQ(first.Open(KIV_WORK_PLAY, nullptr, 0), 0);
  EXPECT_EQ(second.Open(KIV_WORK_PLAY, nullptr, 0), KIV_ERR_DEVICE);
  ASSERT_EQ(first.Close(), 0);
  SimDv::DvOutput::Instance().SetPresent(false);
  EXPECT_EQ(second.Open(KIV_WORK_PLAY, nullptr, 0), KIV_ERR_DEVICE);
  EXPECT_EQ(second.m_hDriver, 0u);
}

}  // namespace
