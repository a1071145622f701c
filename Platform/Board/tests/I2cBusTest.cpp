/*
 * Checks the I2C and IM-bus models from both ends: BusMaster produces the line traffic through the
 * PCI device, and the models' logs show how it was decoded. A transaction holds one segment per
 * start condition, with the address, the bytes and their acknowledgements. The first group of
 * tests puts a generic register chip in the decoder's place, while the second uses a board whose
 * IM bus shares its lines with I2C and is told apart by the ident line. Chips are attached by
 * pointer, so a test's own chip is removed from the bus before it is destroyed.
 */
#include "Board/I2cRegisterFile.h"
#include "Board/LumoBoard.h"

#include <gtest/gtest.h>

#include <vector>

#include "BusMaster.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

class I2cBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlus);
    // Both chips answer at 0x8E, so the decoder has to leave before the generic chip is added.
    board_->I2c().RemoveSlave(board_->Decoder());  // the generic chip takes the decoder's place
    board_->I2c().AddSlave(&chip_);
  }
  // chip_ is declared after board_ and therefore destroyed first, so it is detached here while
  // both still exist.
  void TearDown() override { board_->I2c().RemoveSlave(&chip_); }
  std::unique_ptr<LumoBoard> board_;
  I2cRegisterFile chip_{0x8E};
};

TEST_F(I2cBusTest, WriteThenReadWithRepeatedStart) {
  BusMaster m(board_->Pci());
  EXPECT_TRUE(m.WriteI2C(0x8E, 0x21, 0xA5));
  EXPECT_EQ(chip_.Get(0x21), 0xA5);
  uint8_t value = 0;
  EXPECT_TRUE(m.ReadI2C(0x8E, 0x21, value));
  EXPECT_EQ(value, 0xA5);

  const auto log = chip_.Transactions();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(log[0].Segments.size(), 1u);
  EXPECT_TRUE(log[0].Stopped);
  EXPECT_EQ(log[0].Segments[0].Address, 0x8E);
  EXPECT_EQ(log[0].Segments[0].Bytes, (std::vector<uint8_t>{0x21, 0xA5}));
  EXPECT_EQ(log[0].Segments[0].Acks, (std::vector<bool>{true, true}));
  ASSERT_EQ(log[1].Segments.size(), 2u) << "one transaction across the repeated start";
  EXPECT_EQ(log[1].Segments[0].Bytes, (std::vector<uint8_t>{0x21}));
  // The read address is the write address with bit 0 set: 0x8E becomes 0x8F.
  EXPECT_EQ(log[1].Segments[1].Address, 0x8F);
  EXPECT_EQ(log[1].Segments[1].Bytes, (std::vector<uint8_t>{0xA5}));
  EXPECT_EQ(log[1].Segments[1].Acks, (std::vector<bool>{false})) << "the master ends with no-acknowledge";
  // Both line bits are set, meaning clock and data are released and the bus is idle.
  EXPECT_EQ(board_->I2c().Lines(), 3);
}

TEST_F(I2cBusTest, SixteenBitFormsPutTheFirstByteHigh) {
  BusMaster m(board_->Pci());
  EXPECT_TRUE(m.WriteI2C16(0x8E, 0x40, 0x1234));
  EXPECT_EQ(chip_.Get(0x40), 0x12);
  EXPECT_EQ(chip_.Get(0x41), 0x34);
  chip_.Set(0x50, 0xBE);
  chip_.Set(0x51, 0xEF);
  uint16_t value = 0;
  EXPECT_TRUE(m.ReadI2C16(0x8E, 0x50, value));
  EXPECT_EQ(value, 0xBEEF);
  const auto read = chip_.Transactions().back().Segments.back();
  // The master acknowledges the first byte to ask for another and refuses the second to end the
  // read.
  EXPECT_EQ(read.Acks, (std::vector<bool>{true, false}));
}

TEST_F(I2cBusTest, PrimitiveAndStreamForms) {
  BusMaster m(board_->Pci());
  // Sends a lone byte after the address. It forms a transaction of its own but stores nothing,
  // which is why four writes, not five, are logged below.
  EXPECT_TRUE(m.WriteI2C_Primitive(0x8E, 0x07));
  EXPECT_TRUE(m.WriteI2C_StreamStart(0x8E, 0x10, {1, 2, 3, 4}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(chip_.Get(0x10 + i), i + 1);
  // One stream is one transaction, not four single writes.
  const auto log = chip_.Transactions();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Segments[0].Bytes, (std::vector<uint8_t>{0x10, 1, 2, 3, 4}));
  const auto writes = chip_.Writes().Entries();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].Where, 0x10u);
  EXPECT_EQ(writes[3].Where, 0x13u);
  // Count 0: address and first register only.
  EXPECT_TRUE(m.WriteI2C_StreamStart(0x8E, 0x20, {}));
  EXPECT_EQ(chip_.Transactions().back().Segments[0].Bytes, (std::vector<uint8_t>{0x20}));
}

TEST_F(I2cBusTest, StreamStopsAtTheFirstRefusedByte) {
  // The chip takes two bytes, the register number and the first 9, and refuses the third. The
  // remaining two data bytes must not be sent.
  chip_.SetNackAfter(2);
  BusMaster m(board_->Pci());
  EXPECT_FALSE(m.WriteI2C_StreamStart(0x8E, 0x00, {9, 9, 9, 9}));
  const auto seg = chip_.Transactions().back().Segments[0];
  EXPECT_EQ(seg.Bytes.size(), 3u) << "register, one data byte, the refused byte";
  EXPECT_EQ(seg.Acks, (std::vector<bool>{true, true, false}));
}

TEST_F(I2cBusTest, AbsentAddressSendsNothingMoreAndEndsWithStop) {
  BusMaster m(board_->Pci());
  EXPECT_FALSE(m.WriteI2C(0x42, 0x01, 0x02));
  chip_.SetPresent(false);
  EXPECT_FALSE(m.WriteI2C(0x8E, 0x01, 0x02));
  // Taken from the bus rather than the chip, because a chip that does not answer logs no
  // transaction.
  const auto log = board_->I2c().Transactions();
  ASSERT_EQ(log.size(), 2u);
  for (const I2cTransaction& t : log) {
    EXPECT_TRUE(t.Stopped);
    ASSERT_EQ(t.Segments.size(), 1u);
    EXPECT_FALSE(t.Segments[0].AddressAcked);
    EXPECT_TRUE(t.Segments[0].Bytes.empty());
  }
  EXPECT_TRUE(chip_.Transactions().empty());
  EXPECT_EQ(chip_.Get(0x01), 0);
  EXPECT_EQ(board_->I2c().Lines(), 3);
}

TEST_F(I2cBusTest, ClockStretchWithinTheBoundSucceeds) {
  chip_.Set(0x05, 0x5C);
  // The master waits a limited time for a stretched clock: 9000 is inside that limit, and the
  // 15000 of the next test is beyond it.
  chip_.SetClockStretch(9000);
  BusMaster m(board_->Pci());
  uint8_t value = 0;
  EXPECT_TRUE(m.ReadI2C(0x8E, 0x05, value));
  EXPECT_EQ(value, 0x5C);
}

TEST_F(I2cBusTest, ClockStretchPastTheBoundFailsTheReadAndTheBusStillStops) {
  chip_.Set(0x05, 0x5C);
  chip_.SetClockStretch(15000);
  BusMaster m(board_->Pci());
  uint8_t value = 0;
  EXPECT_FALSE(m.ReadI2C(0x8E, 0x05, value));
  // Even after giving up, the master has to leave both lines released and end with a stop, or the
  // next transaction could not start.
  EXPECT_EQ(board_->I2c().Lines(), 3);
  ASSERT_FALSE(board_->I2c().Transactions().empty());
  EXPECT_TRUE(board_->I2c().Transactions().back().Stopped);
  // The bus is usable again afterwards.
  chip_.SetClockStretch(0);
  EXPECT_TRUE(m.ReadI2C(0x8E, 0x05, value));
  EXPECT_EQ(value, 0x5C);
}

TEST(ImBusTest, WriteDecodesToAddressRegisterAndValue) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlusMse);  // MSE3000 board
  ASSERT_NE(board.Im(), nullptr);
  // A plain I2C chip on the shared lines shows whether either kind of traffic disturbs the other.
  I2cRegisterFile decoder(0x9C);
  board.I2c().AddSlave(&decoder);
  BusMaster m(board.Pci());
  board.Pci().Write32(0x028, 0x01000000);  // line 6 an output: the ident line
  m.SetIMIdent(true);
  // Ordinary I2C traffic with the ident line high is not IM-bus traffic.
  EXPECT_TRUE(m.WriteI2C(0x9C, 0x02, 0x33));
  EXPECT_TRUE(board.Im()->Commits().empty());

  m.ImWrite(0xA8, 0x1D, 0xC6);
  m.ImWrite(0xA9, 0x02, 0x01);
  // In each commit the address is the byte sent while the ident line was low, followed by the
  // register and the value.
  const auto commits = board.Im()->Commits();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].Address, 0xA8);
  EXPECT_EQ(commits[0].Register, 0x1D);
  EXPECT_EQ(commits[0].Value, 0xC6);
  EXPECT_EQ(commits[1].Address, 0xA9);
  EXPECT_EQ(commits[1].Register, 0x02);
  EXPECT_EQ(commits[1].Value, 0x01);
  EXPECT_EQ(board.Im()->Torn(), 0u);
  // The I2C chip saw only its own transaction, and still answers afterwards.
  EXPECT_EQ(decoder.Transactions().size(), 1u);
  uint8_t value = 0;
  EXPECT_TRUE(m.ReadI2C(0x9C, 0x02, value));
  EXPECT_EQ(value, 0x33);
  board.I2c().RemoveSlave(&decoder);
}

// A write cut short reaches no chip and is a verifier failure: the ident line falling in the
// middle of the data (torn), or rising in the middle of the address (dropped).
TEST(ImBusTest, AWriteCutShortIsAVerifierFailure) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlusMse);
  BusMaster m(board.Pci());
  board.Pci().Write32(0x028, 0x01000000);
  m.SetIMIdent(true);
  Verifier::Capture seen;
  // A full write is 8 address bits with the ident line low, then 16 data bits with it high. The
  // steps are made by hand here, so that the line can fall after the first 8 data bits.
  m.SetIMIdent(false);
  m.Start();
  m.ImByte(0xA8);
  m.SetIMIdent(true);
  m.ImByte(0x1D);  // the value byte never comes
  m.SetIMIdent(false);
  EXPECT_EQ(board.Im()->Torn(), 1u);
  EXPECT_TRUE(seen.Saw("torn after 8 of 16 data bits"));

  m.Start();
  m.Lines(0); m.Lines(1);  // one address bit, then the ident line rises
  m.SetIMIdent(true);
  EXPECT_EQ(board.Im()->Dropped(), 1u);
  EXPECT_TRUE(seen.Saw("dropped with 1 of 8 address bits"));
  // Neither fragment became a commit, and the capture holds exactly one message for each.
  EXPECT_TRUE(board.Im()->Commits().empty());
  EXPECT_EQ(seen.Count(), 2u);
}

TEST(ImBusTest, IdleWhileTheIdentLineIsAnInput) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlusMse);
  BusMaster m(board.Pci());
  board.Pci().Write32(0x028, 0x01000040);  // line 6 input: the encoder's ident floats high
  m.ImWrite(0xA8, 0x01, 0x02);
  EXPECT_TRUE(board.Im()->Commits().empty());
}

}  // namespace
