/*
 * Checks the register-level behaviour of three codec chip models by driving them over the guest
 * bus and the GPIO lines, then comparing what comes back with the model's own view of its memory,
 * counters and logs. The fixtures reset the simulated machine and build a new board before each
 * test, so no register, line or stuck switch carries over. Index helpers turn a codec memory index
 * into the bus writes that chip needs. Two tests load a whole codec image this way and then code a
 * picture with it, so they depend on the addressing the simpler tests cover.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Board/LumoBoard.h"
#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"
#include "BusMaster.h"
#include "CodecImage.h"
#include "Testing/JpegCheck.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

// Drives a GPIO line as an output at the given level.
void DriveLine(PciDevice& d, int line, bool high) {
  // A cleared control bit makes the line an output. Both registers are read, changed and written
  // back so that the other lines keep their direction and level.
  d.Write32(Bridge::kGpioControl, d.Read32(Bridge::kGpioControl) & ~(1u << line));
  const uint32_t v = d.Read32(Bridge::kGpio);
  // Levels sit kGpioShift bits above the line number, while the direction bits above are
  // unshifted.
  const uint32_t bit = 1u << (Bridge::kGpioShift + line);
  d.Write32(Bridge::kGpio, high ? v | bit : v & ~bit);
}

// The board owns the codec, so codec_ is only borrowed. bus_ is declared after board_ and is
// therefore destroyed first, while the device it refers to still exists.
class Zr36050Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlus);
    codec_ = board_->C050();
    bus_ = std::make_unique<BusMaster>(board_->Pci());
  }
  // Splits the index into a page for guest 1 and a two-bit register number for guest 0: 0x3C3
  // becomes page 0xF0, register 3. The results are ORed, so 0 means both writes were accepted.
  int Write(uint16_t index, uint8_t value) {
    return bus_->WriteGuest(1, 0, static_cast<uint8_t>(index >> 2)) | bus_->WriteGuest(0, index & 3, value);
  }
  uint8_t Read(uint16_t index) {
    uint8_t v = 0;
    // The page has to be latched before the data read, which carries only the low two bits of the
    // index.
    bus_->WriteGuest(1, 0, static_cast<uint8_t>(index >> 2));
    EXPECT_TRUE(bus_->ReadGuestEx(0, index & 3, v));
    return v;
  }
  std::unique_ptr<LumoBoard> board_;
  Zr36050* codec_ = nullptr;
  std::unique_ptr<BusMaster> bus_;
};

// 0x3FF is the highest index an 8-bit page and two register bits can form. Values are cut to a
// byte: 0x1D4 ^ 0x5A is 0x18E, stored as 0x8E.
TEST_F(Zr36050Test, PageAndDataReachTheWholeMemory) {
  for (uint16_t index : {0x000, 0x003, 0x041, 0x1D4, 0x3C3, 0x3FF}) {
    ASSERT_EQ(Write(index, static_cast<uint8_t>(index ^ 0x5A)), 0);
    EXPECT_EQ(codec_->Memory(index), static_cast<uint8_t>(index ^ 0x5A)) << index;
    EXPECT_EQ(Read(index), static_cast<uint8_t>(index ^ 0x5A)) << index;
    EXPECT_EQ(codec_->Page(), index >> 2);
  }
  // The read-back also writes the page, yet the log for this index holds just the one data write.
  EXPECT_EQ(codec_->Writes().At(0x3C3).size(), 1u);
}

TEST_F(Zr36050Test, StartDropsTheReadyBitForAFewReads) {
  EXPECT_EQ(Read(Zr36050::kStatus) & Zr36050::kReadyBit, Zr36050::kReadyBit);
  // Busy time is counted in status reads, not in clock time: with 3, the fourth read after the
  // start shows ready again.
  codec_->SetBusyReads(3);
  Write(0x00, 1);
  EXPECT_EQ(codec_->Starts(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(Zr36050::kStatus) & Zr36050::kReadyBit, 0) << i;
  EXPECT_EQ(Read(Zr36050::kStatus) & Zr36050::kReadyBit, Zr36050::kReadyBit);
  Write(0x00, 0);  // not a start
  EXPECT_EQ(codec_->Starts(), 1u);
}

// Two hundred reads go far beyond an ordinary busy count. The second half starts the codec again
// to show that a start cannot drop a ready bit held high.
TEST_F(Zr36050Test, StuckSwitchesHoldTheReadyBit) {
  codec_->SetStuck(Zr36050::Stuck::Busy);
  Write(0x00, 1);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Read(Zr36050::kStatus) & Zr36050::kReadyBit, 0);
  codec_->SetStuck(Zr36050::Stuck::Ready);
  Write(0x00, 1);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Read(Zr36050::kStatus) & Zr36050::kReadyBit, Zr36050::kReadyBit);
}

TEST_F(Zr36050Test, StatusShowsTheBitsATestSets) {
  codec_->SetStatusBits(0x23);
  // 0x27 is the 0x23 set by the test plus 0x04, which the model adds itself.
  EXPECT_EQ(Read(Zr36050::kStatus), 0x27);
  Write(Zr36050::kStatus, 0);  // read-only
  EXPECT_EQ(Read(Zr36050::kStatus), 0x27);
}

TEST_F(Zr36050Test, ResetLineClearsRegistersAndKeepsMarkers) {
  // One index from each kind of storage: 0x11 is cleared by reset, 0x3C0 survives it.
  Write(0x11, 0x12);
  Write(0x3C0, 0xFF);
  DriveLine(board_->Pci(), Zr36050::kResetLine, false);
  EXPECT_TRUE(codec_->InReset());
  Write(0x12, 0x34);  // lost while held in reset
  DriveLine(board_->Pci(), Zr36050::kResetLine, true);
  EXPECT_FALSE(codec_->InReset());
  EXPECT_EQ(codec_->Memory(0x11), 0);
  EXPECT_EQ(codec_->Memory(0x12), 0);
  EXPECT_EQ(codec_->Memory(0x3C0), 0xFF);
}

TEST_F(Zr36050Test, SleepAndClockLines) {
  // The clock runs before the codec is put to sleep, so sleep is what stops the coding below.
  DriveLine(board_->Pci(), Zr36050::kClockLine, true);
  EXPECT_TRUE(codec_->ClockOn());
  DriveLine(board_->Pci(), Zr36050::kSleepLine, true);
  EXPECT_TRUE(codec_->Asleep());
  CodeReport report;
  EXPECT_TRUE(codec_->CompressField(SimBoardTest::Picture(64, 64), &report).empty());
  EXPECT_FALSE(report.Ok);
  // Only start and end markers, with no picture between them; the reported failure is still the
  // sleep state.
  const uint8_t stream[] = {0xFF, 0xD8, 0xFF, 0xD9};
  DecodeReport decoded;
  EXPECT_FALSE(codec_->DecompressField(stream, sizeof stream, &decoded));
  EXPECT_EQ(decoded.Failure, "codec asleep");
  DriveLine(board_->Pci(), Zr36050::kSleepLine, false);
  EXPECT_FALSE(codec_->Asleep());
}

TEST_F(Zr36050Test, AbsentCodecTimesTheBusOut) {
  codec_->SetPresent(false);
  EXPECT_EQ(bus_->WriteGuest(0, 0, 1), 1);
  uint8_t v;
  EXPECT_FALSE(bus_->ReadGuestEx(0, 0, v));
}

TEST_F(Zr36050Test, CodesFromWhatTheBusLoaded) {
  SimBoardTest::ImageLayout wanted;
  wanted.Scale = 200;
  const auto image = SimBoardTest::BuildImage(wanted);
  // Zero bytes are not sent, so the codec must already hold zeros there. The status index is left
  // out because it is read-only.
  for (uint16_t i = 0; i < kCodecMemorySize; ++i) {
    if (image[i] && i != Zr36050::kStatus) {
      ASSERT_EQ(Write(i, image[i]), 0);
    }
  }
  // 640 and 240 are multiples of the 16 x 8 coding unit, so the size in the frame header equals
  // the picture's without padding.
  const auto picture = SimBoardTest::Picture(640, 240);
  CodeReport report;
  const auto field = codec_->CompressField(picture.Samples.data(), 640, 240, 3, &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  uint32_t length = static_cast<uint32_t>(field.size());
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(field.data(), length));
  const auto back = codec_->DecompressField(field.data(), field.size());
  ASSERT_TRUE(back);
  // JPEG is lossy, so the samples are compared by signal-to-noise ratio rather than for equality.
  EXPECT_GT(LumoTest::Psnr(back->Samples, picture.Samples), 30.0);
}

class Zr36060Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlusRimble);
    codec_ = board_->C060();
    bus_ = std::make_unique<BusMaster>(board_->Pci());
  }
  // This chip takes the index in two halves before the data: 0x3C9 goes out as 3 to register 1 and
  // 0xC9 to register 2, then the value to register 3.
  int Write(uint16_t index, uint8_t value) {
    return bus_->WriteGuest(0, 1, static_cast<uint8_t>(index >> 8)) | bus_->WriteGuest(0, 2, index & 0xFF) |
           bus_->WriteGuest(0, 3, value);
  }
  uint8_t Read(uint16_t index) {
    uint8_t v = 0;
    bus_->WriteGuest(0, 1, static_cast<uint8_t>(index >> 8));
    bus_->WriteGuest(0, 2, index & 0xFF);
    EXPECT_TRUE(bus_->ReadGuestEx(0, 3, v));
    return v;
  }
  std::unique_ptr<LumoBoard> board_;
  Zr36060* codec_ = nullptr;
  std::unique_ptr<BusMaster> bus_;
};

TEST_F(Zr36060Test, IndexAndDataReachTheWholeMemory) {
  for (uint16_t index : {0x004, 0x042, 0x060, 0x1D4, 0x2FF, 0x3C9}) {
    ASSERT_EQ(Write(index, static_cast<uint8_t>(index ^ 0xA5)), 0);
    EXPECT_EQ(codec_->Memory(index), static_cast<uint8_t>(index ^ 0xA5));
    EXPECT_EQ(Read(index), static_cast<uint8_t>(index ^ 0xA5));
    // Reading data leaves the latched index where it was.
    EXPECT_EQ(codec_->Index(), index);
  }
  EXPECT_EQ(Read(Zr36060::kDeviceId), Zr36060::kDeviceIdValue);
  EXPECT_EQ(Read(Zr36060::kRevision), Zr36060::kRevisionValue);
  Write(Zr36060::kDeviceId, 0);
  EXPECT_EQ(Read(Zr36060::kDeviceId), Zr36060::kDeviceIdValue);
}

TEST_F(Zr36060Test, TableLoadBusyClearsAfterAFewReadsAndHoldsIdle) {
  EXPECT_EQ(Read(Zr36060::kStatus) & Zr36060::kIdleBit, Zr36060::kIdleBit);
  codec_->SetLoadReads(4);
  Write(Zr36060::kLoad, 0x81);
  EXPECT_EQ(codec_->TableLoads(), 1u);
  // This status read does not use up the load count: four busy reads of the load status still
  // follow.
  EXPECT_EQ(Read(Zr36060::kStatus) & Zr36060::kIdleBit, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Read(Zr36060::kLoadStatus) & 0x80, 0x80) << i;
  EXPECT_EQ(Read(Zr36060::kLoadStatus) & 0x80, 0);
  EXPECT_EQ(Read(Zr36060::kStatus) & Zr36060::kIdleBit, Zr36060::kIdleBit);
}

TEST_F(Zr36060Test, StuckSwitches) {
  codec_->SetLoadStuck(true);
  Write(Zr36060::kLoad, 0x81);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Read(Zr36060::kLoadStatus) & 0x80, 0x80);
  codec_->SetLoadStuck(false);
  // Each read of the load status counts the remaining busy reads down, so polling alone ends the
  // load once the switch is off.
  while (Read(Zr36060::kLoadStatus) & 0x80) {}
  codec_->SetIdleStuck(true);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Read(Zr36060::kStatus) & Zr36060::kIdleBit, 0);
}

// Idle contributes 0x02: it is already contained in 0x0F, but turns 0x09 into 0x0B.
TEST_F(Zr36060Test, StatusBitsATestSetsBesideIdle) {
  codec_->SetStatusBits(0x0F);
  EXPECT_EQ(Read(Zr36060::kStatus), 0x0F);
  codec_->SetStatusBits(0x09);
  EXPECT_EQ(Read(Zr36060::kStatus), 0x0B);
}

// A write to guest 1 is a start here even with the value 0, whereas on the ZR36050 guest 1 takes
// the page.
TEST_F(Zr36060Test, StartStrobeOnGuestOne) {
  EXPECT_EQ(bus_->WriteGuest(1, 0, 0), 0);
  EXPECT_EQ(codec_->Starts(), 1u);
}

TEST_F(Zr36060Test, ResetSleepAndFrameLines) {
  Write(0x30, 0x48);
  DriveLine(board_->Pci(), Zr36060::kResetLine, false);
  EXPECT_TRUE(codec_->InReset());
  EXPECT_FALSE(codec_->Idle());
  DriveLine(board_->Pci(), Zr36060::kResetLine, true);
  EXPECT_EQ(codec_->Memory(0x30), 0);
  EXPECT_EQ(codec_->Memory(Zr36060::kDeviceId), Zr36060::kDeviceIdValue);
  // Sleep is active low on this chip, the opposite of the ZR36050. Registers can still be read
  // while asleep, but idle is not shown.
  DriveLine(board_->Pci(), Zr36060::kSleepLine, false);
  EXPECT_TRUE(codec_->Asleep());
  EXPECT_EQ(Read(Zr36060::kStatus) & Zr36060::kIdleBit, 0);
  DriveLine(board_->Pci(), Zr36060::kSleepLine, true);
  EXPECT_TRUE(codec_->Idle());
  DriveLine(board_->Pci(), Zr36060::kFrameLine, false);
  EXPECT_FALSE(codec_->FrameLineHigh());
  DriveLine(board_->Pci(), Zr36060::kFrameLine, true);
  EXPECT_TRUE(codec_->FrameLineHigh());
}

TEST_F(Zr36060Test, CodesWithTheFrameHeaderAtItsOwnIndex) {
  SimBoardTest::ImageLayout wanted;
  // The layout defaults to the ZR36050's header position, so it must be overridden before the
  // image is built.
  wanted.SofIndex = CodecIndex::kSof060;
  const auto image = SimBoardTest::BuildImage(wanted);
  for (uint16_t i = 0; i < kCodecMemorySize; ++i) {
    if (image[i]) {
      ASSERT_EQ(Write(i, image[i]), 0);
    }
  }
  CodeReport report;
  const auto field = codec_->CompressField(SimBoardTest::Picture(640, 240), &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  uint32_t length = static_cast<uint32_t>(field.size());
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(field.data(), length));
  EXPECT_TRUE(codec_->DecompressField(field.data(), field.size()));
}

class Zr36016Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlus);
    bus_ = std::make_unique<BusMaster>(board_->Pci());
  }
  std::unique_ptr<LumoBoard> board_;
  std::unique_ptr<BusMaster> bus_;
};

TEST_F(Zr36016Test, ModeIndirectRegistersAndGo) {
  bus_->WriteGuest(2, 1, 0xD1);
  // Indirect registers form 16-bit pairs, low byte first: 0x20, 0x01 at index 2 give 0x120, and
  // 0x80, 0x02 at index 4 give 0x280, or 640.
  const uint8_t values[] = {0x31, 4, 0x20, 0x01, 0x80, 0x02, 0x10, 0, 0xF0, 0};
  for (int i = 0; i < 10; ++i) {
    bus_->WriteGuest(2, 2, static_cast<uint8_t>(i));
    bus_->WriteGuest(2, 3, values[i]);
  }
  bus_->WriteGuest(2, 0, 1);
  EXPECT_EQ(board_->Strip()->Mode(), 0xD1);
  EXPECT_EQ(board_->Strip()->Goes(), 1u);
  EXPECT_EQ(board_->Strip()->Pair(2), 0x120);
  EXPECT_EQ(board_->Strip()->Pair(4), 0x280);
  EXPECT_EQ(board_->Strip()->Indirect(8), 0xF0);
  uint8_t v = 0;
  // The loop left the index at 9, so it is latched again before reading; index 4 returns the low
  // byte of 0x280.
  bus_->WriteGuest(2, 2, 4);
  ASSERT_TRUE(bus_->ReadGuestEx(2, 3, v));
  EXPECT_EQ(v, 0x80);
  EXPECT_EQ(board_->Strip()->IndirectWrites().Size(), 10u);
  bus_->WriteGuest(2, 2, 12);  // beyond the ten: logged, stored nowhere
  bus_->WriteGuest(2, 3, 9);
  EXPECT_EQ(board_->Strip()->IndirectWrites().At(12).size(), 1u);
}

}  // namespace
