// Playback's pacing, its audio chunks and render requests on a bare ring of buffers: the bridge
// is played by the test, which finishes slots by setting their STAT_COM bit 0.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BoardExtension.h"
#include "CodeTable.h"
#include "DpcPlay.h"
#include "ModeRender.h"
#include "Sync.h"

namespace {

constexpr ULONG kNone = DPCPLAY_NO_BUFFER;
constexpr ULONG kBase = 1000;

class PlayRing {
 public:
  explicit PlayRing(ULONG count = 8) : b_(std::make_unique<BoardExtension>()), table_(std::make_unique<LumoCodeTable>()) {
    b_->CodeTable = table_.get();
    b_->VideoHeaders = headers_;
    b_->VideoDma.Count = count;
    b_->StreamStatus = &status_;
    for (ULONG i = 0; i < CODE_TABLE_MAX_BUFFERS; ++i) table_->FragmentAddress[i] = 0x10000 + i * 8;
    for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
      table_->SlotBuffer[s] = kNone;
      table_->StatCom[s] = STAT_COM_UNUSED;
    }
    b_->SyncSlot = SYNC_NO_SLOT;
    b_->RepeatBuffer = kNone;
    b_->StampBase = b_->LastPlayedStamp = kBase;
    b_->CurrentAudioChunk = kNone;
  }

  BoardExtension* B() { return b_.get(); }
  LumoCodeTable& Table() { return *table_; }
  LumoBufferHeader& H(ULONG i) { return headers_[i]; }
  void Fill(ULONG i, ULONG stamp) { headers_[i] = LumoBufferHeader{LUMO_BUFFER_FILLED, 100, stamp, 0}; }

  // The buffer PutBuffer hands out at the play position, checked against its STAT_COM value.
  ULONG Put(ULONG position, ULONG lookAhead) {
    b_->CurrentStamp = position;
    ULONG buffer = 12345;
    const ULONG entry = PutBuffer(b_.get(), &buffer, lookAhead);
    if (buffer == kNone) {
      EXPECT_EQ(entry, DPCPLAY_NOTHING);
    } else {
      EXPECT_EQ(entry, table_->FragmentAddress[buffer]);
    }
    return buffer;
  }

  // The DPC at a frame counter value, as the interrupt routine leaves it.
  void Dpc(DWORD counter) {
    status_.FrameCounter = counter;
    DpcPlayContinous(b_.get());
  }

 private:
  std::unique_ptr<BoardExtension> b_;
  std::unique_ptr<LumoCodeTable> table_;
  LumoStreamStatus status_{};
  LumoBufferHeader headers_[CODE_TABLE_MAX_BUFFERS]{};
};

// One buffer judged at a play position with a look-ahead; what became of it.
struct Judgement {
  const char* what;
  ULONG stamp;
  ULONG lastPlayed;
  ULONG position;
  ULONG lookAhead;
  bool aware;
  bool shown;
  bool givenBack;
  ULONG dropped;
};

class PutBufferJudges : public ::testing::TestWithParam<Judgement> {};

TEST_P(PutBufferJudges, ShowsHoldsOrDropsByPosition) {
  const Judgement& j = GetParam();
  PlayRing r;
  r.B()->SettingsAware = j.aware;
  r.B()->LastPlayedStamp = j.lastPlayed;
  r.Fill(0, j.stamp);
  const ULONG got = r.Put(j.position, j.lookAhead);
  EXPECT_EQ(got, j.shown ? 0u : kNone);
  EXPECT_EQ(r.H(0).State, j.givenBack ? LUMO_BUFFER_FREE : LUMO_BUFFER_FILLED);
  EXPECT_EQ(r.B()->DroppedFrames, j.dropped);
  EXPECT_EQ(r.Table().HardwareOwned[0], j.shown ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutBufferJudges,
    ::testing::Values(Judgement{"due", kBase + 5, kBase + 4, 5, 0, false, true, false, 0},
                      Judgement{"within the look-ahead", kBase + 7, kBase + 4, 5, 2, false, true, false, 0},
                      Judgement{"early, held", kBase + 9, kBase + 4, 5, 2, false, false, false, 0},
                      Judgement{"early but the next stamp", kBase + 9, kBase + 8, 5, 2, false, true, false, 0},
                      Judgement{"late, dropped and counted", kBase + 2, kBase + 1, 5, 1, false, false, true, 1},
                      Judgement{"late, shown to an aware client", kBase + 2, kBase + 1, 5, 1, true, true, false, 0},
                      Judgement{"the stamp just shown", kBase + 5, kBase + 5, 5, 0, false, false, true, 0},
                      Judgement{"stamp 0 at the play position", 0, kBase + 5, 5, 0, false, true, false, 0}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(PutBuffer, AnEarlyBufferKeepsTheLastPictureAndIsShownOnceItsStampIsNext) {
  PlayRing r;
  r.Fill(0, kBase + 1);
  r.Fill(1, kBase + 4);
  ASSERT_EQ(r.Put(1, 0), 0u);
  EXPECT_EQ(r.Put(1, 1), kNone);  // held: position 4 is beyond 1 + 1
  EXPECT_EQ(r.B()->LastPlayedStamp, kBase + 2);
  EXPECT_EQ(r.Put(1, 1), kNone);
  EXPECT_EQ(r.Put(1, 1), 1u);  // its stamp is now the one after the last shown
  EXPECT_EQ(r.B()->LastPlayedStamp, kBase + 4);
  EXPECT_EQ(r.B()->LastPlayedBuffer, 1u);
}

TEST(PutBuffer, LateBuffersAreDroppedUntilOneIsInTime) {
  PlayRing r;
  for (ULONG i = 0; i < 4; ++i) r.Fill(i, kBase + i);
  EXPECT_EQ(r.Put(3, 0), 3u);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(r.H(i).State, LUMO_BUFFER_FREE) << i;
  EXPECT_EQ(r.B()->DroppedFrames, 3u);
  EXPECT_EQ(r.B()->LastPlayedStamp, kBase + 3);
}

TEST(PutBuffer, TwoBuffersWithOneStampShowTheFirstAndGiveTheSecondBackUnshown) {
  PlayRing r;
  r.Fill(0, kBase + 2);
  r.Fill(1, kBase + 2);
  r.Fill(2, kBase + 3);
  EXPECT_EQ(r.Put(2, 0), 0u);
  EXPECT_EQ(r.Put(2, 1), 2u);
  EXPECT_EQ(r.H(1).State, LUMO_BUFFER_FREE);
  EXPECT_EQ(r.Table().HardwareOwned[1], 0u);
  EXPECT_EQ(r.B()->DroppedFrames, 0u);
}

TEST(PutBuffer, OneFieldPerBufferHandsEachBufferOutTwice) {
  PlayRing r;
  r.B()->RepeatEachBuffer = 1;
  r.Fill(0, kBase);
  r.Fill(1, kBase + 1);
  EXPECT_EQ(r.Put(0, 0), 0u);
  EXPECT_EQ(r.Put(0, 1), 0u);
  EXPECT_EQ(r.Table().HardwareOwned[0], 2u);
  EXPECT_EQ(r.Put(1, 1), 1u);
  EXPECT_EQ(r.Put(1, 2), 1u);
  EXPECT_EQ(r.Table().HardwareOwned[1], 2u);
  // Nothing more is filled: the last picture is not repeated beyond its two slots.
  EXPECT_EQ(r.Put(2, 1), kNone);
}

TEST(PutBuffer, NothingWhenTheNextTwoBuffersAreEmptyOrHeld) {
  PlayRing r;
  r.B()->LastPlayedStamp = kBase - 1;
  r.Fill(2, kBase);
  EXPECT_EQ(r.Put(0, 0), kNone);  // NextBuffer 0 and 1 empty; 2 is not looked at
  r.B()->NextBuffer = 1;
  EXPECT_EQ(r.Put(0, 0), 2u);
  EXPECT_EQ(r.Put(0, 0), kNone);  // 2 is held now, 3 empty
}

// The bridge shows slot 0; one DPC per frame as the test finishes slots in turn.
TEST(DpcPlayContinous, RetiresTheShownBufferAndFillsTheFreedSlotsWithDueBuffers) {
  PlayRing r;
  r.B()->FieldPair = 1;
  for (ULONG i = 0; i < 6; ++i) r.Fill(i, kBase + i);
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    ULONG buffer = kNone;
    r.B()->CurrentStamp = 0;
    r.B()->SyncSlot = 0;
    r.Table().StatCom[s] = PutBuffer(r.B(), &buffer, s);
    r.Table().SlotBuffer[s] = buffer;
  }
  r.B()->SyncSlot = SYNC_NO_SLOT;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) ASSERT_EQ(r.Table().SlotBuffer[s], s);

  r.Table().StatCom[0] |= STAT_COM_DRIVER_OWNED;  // the bridge moved on to slot 1
  r.Dpc(1);
  EXPECT_EQ(r.H(0).State, LUMO_BUFFER_FREE);
  EXPECT_EQ(r.Table().HardwareOwned[0], 0u);
  EXPECT_EQ(r.B()->CurrentSlot, 1u);
  EXPECT_EQ(r.Table().SlotBuffer[0], kNone);

  r.Table().StatCom[1] |= STAT_COM_DRIVER_OWNED;
  r.Dpc(2);
  // Slot 0, two on from the shown slot 2, gets buffer 4 (position 4 = 2 + 2 is due).
  EXPECT_EQ(r.Table().SlotBuffer[0], 4u);
  EXPECT_EQ(r.Table().StatCom[0], r.Table().FragmentAddress[4]);
  EXPECT_EQ(r.H(1).State, LUMO_BUFFER_FREE);
  EXPECT_EQ(r.B()->CurrentSlot, 2u);
  EXPECT_EQ(r.B()->CurrentStamp, 2u);
}

TEST(DpcPlayContinous, HeldCountingRetiresButHandsNothingOut) {
  PlayRing r;
  r.B()->FieldPair = 1;
  r.Fill(0, kBase);
  r.Fill(1, kBase + 1);
  r.Table().SlotBuffer[0] = 0;
  r.Table().HardwareOwned[0] = 1;
  r.Table().StatCom[0] = 0x00000003;  // finished
  r.B()->CountingHeldAtIsr = 1;
  r.Dpc(1);
  EXPECT_EQ(r.H(0).State, LUMO_BUFFER_FREE);
  EXPECT_EQ(r.H(1).State, LUMO_BUFFER_FILLED);
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) EXPECT_EQ(r.Table().SlotBuffer[s], kNone) << s;
}

TEST(PutAudioBuffer, TakesFilledChunksInRingOrderAndNeverReadsPastAChunk) {
  PlayRing r;
  std::vector<uint8_t> area(4 * 0x1000);
  LumoBufferHeader chunks[4]{};
  r.B()->AudioHeaders = chunks;
  r.B()->AudioDma.Count = 4;
  r.B()->AudioDma.BufferSize = 0x1000;
  r.B()->AudioDma.KernelAddress = area.data();

  EXPECT_EQ(PutAudioBuffer(r.B()), nullptr);
  EXPECT_EQ(r.B()->AudioChunkFill, 0u);
  chunks[1] = LumoBufferHeader{LUMO_BUFFER_FILLED, 0x800, 0, 0};
  chunks[2] = LumoBufferHeader{LUMO_BUFFER_FILLED, 0x7FFFFFFF, 0, 0};  // a length that lies
  EXPECT_EQ(PutAudioBuffer(r.B()), area.data() + 0x1000);
  EXPECT_EQ(r.B()->CurrentAudioChunk, 1u);
  EXPECT_EQ(r.B()->AudioChunkLength, 0x800u);
  EXPECT_EQ(PutAudioBuffer(r.B()), area.data() + 0x2000);
  EXPECT_EQ(r.B()->AudioChunkLength, 0x1000u);
  EXPECT_EQ(r.B()->AudioChunkFill, 0x1000u);
  // The current chunk is not taken again.
  EXPECT_EQ(PutAudioBuffer(r.B()), nullptr);
}

// Render requests look at all buffers but one from NextBuffer: with eight, buffers 0-6.
TEST(ModePlayRenderFrame, TheNextFrameIsSearchedOverAllButOneBuffer) {
  PlayRing r;
  r.Fill(0, kBase);
  r.Table().SlotBuffer[0] = 0;
  r.Table().HardwareOwned[0] = 1;
  r.Table().StatCom[0] = r.Table().FragmentAddress[0];  // the bridge shows buffer 0
  ULONG_PTR information = 1;
  r.Fill(7, kBase + 7);
  EXPECT_EQ(ModePlayRenderFrame(r.B(), nullptr, nullptr, &information), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(information, 0u);
  EXPECT_EQ(r.Table().StatCom[1], STAT_COM_UNUSED);  // nothing changed
  r.Fill(6, kBase + 6);
  EXPECT_EQ(ModePlayRenderFrame(r.B(), nullptr, nullptr, &information), STATUS_SUCCESS);
  EXPECT_EQ(r.Table().SlotBuffer[1], 6u);
  EXPECT_EQ(r.Table().StatCom[1], r.Table().FragmentAddress[6]);
  EXPECT_EQ(r.B()->CurrentSlot, 1u);
  EXPECT_EQ(r.B()->NextBuffer, 6u);
  EXPECT_EQ(r.B()->StampBase, kBase + 6);
  // The bridge has not moved on from slot 0, so it keeps buffer 0.
  EXPECT_EQ(r.H(0).State, LUMO_BUFFER_FILLED);
}

TEST(ModePlayRenderFrame, ABridgeThatStillOwnsTheNextSlotRefusesAndThreeOwnedSlotsAreBusy) {
  PlayRing r;
  for (ULONG i = 0; i < 4; ++i) r.Fill(i, kBase + i);
  ULONG_PTR information = 0;
  r.Table().StatCom[1] = r.Table().FragmentAddress[1];  // the slot after the current one
  EXPECT_EQ(ModePlayRenderFrame(r.B(), nullptr, nullptr, &information), STATUS_UNSUCCESSFUL);
  r.Table().StatCom[1] = STAT_COM_UNUSED;
  r.Table().StatCom[0] = r.Table().StatCom[2] = r.Table().StatCom[3] = r.Table().FragmentAddress[3];
  EXPECT_EQ(ModePlayRenderFrame(r.B(), nullptr, nullptr, &information), STATUS_DEVICE_BUSY);
}

}  // namespace
