// The driver's I2C and IM-bus routines against the bit-level bus of the simulated board.
#include <gtest/gtest.h>

#include <vector>

#include "Board/I2cRegisterFile.h"
#include "I2C.h"
#include "Kernel/MachineClock.h"
#include "Testing/MappedBoard.h"
#include "VexilLOW.h"

namespace {

using LumoTesting::MappedBoard;
using SimBoard::BoardPreset;
using SimBoard::I2cTransaction;

// The write address in its eight-bit form. The lowest bit is the direction, so reads of the same
// chip go out to kChip + 1 = 0x8F.
constexpr UCHAR kChip = 0x8E;
constexpr UCHAR kAbsent = 0x42;  // no chip of any board answers here

class I2CTest : public ::testing::TestWithParam<BoardPreset> {
 protected:
  // The clock is reset before the board is built, so each test starts from the same machine time.
  // The extra chip joins the bus last, once there is a bus to join.
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<MappedBoard>(GetParam());
    b_ = board_->Ext();
    Bus().AddSlave(&chip_);
  }
  // The chip is declared after the board and so is destroyed before it; it has to leave the bus
  // first, or the bus would keep a pointer to a dead object.
  void TearDown() override { Bus().RemoveSlave(&chip_); }

  SimBoard::I2cBus& Bus() { return board_->Board().I2c(); }
  // A failed EXPECT does not end the function, so an empty log gets an empty transaction instead
  // of a call to back(), which would be undefined.
  I2cTransaction Last() {
    const auto log = Bus().Transactions();
    EXPECT_FALSE(log.empty());
    return log.empty() ? I2cTransaction{} : log.back();
  }
  // Every transaction ended with a stop and left both lines released.
  void ExpectStopped() {
    for (const I2cTransaction& t : Bus().Transactions()) EXPECT_TRUE(t.Stopped);
    EXPECT_EQ(Bus().Lines(), I2C_SCL | I2C_SDA);
  }

  std::unique_ptr<MappedBoard> board_;
  BoardExtension* b_ = nullptr;
  SimBoard::I2cRegisterFile chip_{kChip};
};

// Anything but TarnPlus is named "Second". A third preset needs a name of its own here, because
// GoogleTest does not accept duplicate test names.
INSTANTIATE_TEST_SUITE_P(BothVariants, I2CTest, ::testing::Values(BoardPreset::TarnPlus, BoardPreset::TarnPlusRimble),
                         [](const auto& info) { return info.param == BoardPreset::TarnPlus ? "First" : "Second"; });

TEST_P(I2CTest, WriteThenReadWithRepeatedStart) {
  EXPECT_EQ(WriteI2C(b_, kChip, 0x21, 0xA5), 0u);
  EXPECT_EQ(chip_.Get(0x21), 0xA5);
  UCHAR value = 0;
  EXPECT_EQ(ReadI2C(b_, kChip, 0x21, &value), 0u);
  EXPECT_EQ(value, 0xA5);

  const auto log = chip_.Transactions();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(log[0].Segments.size(), 1u);
  EXPECT_EQ(log[0].Segments[0].Bytes, (std::vector<uint8_t>{0x21, 0xA5}));
  // The read: address and register, then the read address after a repeated start, one byte
  // answered with no-acknowledge.
  ASSERT_EQ(log[1].Segments.size(), 2u);
  EXPECT_EQ(log[1].Segments[0].Address, kChip);
  EXPECT_EQ(log[1].Segments[0].Bytes, (std::vector<uint8_t>{0x21}));
  EXPECT_EQ(log[1].Segments[1].Address, kChip + 1);
  EXPECT_EQ(log[1].Segments[1].Bytes, (std::vector<uint8_t>{0xA5}));
  // The no-acknowledge comes from the master: it tells the chip that no further byte is wanted, so
  // the chip lets go of SDA and the stop can be sent.
  EXPECT_EQ(log[1].Segments[1].Acks, (std::vector<bool>{false}));
  ExpectStopped();
}

// 0x1234 goes out as 0x12 and then 0x34, and the chip steps its register in between, so they land
// in 0x40 and 0x41. When reading, the first byte is acknowledged to ask for the second, and the
// second is not.
TEST_P(I2CTest, SixteenBitFormsPutTheFirstByteHigh) {
  EXPECT_EQ(WriteI2C16(b_, kChip, 0x40, 0x1234), 0u);
  EXPECT_EQ(chip_.Get(0x40), 0x12);
  EXPECT_EQ(chip_.Get(0x41), 0x34);
  chip_.Set(0x50, 0xBE);
  chip_.Set(0x51, 0xEF);
  USHORT value = 0;
  EXPECT_EQ(ReadI2C16(b_, kChip, 0x50, &value), 0u);
  EXPECT_EQ(value, 0xBEEF);
  const auto read = Last();
  ASSERT_EQ(read.Segments.size(), 2u);
  EXPECT_EQ(read.Segments[1].Acks, (std::vector<bool>{true, false}));
  ExpectStopped();
}

// The primitive reports a refused data byte, while WriteI2C and WriteI2C16 return 0 in the same
// situation.
TEST_P(I2CTest, PrimitiveSendsOneByteWithoutRegister) {
  EXPECT_EQ(WriteI2C_Primitive(b_, kChip, 0x07), 0u);
  const auto t = Last();
  ASSERT_EQ(t.Segments.size(), 1u);
  EXPECT_EQ(t.Segments[0].Bytes, (std::vector<uint8_t>{0x07}));
  EXPECT_EQ(WriteI2C_Primitive(b_, kAbsent, 0x07), 1u);
  // A refused byte fails the primitive too.
  chip_.SetNackAfter(0);
  EXPECT_EQ(WriteI2C_Primitive(b_, kChip, 0x07), 1u);
  ExpectStopped();
}

// The register number is sent once, in front of the data; the values reach 0x10 to 0x14 because
// the chip counts up by itself.
TEST_P(I2CTest, StreamIsOneTransactionWithTheChipSteppingItsRegister) {
  const UCHAR bytes[5] = {1, 2, 3, 4, 5};
  chip_.ClearTransactions();
  EXPECT_EQ(WriteI2C_StreamStart(b_, kChip, 0x10, bytes, 5), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chip_.Get(0x10 + i), bytes[i]);
  const auto log = chip_.Transactions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Segments[0].Bytes, (std::vector<uint8_t>{0x10, 1, 2, 3, 4, 5}));

  // No data: address and first register only, and success.
  EXPECT_EQ(WriteI2C_StreamStart(b_, kChip, 0x30, bytes, 0), 0u);
  EXPECT_EQ(Last().Segments[0].Bytes, (std::vector<uint8_t>{0x30}));
  // A negative count is taken like 0 and must not be turned into a large unsigned length.
  EXPECT_EQ(WriteI2C_StreamStart(b_, kChip, 0x31, bytes, -1), 0u);
  ExpectStopped();
}

TEST_P(I2CTest, StreamStopsAtTheFirstRefusedByte) {
  const UCHAR bytes[4] = {9, 9, 9, 9};
  chip_.SetNackAfter(2);  // the register pointer and one data byte
  EXPECT_EQ(WriteI2C_StreamStart(b_, kChip, 0x00, bytes, 4), 1u);
  const auto seg = Last().Segments[0];
  // The refused byte is in the log as well: the pointer and the first data byte are acknowledged,
  // the second data byte is not, and the remaining two are never sent.
  EXPECT_EQ(seg.Bytes.size(), 3u);
  EXPECT_EQ(seg.Acks, (std::vector<bool>{true, true, false}));
  ExpectStopped();
}

// Both write forms judge success by the address alone, so a result of 0 does not prove that the
// register took the value. A read depends on the register pointer having been accepted and
// therefore checks it.
TEST_P(I2CTest, DataAcknowledgementsDoNotCountForTheWrites) {
  chip_.SetNackAfter(0);
  EXPECT_EQ(WriteI2C(b_, kChip, 0x01, 0x02), 0u);
  EXPECT_EQ(WriteI2C16(b_, kChip, 0x01, 0x0203), 0u);
  // But a read whose register is refused fails.
  UCHAR value = 0;
  EXPECT_EQ(ReadI2C(b_, kChip, 0x01, &value), 1u);
  ExpectStopped();
}

// Each of the five calls leaves one transaction with a single unacknowledged address and no data.
// The output variables must keep their old contents, so a caller has to look at the result before
// using them.
TEST_P(I2CTest, AnAbsentAddressSendsNothingMoreAndEndsWithAStop) {
  UCHAR value = 0x77;
  USHORT wide = 0x7777;
  const UCHAR bytes[2] = {1, 2};
  EXPECT_EQ(WriteI2C(b_, kAbsent, 0x01, 0x02), 1u);
  EXPECT_EQ(WriteI2C16(b_, kAbsent, 0x01, 0x0203), 1u);
  EXPECT_EQ(ReadI2C(b_, kAbsent, 0x01, &value), 1u);
  EXPECT_EQ(ReadI2C16(b_, kAbsent, 0x01, &wide), 1u);
  EXPECT_EQ(WriteI2C_StreamStart(b_, kAbsent, 0x01, bytes, 2), 1u);
  EXPECT_EQ(value, 0x77);
  EXPECT_EQ(wide, 0x7777);
  const auto log = Bus().Transactions();
  ASSERT_EQ(log.size(), 5u);
  for (const I2cTransaction& t : log) {
    ASSERT_EQ(t.Segments.size(), 1u);
    EXPECT_FALSE(t.Segments[0].AddressAcked);
    EXPECT_TRUE(t.Segments[0].Bytes.empty());
  }
  ExpectStopped();
  // The present chip is untouched and still answers.
  EXPECT_TRUE(chip_.Transactions().empty());
  EXPECT_EQ(ReadI2C(b_, kChip, 0x01, &value), 0u);
}

// This test and the next one bracket the driver's wait for the clock: a stretch of 9000 has to be
// sat out, one of 15000 has to be given up.
TEST_P(I2CTest, ClockStretchWithinTheBoundSucceeds) {
  chip_.Set(0x05, 0x5C);
  chip_.SetClockStretch(9000);
  UCHAR value = 0;
  EXPECT_EQ(ReadI2C(b_, kChip, 0x05, &value), 0u);
  EXPECT_EQ(value, 0x5C);
}

// Giving up in the middle of a read must still end in a stop with both lines released; otherwise
// the next transfer would start on an occupied bus. The good read at the end joins registers 0x05
// and 0x06 to 0x5C5D.
TEST_P(I2CTest, ClockStretchPastTheBoundFailsTheReadAndTheBusStillStops) {
  chip_.Set(0x05, 0x5C);
  chip_.Set(0x06, 0x5D);
  chip_.SetClockStretch(15000);
  UCHAR value = 0x11;
  EXPECT_EQ(ReadI2C(b_, kChip, 0x05, &value), 1u);
  EXPECT_EQ(value, 0x11);
  ExpectStopped();
  USHORT wide = 0x1111;
  EXPECT_EQ(ReadI2C16(b_, kChip, 0x05, &wide), 1u);
  EXPECT_EQ(wide, 0x1111);
  ExpectStopped();
  // The bus is usable again afterwards.
  chip_.SetClockStretch(0);
  EXPECT_EQ(ReadI2C16(b_, kChip, 0x05, &wide), 0u);
  EXPECT_EQ(wide, 0x5C5D);
}

// The result is 1 when SCL is seen high and 0 when the wait runs out. The last write releases both
// lines again.
TEST_P(I2CTest, WaitClockReadyFollowsTheClockLine) {
  EXPECT_EQ(WaitClockReady(b_), 1u);
  Vexil_WriteReg(b_, VEXIL_I2C_LINES, I2C_SDA);  // the master holds SCL low itself
  EXPECT_EQ(WaitClockReady(b_), 0u);
  Vexil_WriteReg(b_, VEXIL_I2C_LINES, I2C_SCL | I2C_SDA);
}

// --- IM bus ---------------------------------------------------------------------------------

TEST(ImBusWriteTest, DecodesToAddressRegisterAndValue) {
  Machine::ResetForTest();
  MappedBoard board(BoardPreset::TarnPlusMse);  // the MSE3000 board
  ASSERT_NE(board.Board().Im(), nullptr);
  BoardExtension* b = board.Ext();
  SimBoard::I2cRegisterFile decoder(0x9C);
  board.Board().I2c().AddSlave(&decoder);
  Vexil_WriteReg(b, VEXIL_SYSTEM_CONTROL, 0x01000000);  // the ident line is an output
  Vexil_SetIMIdent(b, TRUE);

  EXPECT_EQ(WriteI2C(b, I2C_IM_ADDRESS, 0x1D, 0xC6), 0u);
  EXPECT_EQ(WriteI2C(b, I2C_IM_ADDRESS_ALT, 0x02, 0x01), 0u);
  const auto commits = board.Board().Im()->Commits();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].Address, 0xA8);
  EXPECT_EQ(commits[0].Register, 0x1D);
  EXPECT_EQ(commits[0].Value, 0xC6);
  EXPECT_EQ(commits[1].Address, 0xA9);
  EXPECT_EQ(commits[1].Register, 0x02);
  EXPECT_EQ(commits[1].Value, 0x01);
  EXPECT_EQ(board.Board().Im()->Torn(), 0u);
  // The ident line has to read as set after the writes, the level it was given before them, so
  // that the next transfer can start from it.
  EXPECT_EQ(Vexil_ReadReg(b, VEXIL_GPIO) & (VEXIL_GPIO_IM_IDENT << 24), VEXIL_GPIO_IM_IDENT << 24u);

  // Ordinary I2C traffic in between is not IM-bus traffic, and the I2C chip still answers.
  EXPECT_EQ(WriteI2C(b, 0x9C, 0x02, 0x33), 0u);
  UCHAR value = 0;
  EXPECT_EQ(ReadI2C(b, 0x9C, 0x02, &value), 0u);
  EXPECT_EQ(value, 0x33);
  EXPECT_EQ(board.Board().Im()->Commits().size(), 2u);
  board.Board().I2c().RemoveSlave(&decoder);
}

// The result of an IM-bus write says nothing about whether a chip is there, so it cannot serve as
// a probe. Both I2C lines must still end up released.
TEST(ImBusWriteTest, SucceedsWithNobodyListening) {
  Machine::ResetForTest();
  MappedBoard board(BoardPreset::TarnPlus);  // no MSE3000: nothing answers on the IM bus
  Vexil_WriteReg(board.Ext(), VEXIL_SYSTEM_CONTROL, 0x01000000);
  EXPECT_EQ(WriteI2C(board.Ext(), I2C_IM_ADDRESS, 0x01, 0x02), 0u);
  EXPECT_EQ(board.Board().I2c().Lines(), I2C_SCL | I2C_SDA);
}

}  // namespace
