// The play engine against a STAT_COM table and buffers in contiguous memory: the test plays
// the driver, handing slots and reading the video output field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Board/CodePlay.h"
#include "Board/LumoBoard.h"
#include "Board/TestPattern.h"
#include "Board/Zr36060.h"
#include "BusMaster.h"
#include "CodecImage.h"
#include "CodeTableTest.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;

constexpr uint32_t kPlay = CodeDma::kLiveVideo;  // the direction: live video, not coded to memory

class CodePlayTest : public SimBoardTest::CodeTableTest {
 protected:
  // The ZR36060 as the driver's play set-up leaves it: lines as outputs, out of reset and
  // awake, the tables loaded, the mode register left for expansion.
  void SetUp() override {
    Prepare(BoardPreset::TarnPlusRimble);
    SimBoardTest::BusMaster bus(board_->Pci());
    board_->Pci().Write32(Bridge::kGpioControl, 0x01000000);
    bus.ModifyGPIO(0, 1u << Zr36060::kResetLine | 1u << Zr36060::kSleepLine);
    board_->C060()->SetLoadReads(0);
    ASSERT_EQ(bus.WriteGuest(0, Zr36060::kIndexHighReg, 0) | bus.WriteGuest(0, Zr36060::kIndexLowReg, Zr36060::kLoad) |
                  bus.WriteGuest(0, Zr36060::kDataReg, Zr36060::kLoadBit),
              0);
    ASSERT_EQ(board_->Codec().MissingPlayStep(), nullptr);
  }

  // A JPEG field of the input pattern's field `n` as a capture codes it (no Huffman tables
  // in the stream: the codec takes those the driver loaded for playback).
  static std::vector<uint8_t> Jpeg(uint64_t n) {
    SimBoardTest::ImageLayout layout;
    layout.Width = TestPattern::kWidth;
    layout.Height = TestPattern::kHeight;
    const auto image = SimBoardTest::BuildImage(layout);
    return JpegCoder::Compress(image.data(), layout.SofIndex, TestPattern::Field(n));
  }

  // Hands slot `s` a buffer with the given fields' code, one JPEG after the other, each
  // followed by `fill` fill bytes (FF).
  void Hand(int slot, std::initializer_list<uint64_t> fields, size_t fill = 0) {
    size_t at = 0;
    for (uint64_t n : fields) {
      const auto code = Jpeg(n);
      ASSERT_LE(at + code.size() + fill, kBufferSize);
      std::memcpy(mem_->Buffer[slot] + at, code.data(), code.size());
      at += code.size();
      std::memset(mem_->Buffer[slot] + at, 0xFF, fill);
      at += fill;
    }
    CodeTableTest::Hand(slot);
  }
  // The field number each output field's picture carries (-1: none).
  std::vector<int64_t> Shown() const {
    std::vector<int64_t> out;
    for (const OutputField& f : board_->Output().Fields()) {
      const auto n = f.Picture ? TestPattern::NumberIn(*f.Picture) : std::nullopt;
      out.push_back(n ? static_cast<int64_t>(*n) : -1);
    }
    return out;
  }
  bool Finished(int slot) const { return mem_->StatCom[slot] & 1; }
};

// One field per buffer: a buffer boundary at every field; the slot shown is reported finished
// only when the next one is taken, and an empty next slot keeps the picture on.
TEST_F(CodePlayTest, ShowsEachHandedBufferAndKeepsTheLastWhileTheNextSlotIsEmpty) {
  Hand(0, {5});
  Hand(1, {6});
  Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer, kPlay);
  EXPECT_EQ(Fields(1), 1);
  EXPECT_FALSE(Finished(0));
  EXPECT_EQ(Fields(1), 1);
  EXPECT_TRUE(Finished(0));
  EXPECT_FALSE(Finished(1));
  EXPECT_EQ(Fields(2), 2);
  EXPECT_FALSE(Finished(1));  // still on the output
  EXPECT_EQ(Shown(), (std::vector<int64_t>{5, 6, 6, 6}));
  const auto fields = board_->Output().Fields();
  EXPECT_FALSE(fields[1].Repeat);
  EXPECT_TRUE(fields[2].Repeat);
  EXPECT_EQ(fields[1].Slot, 1);
}

// Both fields in one buffer: a boundary at every second field; a buffer with two JPEGs shows
// one on each field, a buffer with one shows it on both.
TEST_F(CodePlayTest, FrameBuffersMoveOnEverySecondField) {
  Hand(0, {1, 2});
  Hand(1, {3});
  Run(CodeDma::kGoEnable, kPlay);
  Fields(4);
  EXPECT_EQ(Shown(), (std::vector<int64_t>{1, 2, 3, 3}));
  EXPECT_TRUE(Finished(0));
}

// A capture pads each field to whole words with fill bytes, which may stand before a marker:
// the second JPEG is found behind them.
TEST_F(CodePlayTest, FillBytesBetweenAFramesTwoFieldsAreSkipped) {
  Hand(0, {1, 2}, 3);
  Run(CodeDma::kGoEnable, kPlay);
  Fields(2);
  EXPECT_EQ(Shown(), (std::vector<int64_t>{1, 2}));
}

// The memory codec's directions (live-video bit clear) are not playback.
TEST_F(CodePlayTest, OutsideThePlayDirectionNothingIsShown) {
  Hand(0, {1});
  for (uint32_t direction : {CodeDma::kCodeToMemory, 0u}) {
    SCOPED_TRACE(direction);
    Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer, direction);
    Fields(2);
    EXPECT_EQ(board_->Output().Count(), 0u);
    EXPECT_EQ(board_->Play().Taken(), 0u);
  }
}

// A codec the driver has not readied for playback decodes nothing, and the platform says so
// once a run.
TEST_F(CodePlayTest, ACodecNotReadiedForPlaybackIsARuleBroken) {
  struct Case {
    const char* missing;
    void (*undo)(SimBoardTest::BusMaster&);
  } cases[] = {
      {"codec asleep", [](SimBoardTest::BusMaster& bus) { bus.ModifyGPIO(1u << Zr36060::kSleepLine, 0); }},
      {"mode register set for compression",
       [](SimBoardTest::BusMaster& bus) {
         bus.WriteGuest(0, Zr36060::kIndexHighReg, 0);
         bus.WriteGuest(0, Zr36060::kIndexLowReg, CodecIndex::kMode);
         bus.WriteGuest(0, Zr36060::kDataReg, kModeCompress);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    TearDown();
    SetUp();
    SimBoardTest::BusMaster bus(board_->Pci());
    c.undo(bus);
    Hand(0, {1});
    Hand(1, {2});
    Verifier::Capture seen;
    Run(CodeDma::kGoEnable | CodeDma::kOneFieldPerBuffer, kPlay);
    EXPECT_EQ(Fields(3), 3);
    EXPECT_EQ(Shown(), (std::vector<int64_t>{-1, -1, -1}));
    EXPECT_EQ(board_->Play().Undecodable(), 2u);
    EXPECT_EQ(seen.Count(), 1u);
    EXPECT_TRUE(seen.Saw(c.missing));
  }
}

}  // namespace
