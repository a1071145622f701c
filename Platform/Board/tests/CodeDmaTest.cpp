// The code DMA engine against a STAT_COM table and buffers in contiguous memory, with the
// ZR36050 loaded over the guest bus as the driver would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "Board/CodeDma.h"
#include "Board/LumoBoard.h"
#include "Board/VpxChip.h"
#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "BusMaster.h"
#include "CodeTableTest.h"
#include "CodecImage.h"
#include "Kernel/Mm.h"
#include "Testing/JpegCheck.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;

constexpr VpxWindow kWindow525{0x13, 0xF9, 0xF9, 0, 0x280, 0x280};  // the VPX3220's for 525 lines

class CodeDmaTest : public SimBoardTest::CodeTableTest {
 protected:
  void SetUp() override {
    Prepare(BoardPreset::TarnPlus);
    codec_ = board_->C050();
    SimBoardTest::BusMaster bus(board_->Pci());
    // What the driver's capture set-up leaves: codec lines as outputs, out of reset, clock
    // running and awake; the loaded codec in compression, started; the strip window set.
    board_->Pci().Write32(Bridge::kGpioControl, 0x01000000);
    bus.ModifyGPIO(1u << Zr36050::kSleepLine, 1u << Zr36050::kResetLine | 1u << Zr36050::kClockLine);
    auto image = SimBoardTest::BuildImage(SimBoardTest::ImageLayout{});
    image[CodecIndex::kMode] = kModeCompress;
    image[CodecIndex::kGo] = 1;
    for (uint16_t i = 0; i < kCodecMemorySize; ++i)
      if (image[i] && i != Zr36050::kStatus) {
        ASSERT_EQ(bus.WriteGuest(1, 0, static_cast<uint8_t>(i >> 2)) | bus.WriteGuest(0, i & 3, image[i]), 0);
      }
    board_->DecoderAs<VpxChip>()->SetWindow(kWindow525);  // as the decoder latched it
    const uint8_t strip[][2] = {{4, 0x80}, {5, 0x02}, {8, 0xF0}, {9, 0}};  // 640 x 240
    ASSERT_EQ(bus.WriteGuest(Zr36016::kDevice, Zr36016::kModeReg, 0xD1), 0);
    for (const auto& r : strip)
      ASSERT_EQ(bus.WriteGuest(Zr36016::kDevice, Zr36016::kIndexReg, r[0]) |
                    bus.WriteGuest(Zr36016::kDevice, Zr36016::kDataReg, r[1]),
                0);
    dma_ = &board_->Dma();
  }

  Zr36050* codec_ = nullptr;
  CodeDma* dma_ = nullptr;
};

TEST_F(CodeDmaTest, IdleProcessTransfersNothingAndRaisesNothing) {
  Hand(0);
  EXPECT_EQ(Fields(4), 0);
  EXPECT_EQ(dma_->Transfers(), 0u);
  EXPECT_EQ(mem_->StatCom[0], Phys(mem_->Fragment[0]));
}

TEST_F(CodeDmaTest, EachFieldGoesIntoTheNextHandedSlotWithItsReport) {
  for (int s = 0; s < 4; ++s) Hand(s);
  Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer);
  EXPECT_EQ(Fields(3), 3);
  EXPECT_EQ(dma_->Transfers(), 3u);
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const uint32_t report = mem_->StatCom[s];
    ASSERT_EQ(report & 1, 1u);
    EXPECT_EQ(report >> 24, static_cast<uint32_t>(s));
    uint32_t length = (report >> 1) & 0x3FFFFF;
    ASSERT_GT(length, 100u);
    EXPECT_TRUE(LumoTest::IsCompleteJpegField(mem_->Buffer[s], length));
  }
  EXPECT_EQ(mem_->StatCom[3], Phys(mem_->Fragment[3]));  // still the bridge's
  EXPECT_EQ(dma_->Slot(), 3);
}

TEST_F(CodeDmaTest, ASlotWithoutBufferLosesFramesAndTheCountShowsTheGap) {
  Hand(0);
  Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer);
  Fields(1);
  EXPECT_EQ(Fields(3), 3);  // slot 1 has no buffer: three frames lost, interrupts go on
  EXPECT_EQ(dma_->Lost(), 3u);
  Hand(1);
  Fields(1);
  EXPECT_EQ(mem_->StatCom[1] >> 24, 4u);
}

TEST_F(CodeDmaTest, BothFieldsInOneBufferFinishEverySecondField) {
  Hand(0);
  Hand(1);
  Run(CodeDma::kGoEnable);
  EXPECT_EQ(Fields(4), 4);
  EXPECT_EQ(dma_->Transfers(), 2u);
}

TEST_F(CodeDmaTest, AShortBufferCutsTheField) {
  mem_->Fragment[0][1] = 64 | 1;
  Hand(0);
  Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer);
  Fields(1);
  EXPECT_EQ((mem_->StatCom[0] >> 1) & 0x3FFFFF, 64u);
}

// The memory codec takes its pictures from memory: a handed slot keeps its buffer whatever the
// input shows, while the field interrupt goes on. (Playback is the play engine's, whose tests
// show the handed code on the output.)
TEST_F(CodeDmaTest, OnlyTheCaptureDirectionCodesTheInput) {
  for (uint32_t direction : {CodeDma::kCodeToMemory, 0u}) {
    SCOPED_TRACE(direction);
    Hand(0);
    Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer, direction);
    EXPECT_EQ(Fields(2), 2);
    EXPECT_EQ(dma_->Transfers(), 0u);
    EXPECT_EQ(mem_->StatCom[0], Phys(mem_->Fragment[0]));
    EXPECT_EQ(mem_->Buffer[0][0], 0);
  }
}

// Each step of the set-up undone in turn: the engine codes nothing into the handed slot, and
// the first field it cannot code is a verifier failure naming what is missing.
TEST_F(CodeDmaTest, AFieldIsCodedOnlyAfterEveryStepTheChipsNeed) {
  using Undo = std::function<void(SimBoardTest::BusMaster&, VpxChip&)>;
  const struct {
    const char* missing;
    Undo undo;
  } cases[] = {
      {"codec clock not running", [](auto& bus, auto&) { bus.ModifyGPIO(1u << Zr36050::kClockLine, 0); }},
      {"codec asleep", [](auto& bus, auto&) { bus.ModifyGPIO(0, 1u << Zr36050::kSleepLine); }},
      {"mode register not set for compression",
       [](auto& bus, auto&) { bus.WriteGuest(1, 0, 0), bus.WriteGuest(0, CodecIndex::kMode, 0x10); }},
      {"coding window not programmed",
       [](auto& bus, auto&) { bus.WriteGuest(Zr36016::kDevice, Zr36016::kModeReg, 0x51); }},
      {"coding window 640 x 240 does not fit the decoder's 640 x 120",
       [](auto&, auto& decoder) {
         VpxWindow window = kWindow525;
         window.LinesOut = 120;
         decoder.SetWindow(window);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    TearDown();
    SetUp();
    SimBoardTest::BusMaster bus(board_->Pci());
    c.undo(bus, *board_->DecoderAs<VpxChip>());
    Hand(0);
    Verifier::Capture seen;
    Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer);
    EXPECT_EQ(Fields(3), 3);
    EXPECT_EQ(dma_->Transfers(), 0u);
    EXPECT_EQ(mem_->StatCom[0], Phys(mem_->Fragment[0]));
    EXPECT_EQ(dma_->CodingFailures(), 3u);
    EXPECT_EQ(dma_->LastCodingFailure(), c.missing);
    EXPECT_EQ(seen.Count(), 1u);  // once a run
    EXPECT_TRUE(seen.Saw(c.missing));
  }
}

TEST_F(CodeDmaTest, AStalledEngineStillRaisesTheFieldInterrupt) {
  Hand(0);
  dma_->SetTransferStalled(true);
  Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer);
  EXPECT_EQ(Fields(3), 3);
  EXPECT_EQ(dma_->Transfers(), 0u);
  EXPECT_EQ(mem_->StatCom[0], Phys(mem_->Fragment[0]));
}

}  // namespace
