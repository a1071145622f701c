/*
 * Tests the guest bus, which the driver works through the PCI register at 0x200. A write there
 * starts a cycle that stays pending for a set number of register reads, then reaches the device in
 * the addressed slot or times out. Because reads of the register move the cycle on, the number of
 * polls a test makes is part of its result. The fixture puts a small recording chip in slot 4;
 * tests go through BusMaster, or write the register directly where the exact number of reads
 * matters.
 */
#include "Board/LumoBoard.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "BusMaster.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

// A guest chip with eight registers that remembers every write.
class GuestRegisters : public GuestDevice {
 public:
  // The register number is used as an index without a check, so it must stay within 0 to 7.
  // Returning true marks the cycle as answered.
  bool GuestRead(uint8_t reg, uint8_t& value) override {
    value = regs[reg];
    return true;
  }
  // Logs in order of arrival besides storing, so a string written to a single register can still
  // be checked byte by byte.
  bool GuestWrite(uint8_t reg, uint8_t value) override {
    regs[reg] = value;
    writes.push_back({reg, value});
    return true;
  }
  uint8_t regs[8] = {};
  std::vector<std::pair<uint8_t, uint8_t>> writes;
};

class GuestBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlus);
    board_->Guest().Attach(4, &chip_);
  }
  std::unique_ptr<LumoBoard> board_;
  GuestRegisters chip_;
};

TEST_F(GuestBusTest, SingleWriteAndReadCycles) {
  BusMaster m(board_->Pci());
  // WriteGuest returns 0 for success and 1 for a time-out, while ReadGuestEx returns true for
  // success.
  EXPECT_EQ(m.WriteGuest(4, 3, 0x5A), 0);
  EXPECT_EQ(chip_.regs[3], 0x5A);
  chip_.regs[6] = 0xC3;
  uint8_t value = 0;
  EXPECT_TRUE(m.ReadGuestEx(4, 6, value));
  EXPECT_EQ(value, 0xC3);
  const auto cycles = board_->Guest().Cycles();
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_TRUE(cycles[0].Write);
  EXPECT_EQ(cycles[0].Device, 4);
  EXPECT_EQ(cycles[0].Register, 3);
  EXPECT_FALSE(cycles[1].Write);
  EXPECT_EQ(cycles[1].Value, 0xC3);
  EXPECT_TRUE(cycles[1].Answered);
}

TEST_F(GuestBusTest, AbsentDeviceTimesOutAndTheAcknowledgementStartsNoCycle) {
  BusMaster m(board_->Pci());
  EXPECT_EQ(m.WriteGuest(3, 0, 0x11), 1);  // the failing write reports its own time-out
  EXPECT_EQ(board_->Pci().Read32(0x200) & BusMaster::kTimeout, 0u) << "cleared by the driver";
  // Clearing the time-out flag also goes through the register at 0x200, yet the log holds just the
  // one failed cycle.
  ASSERT_EQ(board_->Guest().Cycles().size(), 1u);
  EXPECT_FALSE(board_->Guest().Cycles()[0].Answered);
  // The next access to a present device is carried out.
  EXPECT_EQ(m.WriteGuest(4, 1, 0x22), 0);
  EXPECT_EQ(chip_.regs[1], 0x22);
  EXPECT_EQ(board_->Guest().Cycles().size(), 2u);
}

TEST_F(GuestBusTest, SilentSlotTimesOutReads) {
  board_->Guest().SetSilent(4, true);
  BusMaster m(board_->Pci());
  uint8_t value = 0x77;
  EXPECT_FALSE(m.ReadGuestEx(4, 0, value));
  // A read that times out leaves the caller's variable as it was.
  EXPECT_EQ(value, 0x77);
  board_->Guest().SetSilent(4, false);
  EXPECT_TRUE(m.ReadGuestEx(4, 0, value));
}

TEST_F(GuestBusTest, PendingLastsTheGivenNumberOfReads) {
  board_->Guest().SetPendingReads(3);
  PciDevice& pci = board_->Pci();
  // Bit 23 marks a write, the device number starts at bit 20, the register at bit 16, and the data
  // is in the low byte: a write of 0x99 to register 2 of device 4.
  pci.Write32(0x200, (8 | 4) << 20 | 2 << 16 | 0x99);
  EXPECT_NE(pci.Read32(0x200) & BusMaster::kPending, 0u);
  // The pending flag seen through a byte read: bit 1 of 0x203 is bit 25 of the word. This read
  // counts as the second of the three, and the chip has not been written yet.
  EXPECT_NE(pci.Read8(0x203) & 0x02, 0u);
  EXPECT_EQ(chip_.writes.size(), 0u);
  EXPECT_NE(pci.Read32(0x200) & BusMaster::kPending, 0u);  // third read completes the cycle
  EXPECT_EQ(pci.Read32(0x200) & BusMaster::kPending, 0u);
  EXPECT_EQ(chip_.regs[2], 0x99);
}

TEST_F(GuestBusTest, BusStuckPendingDefeatsTheDriversBound) {
  board_->Guest().SetPendingReads(GuestBus::kPendingForever);
  BusMaster m(board_->Pci());
  // Without bit 23 this is a read cycle, and it never completes. CheckGuest still gives 0, so the
  // stuck bus shows in WaitNotPending running out of polls.
  board_->Pci().Write32(0x200, 4 << 20);
  EXPECT_EQ(m.CheckGuest(), 0);
  EXPECT_FALSE(m.WaitNotPending());
}

TEST_F(GuestBusTest, StartingACycleWhilePendingIsDroppedAndCounted) {
  board_->Guest().SetPendingReads(20);
  PciDevice& pci = board_->Pci();
  // The same fields by byte lane: 0xC5 at 0x202 selects a write to device 4, register 5. It starts
  // nothing yet; the data byte at 0x200 does.
  pci.Write8(0x202, 0x80 | 4 << 4 | 5);
  pci.Write8(0x200, 0x01);
  Verifier::Capture seen;
  pci.Write8(0x200, 0x02);  // still pending: lost
  EXPECT_EQ(board_->Guest().Overruns(), 1u);
  EXPECT_TRUE(seen.Saw("started while one was pending"));
  // Twenty reads let the first cycle finish. Its byte 0x01 arrives and the overrunning 0x02 does
  // not.
  for (int i = 0; i < 20; ++i) pci.Read32(0x200);
  EXPECT_EQ(chip_.writes, (std::vector<std::pair<uint8_t, uint8_t>>{{5, 0x01}}));
}

TEST_F(GuestBusTest, StringTransfersOnTheByteLanes) {
  board_->Guest().SetPendingReads(2);  // a slow bus, still inside the 8-read poll
  BusMaster m(board_->Pci());
  const std::vector<uint8_t> data = {0x10, 0x20, 0x30, 0x40, 0x50};
  EXPECT_TRUE(m.WriteStringGuest(4, 7, data));
  ASSERT_EQ(chip_.writes.size(), data.size());
  // All five bytes go to register 7, since a string transfer does not step the register number.
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(chip_.writes[i], (std::pair<uint8_t, uint8_t>{7, data[i]}));
  EXPECT_EQ(board_->Guest().Overruns(), 0u);

  chip_.regs[1] = 0xAB;
  std::vector<uint8_t> read;
  EXPECT_TRUE(m.ReadStringGuest(4, 1, read, 3));
  EXPECT_EQ(read, (std::vector<uint8_t>{0xAB, 0xAB, 0xAB}));
  int readCycles = 0;
  // Counts read cycles alone, as the five writes above are in the same log.
  for (const GuestCycle& c : board_->Guest().Cycles()) readCycles += c.Write ? 0 : 1;
  EXPECT_EQ(readCycles, 3) << "the last byte starts no further cycle";
}

TEST_F(GuestBusTest, StringWriteStopsWhenTheBusStaysPending) {
  board_->Guest().SetPendingReads(9);  // one read longer than the driver polls
  BusMaster m(board_->Pci());
  EXPECT_FALSE(m.WriteStringGuest(4, 0, {1, 2, 3}));
  // Lets the cycle that was still pending finish, so that the byte count below is final.
  for (int i = 0; i < 10; ++i) board_->Pci().Read32(0x200);
  EXPECT_EQ(chip_.writes.size(), 1u) << "no byte stored twice, no byte after the stop";
  EXPECT_EQ(board_->Guest().Overruns(), 0u);
}

TEST_F(GuestBusTest, GuestFiveAnswersAnyByte) {
  BusMaster m(board_->Pci());
  board_->Guest5().SetValue(0x3C);
  uint8_t value = 0;
  // The value does not depend on the register number, unlike with the chip in slot 4.
  for (int reg = 0; reg < 8; ++reg) {
    EXPECT_TRUE(m.ReadGuestEx(5, reg, value));
    EXPECT_EQ(value, 0x3C);
  }
  EXPECT_EQ(m.WriteGuest(5, 2, 0x01), 0);
  EXPECT_EQ(board_->Guest5().Reads(), 8u);
  EXPECT_EQ(board_->Guest5().Writes().Size(), 1u);
  board_->Guest5().SetPresent(false);
  EXPECT_FALSE(m.ReadGuestEx(5, 0, value));
}

}  // namespace
