/*
 * Exercises the bridge registers of a simulated board through its PCI device. The tests build a
 * board preset, access registers by offset, and compare what reads back with the write log, the
 * observers or the interrupt line. They cover register storage, GPIO with the board id, interrupt
 * status and enables, and accesses that the bridge must ignore or report.
 */
#include "Board/LumoBoard.h"

#include <gtest/gtest.h>

#include <vector>

#include "Win/Verifier.h"

namespace {

using namespace SimBoard;

class BridgeTest : public ::testing::Test {
 protected:
  // Starting from a fresh clock lets a test expect exact log times, such as 50 after a stall of
  // 50.
  void SetUp() override { Machine::ResetForTest(); }
};

TEST_F(BridgeTest, PlainRegistersStoreAndLogEveryWrite) {
  LumoBoard board(BoardPreset::TarnPlus);
  PciDevice& pci = board.Pci();
  Machine::Stall(50);
  pci.Write32(0x100, 0xE0000009);
  pci.Write8(0x105, 0x12);
  EXPECT_EQ(pci.Read32(0x100), 0xE0000009u);
  // Byte 0x105 is the second lane of the register at 0x104, so 0x12 lands in bits 8-15.
  EXPECT_EQ(pci.Read32(0x104), 0x00001200u);
  EXPECT_EQ(pci.Read8(0x103), 0xE0u);
  const auto log = board.GetBridge().Writes().Entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Where, 0x100u);
  EXPECT_EQ(log[0].Width, 4);
  EXPECT_EQ(log[0].Value, 0xE0000009u);
  EXPECT_EQ(log[0].Time, 50);
  EXPECT_EQ(log[1].Where, 0x105u);
  EXPECT_EQ(log[1].Width, 1);
  EXPECT_EQ(log[1].Value, 0x12u);
}

// The bring-up self-test of register 0x000.
bool SelfTest(PciDevice& pci) {
  pci.Write32(0x000, 0x0005A5A5);
  // The mask keeps the bits written as 1, plus bit 31 and bits 20-27, which must read 0. Across
  // both patterns each of the low 20 bits is written as 1 once and checked.
  if ((pci.Read32(0x000) & 0x8FF5A5A5) != 0x0005A5A5) return false;
  pci.Write32(0x000, 0x400A5A5A);
  if ((pci.Read32(0x000) & 0xCFFA5A5A) != 0x400A5A5A) return false;
  pci.Write32(0x000, 0);
  return true;
}

TEST_F(BridgeTest, SelfTestPatternPassesUnlessBitsAreStuck) {
  LumoBoard good(BoardPreset::TarnPlus);
  EXPECT_TRUE(SelfTest(good.Pci()));
  LumoBoard bad(BoardPreset::TarnPlus);
  // Bit 5 is held at 0. The first pattern ends in 0xA5, which has that bit set, so the first
  // comparison already fails.
  bad.GetBridge().SetStuckBits(0x000, 0x00000020, 0);
  EXPECT_FALSE(SelfTest(bad.Pci()));
}

TEST_F(BridgeTest, RegistersKeepOnlyTheirImplementedBits) {
  LumoBoard board(BoardPreset::TarnPlus);
  PciDevice& pci = board.Pci();
  const std::pair<uint32_t, uint32_t> implemented[] = {
      // Bit 31 and bits 20-29 of the front end read 0: exactly what the self-test looks at.
      {0x000, 0x400FFFFF}, {0x004, 0x400FFFFF}, {0x018, 0xFF3FF3FF},
      {0x100, 0xE000007F}, {0x118, 0x00000001}, {0x11C, 0xFFFFFFFC},
  };
  for (const auto& [offset, bits] : implemented) {
    pci.Write32(offset, 0xFFFFFFFF);
    EXPECT_EQ(pci.Read32(offset), bits) << offset;
    pci.Write32(offset, 0);
    // A byte write to the top lane must pass through the same bit mask. For 0x118, where only bit
    // 0 exists, the register stays 0.
    pci.Write8(offset + 3, 0xFF);
    EXPECT_EQ(pci.Read32(offset), bits & 0xFF000000) << offset;
    pci.Write32(offset, 0);
  }
  pci.Write32(0x008, 0xFFFFFFFF);  // a neighbour stays plain storage
  EXPECT_EQ(pci.Read32(0x008), 0xFFFFFFFFu);
  // A bit stuck high outside the implemented ones fails the self-test.
  board.GetBridge().SetStuckBits(0x000, 0x80000000, 0x80000000);
  // With bit 31 held high the first read gives 0x8005A5A5 instead of 0x0005A5A5.
  EXPECT_FALSE(SelfTest(pci));
}

uint8_t BoardIdAfterReset(PciDevice& pci) {
  // The low byte selects the lines used as inputs, here all eight, so the top byte of 0x02C shows
  // the id lines and not the output latch.
  pci.Write32(0x028, 0xFF);
  pci.Write32(0x028, 0x010000FF);
  pci.Write32(0x028, 0x010000FF);
  return static_cast<uint8_t>(pci.Read32(0x02C) >> 24);
}

TEST_F(BridgeTest, GpioInputsReadTheBoardIdOfEachModel) {
  const struct {
    BoardPreset preset;
    uint8_t id;
  } cases[] = {
      {BoardPreset::Tarn, 0xB8},           {BoardPreset::TarnPlus, 0xD8},
      {BoardPreset::VelaPlus, 0xE8},       {BoardPreset::TarnPlusMse, 0xF8},
      {BoardPreset::TarnPlusRimble, 0x7E}, {BoardPreset::VelaPlusRimble, 0x76},
      {BoardPreset::NoBoard, 0xFF},        {BoardPreset::UnknownId, 0x5A},
  };
  for (const auto& c : cases) {
    LumoBoard board(c.preset);
    EXPECT_EQ(BoardIdAfterReset(board.Pci()), c.id) << board.Model().Name;
  }
}

TEST_F(BridgeTest, GpioOutputsReadTheirLatchAndInputsTheLines) {
  LumoBoard board(BoardPreset::Tarn);  // id 0xB8: line 6 low when an input
  PciDevice& pci = board.Pci();
  pci.Write32(0x028, 0x01000040);  // line 6 input, the rest outputs
  pci.Write32(0x02C, 0xEB000008);
  EXPECT_EQ(pci.Read32(0x02C), 0xAB000008u);  // bit 30 comes from the id line
  pci.Write32(0x028, 0x01000000);  // line 6 an output too
  EXPECT_EQ(pci.Read32(0x02C), 0xEB000008u);
  // A chip driving an input line overrides the id there.
  pci.Write32(0x028, 0x01000040);
  board.GetBridge().SetGpioInputSource(6, [] { return true; });
  EXPECT_EQ(pci.Read32(0x02C) >> 24, 0xEBu);
}

TEST_F(BridgeTest, InterruptLineFollowsStatusEnablesAndPin) {
  LumoBoard board(BoardPreset::TarnPlus);
  Bridge& bridge = board.GetBridge();
  PciDevice& pci = board.Pci();
  std::vector<bool> reports;
  pci.SetInterruptLine([&](bool level) { reports.push_back(level); });
  // Installing the callback reports the current level at once, which is the first entry in the
  // list.
  ASSERT_EQ(reports, std::vector<bool>{false});

  bridge.RaiseInterrupt(Bridge::kIntJpegReport);
  EXPECT_EQ(pci.Read32(0x03C), Bridge::kIntJpegReport);
  EXPECT_FALSE(pci.InterruptAsserted());  // not enabled
  pci.Write32(0x040, Bridge::kIntJpegReport);
  EXPECT_FALSE(pci.InterruptAsserted());  // enabled, but no pin
  pci.Write32(0x040, Bridge::kIntJpegReport | Bridge::kIntPinEnable);
  EXPECT_TRUE(pci.InterruptAsserted());
  // The status bit is still pending, but its own enable is gone, so the line must fall.
  pci.Write32(0x040, Bridge::kIntGirq0 | Bridge::kIntPinEnable);  // another source only
  EXPECT_FALSE(pci.InterruptAsserted());
  pci.Write32(0x040, Bridge::kIntJpegReport | Bridge::kIntPinEnable);
  pci.Write32(0x03C, Bridge::kIntJpegReport);  // write 1 to clear
  EXPECT_FALSE(pci.InterruptAsserted());
  EXPECT_EQ(pci.Read32(0x03C), 0u);
  // Only level changes are reported after the first entry. Raising the source and enabling it
  // without the pin leave the line low and add nothing.
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(BridgeTest, StatusClearsOnlyTheBitsWrittenAsOne) {
  LumoBoard board(BoardPreset::TarnPlus);
  Bridge& bridge = board.GetBridge();
  PciDevice& pci = board.Pci();
  const uint32_t all = Bridge::kIntGirq1 | Bridge::kIntGirq0 | Bridge::kIntCodeReport | Bridge::kIntJpegReport;
  bridge.RaiseInterrupt(all);
  // Three of the four pending sources are written as 1, so only the code report remains.
  pci.Write32(0x03C, 0x40000000 | 0x20000000 | 0x08000000);  // the three sources the driver names
  EXPECT_EQ(pci.Read32(0x03C), Bridge::kIntCodeReport);
  // A read-modify-write writes every pending bit back as 1: everything clears.
  bridge.RaiseInterrupt(all);
  pci.Write32(0x03C, pci.Read32(0x03C) | 0x20000000);
  EXPECT_EQ(pci.Read32(0x03C), 0u);
  // Writing 0s clears nothing; byte lanes clear their own bits.
  bridge.RaiseInterrupt(all);
  pci.Write32(0x03C, 0);
  EXPECT_EQ(pci.Read32(0x03C), all);
  // Offset 0x03F is the top byte lane, so 0x40 there is bit 30 of the status and clears that
  // source alone.
  pci.Write8(0x03F, 0x40);
  EXPECT_EQ(pci.Read32(0x03C), all & ~Bridge::kIntGirq1);
}

TEST_F(BridgeTest, HandlerMayClearTheStatusFromInsideTheLineReport) {
  LumoBoard board(BoardPreset::TarnPlus);
  PciDevice& pci = board.Pci();
  int serviced = 0;
  pci.Write32(0x040, Bridge::kIntJpegReport | Bridge::kIntPinEnable);
  pci.SetInterruptLine([&](bool level) {
    // Clearing the status lowers the line and calls this handler again from within itself; the low
    // report must return here so that it is not counted as a service.
    if (!level) return;
    ++serviced;
    pci.Write32(0x03C, pci.Read32(0x03C));
  });
  board.GetBridge().RaiseInterrupt(Bridge::kIntJpegReport);
  EXPECT_EQ(serviced, 1);
  EXPECT_FALSE(pci.InterruptAsserted());
}

TEST_F(BridgeTest, AbsentBridgeReadsAllOnesAndIgnoresWrites) {
  LumoBoard board(BoardPreset::TarnPlus);
  board.GetBridge().SetPresent(false);
  board.Pci().Write32(0x100, 0x1234);
  EXPECT_EQ(board.Pci().Read32(0x100), 0xFFFFFFFFu);
  EXPECT_EQ(board.GetBridge().Writes().Size(), 0u);
  board.GetBridge().SetPresent(true);
  // Reading 0 once the bridge is back shows that the earlier write was dropped and not merely
  // hidden.
  EXPECT_EQ(board.Pci().Read32(0x100), 0u);
}

TEST_F(BridgeTest, AccessOutsideTheWindowIsReported) {
  LumoBoard board(BoardPreset::TarnPlus);
  Verifier::Capture capture;
  EXPECT_EQ(board.Pci().Read32(0x1000), 0xFFFFFFFFu);
  // A 4-byte write at 0x102 is not aligned to its size. With the read at 0x1000 this makes two
  // reports, and the write must not reach the log.
  board.Pci().Write32(0x102, 1);
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(board.GetBridge().Writes().Size(), 0u);
}

TEST_F(BridgeTest, WriteObserversSeeTheStoredValue) {
  LumoBoard board(BoardPreset::TarnPlus);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  board.GetBridge().AddWriteObserver([&](uint32_t offset, uint32_t value) { seen.push_back({offset, value}); });
  board.Pci().Write32(0x104, 0x80);
  board.Pci().Write8(0x104, 0xA1);
  ASSERT_EQ(seen.size(), 2u);
  // The byte write is reported with the register's stored 32-bit value: 0xA1 has replaced the
  // earlier 0x80 in the low lane.
  EXPECT_EQ(seen[1], (std::pair<uint32_t, uint32_t>{0x104, 0xA1}));
}

TEST_F(BridgeTest, PresetIdentities) {
  for (BoardPreset preset : AllPresets()) {
    LumoBoard board(preset);
    const PciIdentity& id = board.Pci().Identity();
    EXPECT_EQ(id.DeviceId, 0x6057) << board.Model().Name;
    const bool accepted = id.SubsystemVendorId == 0 || id.SubsystemVendorId == 0x1031;
    // Comparing the two conditions for equality checks both directions: the one preset named here
    // must be refused, and the others must be accepted.
    EXPECT_EQ(accepted, preset != BoardPreset::OxtelPlus) << board.Model().Name;
    EXPECT_EQ(board.Im() != nullptr, board.Model().Encoder == EncoderChip::MSE3000) << board.Model().Name;
    // These two ids must occur with the second bridge variant and with no other.
    const bool second = board.Model().BoardId == 0x76 || board.Model().BoardId == 0x7E;
    EXPECT_EQ(second, board.Model().Variant == BridgeVariant::Second) << board.Model().Name;
  }
}

}  // namespace
