/*
 * Drives the simulated video decoders through the board's PCI device, as a driver would, and
 * compares the result with the state of the chip objects. BusMaster turns calls into I2C traffic,
 * FpMaster builds the indirect FP access on top of it, and the parameterised fixture runs one set
 * of cases against two VPX chips with their own addresses and bit masks. Tests also reach round
 * the bus, setting up a chip directly or reading its logs. Machine is reset before a test builds
 * its first board, and chip pointers are borrowed from the board, so they end with it.
 */
#include "Board/LumoBoard.h"
#include "Board/Saa7110.h"
#include "Board/Vpx3220.h"
#include "Board/Vpx3225.h"

#include <gtest/gtest.h>

#include <vector>

#include "BusMaster.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

// --- SAA7110 ---

TEST(Saa7110Test, ProbeIsAcknowledgedOnlyWhenPresent) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::Tarn);
  Saa7110* chip = board.DecoderAs<Saa7110>();
  ASSERT_NE(chip, nullptr);
  BusMaster m(board.Pci());
  // The result is the chip's acknowledgement, so a probe needs no register content; the same call
  // turns false once the chip is set absent.
  EXPECT_TRUE(m.WriteI2C_Primitive(0x9C, 0));
  chip->SetPresent(false);
  EXPECT_FALSE(m.WriteI2C_Primitive(0x9C, 0));
}

TEST(Saa7110Test, StreamStepsThroughAllRegistersAndStopsAtTheEnd) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::Tarn);
  Saa7110* chip = board.DecoderAs<Saa7110>();
  BusMaster m(board.Pci());
  std::vector<uint8_t> image(Saa7110::kRegisters);
  // The last register is 0x34, so the pattern runs from 0xA0 to 0xD4 without wrapping. All values
  // differ, and a byte stored in the wrong register shows up in the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_TRUE(m.WriteI2C_StreamStart(0x9C, 0, image));
  const auto regs = chip->Image();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), regs.begin()));
  EXPECT_EQ(chip->Transactions().size(), 1u);
  // The sub-address byte is not logged as a write, so the count equals the number of data bytes.
  EXPECT_EQ(chip->Writes().Size(), Saa7110::kRegisters);

  // One byte past register 0x34 is refused; so is a sub-address past it.
  std::vector<uint8_t> tooLong(Saa7110::kRegisters + 1, 0x11);
  EXPECT_FALSE(m.WriteI2C_StreamStart(0x9C, 0, tooLong));
  // The refusal comes after the valid bytes were stored: register 0x34 held 0xD4 from the first
  // stream and now holds 0x11.
  EXPECT_EQ(chip->Get(0x34), 0x11);
  EXPECT_FALSE(m.WriteI2C_Primitive(0x9C, 0x35));
  // Single writes land where addressed.
  EXPECT_TRUE(m.WriteI2C(0x9C, 0x0E, 0x18));
  EXPECT_EQ(chip->Get(0x0E), 0x18);
}

// --- VPX ---

// FP access through the chip's I2C window, as the driver does it.
class FpMaster {
 public:
  FpMaster(BusMaster& m, const VpxLayout& layout) : m_(m), l_(layout) {}
  // Polls the status register until the busy bit is clear. A failed I2C read and an exhausted
  // bound both give false, so the caller cannot tell them apart. There is no delay between polls;
  // the bound counts status reads, which is also the unit of SetBusyReads.
  bool WaitIdle(int bound = 100) {
    for (int i = 0; i < bound; ++i) {
      uint8_t status = 0;
      if (!m_.ReadI2C(l_.Address, l_.FpStatus, status)) return false;
      if (!(status & VpxChip::kFpBusy)) return true;
    }
    return false;
  }
  // The address write makes the chip busy by itself, hence the second wait before the data. The &&
  // chain stops at the first failure, so no data follows an address that was refused. Nothing
  // waits after the data word; the next access does that with its leading WaitIdle.
  bool Write(uint16_t address, uint16_t value) {
    return WaitIdle() && m_.WriteI2C16(l_.Address, l_.FpWriteAddress, address) && WaitIdle() &&
           m_.WriteI2C16(l_.Address, l_.FpData, value);
  }
  // Same sequence as Write, but the address goes to the read-address register, and the data
  // register is read once the chip is idle again.
  bool Read(uint16_t address, uint16_t& value) {
    return WaitIdle() && m_.WriteI2C16(l_.Address, l_.FpReadAddress, address) && WaitIdle() &&
           m_.ReadI2C16(l_.Address, l_.FpData, value);
  }

 private:
  // Held by reference, so the BusMaster must outlive this object, while the layout is a copy.
  BusMaster& m_;
  VpxLayout l_;
};

// What differs between the two chips under test. Window is the first of six consecutive FP
// addresses, WindowLatch is the one bit of LatchBits that takes the window over, and Chip serves
// to name the test instance.
struct VpxCase {
  BoardPreset Preset;
  DecoderChip Chip;
  uint8_t Address;
  uint16_t Part;
  uint16_t Control;
  uint16_t LatchBits;
  uint16_t Window;
  uint16_t WindowLatch;
};

class VpxModelTest : public ::testing::TestWithParam<VpxCase> {
 protected:
  // The cast gives null if the preset carries no decoder or one of another family. The fatal
  // assertion then ends SetUp, and googletest skips the test body, so the tests can use chip_
  // without checking it.
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(GetParam().Preset);
    chip_ = dynamic_cast<VpxChip*>(board_->Decoder());
    ASSERT_NE(chip_, nullptr);
    m_ = std::make_unique<BusMaster>(board_->Pci());
    fp_ = std::make_unique<FpMaster>(*m_, chip_->Layout());
  }
  // Declaration order matters: members are destroyed in reverse, so fp_ goes before the BusMaster
  // it refers to, and both go before the board. chip_ points into the board and is not owned.
  std::unique_ptr<LumoBoard> board_;
  VpxChip* chip_ = nullptr;
  std::unique_ptr<BusMaster> m_;
  std::unique_ptr<FpMaster> fp_;
};

TEST_P(VpxModelTest, PartNumberAndReadOnlyIdentity) {
  const VpxCase& c = GetParam();
  EXPECT_EQ(chip_->Layout().Address, c.Address);
  uint8_t lo = 0, hi = 0;
  ASSERT_TRUE(m_->ReadI2C(c.Address, 0x01, lo));
  ASSERT_TRUE(m_->ReadI2C(c.Address, 0x02, hi));
  // Register 0x01 holds the low byte and 0x02 the high byte.
  EXPECT_EQ(hi << 8 | lo, c.Part);
  // The write is acknowledged on the bus although it changes nothing, so a master cannot recognise
  // a read-only register by the return value.
  EXPECT_TRUE(m_->WriteI2C(c.Address, 0x01, 0x00));
  EXPECT_EQ(chip_->GetI2c(0x01), c.Part & 0xFF) << "part number is read-only";
  // The version register ignores writes.
  const uint16_t version = chip_->GetFp(chip_->Layout().VersionRegister);
  EXPECT_TRUE(fp_->Write(chip_->Layout().VersionRegister, 0x123));
  uint16_t read = 0;
  EXPECT_TRUE(fp_->Read(chip_->Layout().VersionRegister, read));
  EXPECT_EQ(read, version);
}

TEST_P(VpxModelTest, FpWindowWritesAndReadsTwelveBitWords) {
  // FP words are 12 bits wide: 0xF7FF loses its top four bits and is stored, and logged, as 0x7FF.
  EXPECT_TRUE(fp_->Write(0x1C, 0xF7FF));
  EXPECT_EQ(chip_->GetFp(0x1C), 0x7FF);
  chip_->SetFp(0x88, 0xA17);
  uint16_t value = 0;
  EXPECT_TRUE(fp_->Read(0x88, value));
  EXPECT_EQ(value, 0xA17);
  const auto writes = chip_->FpWrites().At(0x1C);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Value, 0x7FFu);
  // Confirms that the waits in FpMaster are sufficient: none of the accesses above hit a busy
  // chip.
  EXPECT_EQ(chip_->BusyViolations(), 0u);
  // Plain I2C registers step their pointer.
  EXPECT_TRUE(m_->WriteI2C_StreamStart(chip_->Layout().Address, 0xD0, {0x45, 0x46}));
  EXPECT_EQ(chip_->GetI2c(0xD0), 0x45);
  EXPECT_EQ(chip_->GetI2c(0xD1), 0x46);
}

TEST_P(VpxModelTest, BusyAfterEachAccessAndStuckOnRequest) {
  const uint8_t addr = chip_->Layout().Address;
  chip_->SetBusyReads(3);
  // Writing the address alone starts the busy period. Three status reads then show the bit set and
  // the fourth shows it clear.
  EXPECT_TRUE(m_->WriteI2C16(addr, chip_->Layout().FpWriteAddress, 0x1C));
  uint8_t status = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m_->ReadI2C(addr, chip_->Layout().FpStatus, status));
    EXPECT_EQ(status & VpxChip::kFpBusy, VpxChip::kFpBusy) << i;
  }
  ASSERT_TRUE(m_->ReadI2C(addr, chip_->Layout().FpStatus, status));
  EXPECT_EQ(status & VpxChip::kFpBusy, 0);

  // Accessing without waiting is noticed.
  EXPECT_TRUE(m_->WriteI2C16(addr, chip_->Layout().FpData, 0x100));
  {
    // The first data write came after the chip was idle but left it busy again. This second one
    // follows without a poll, is still acknowledged on the bus, and counts as one violation.
    Verifier::Capture seen;
    EXPECT_TRUE(m_->WriteI2C16(addr, chip_->Layout().FpData, 0x100));
    EXPECT_EQ(chip_->BusyViolations(), 1u);
    EXPECT_TRUE(seen.Saw("while the FP interface is busy"));
  }

  chip_->SetBusyStuck(true);
  EXPECT_FALSE(fp_->WaitIdle(500));
  chip_->SetBusyStuck(false);
  EXPECT_TRUE(fp_->WaitIdle());
}

TEST_P(VpxModelTest, LatchBitsClearAfterTheSetReadsOrNever) {
  const VpxCase& c = GetParam();
  // With a setting of 4, reads one to four still show the latch bits and the fifth shows them
  // clear. That makes the five reads counted below.
  chip_->SetLatchReads(4);
  ASSERT_TRUE(fp_->Write(c.Control, 0x001 | c.LatchBits));
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(fp_->Read(c.Control, value));
    EXPECT_EQ(value & c.LatchBits, c.LatchBits) << i;
  }
  ASSERT_TRUE(fp_->Read(c.Control, value));
  EXPECT_EQ(value, 0x001) << "only the latch bits clear";
  EXPECT_EQ(chip_->FpReads(c.Control), 5u);

  chip_->SetLatchNeverClears(true);
  ASSERT_TRUE(fp_->Write(c.Control, c.LatchBits));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(fp_->Read(c.Control, value));
  EXPECT_EQ(value, c.LatchBits);
}

// Window 1 takes effect at the window latch only: the chip works with what was latched, not
// with what the registers hold since.
TEST_P(VpxModelTest, WindowTakesEffectAtTheWindowLatch) {
  const VpxCase& c = GetParam();
  const uint16_t rows[6] = {0xA13, 0xF9, 0xF9, 0, 0x280, 0x280};
  // Fills the six window registers in ascending order; these writes alone must not change the
  // active window.
  for (uint16_t i = 0; i < 6; ++i) ASSERT_TRUE(fp_->Write(static_cast<uint16_t>(c.Window + i), rows[i]));
  EXPECT_FALSE(chip_->Window().has_value()) << "nothing latched yet";
  ASSERT_TRUE(fp_->Write(c.Control, c.LatchBits & ~c.WindowLatch));
  EXPECT_FALSE(chip_->Window().has_value()) << "the other latch bits leave the window";
  ASSERT_TRUE(fp_->Write(c.Control, c.WindowLatch));
  const VpxWindow ntsc{0x013, 0xF9, 0xF9, 0, 0x280, 0x280};  // flag bits 9-11 are not the begin
  EXPECT_EQ(chip_->Window(), ntsc);
  // Changes the third window register from 0xF9 to 0x129 without a new latch, so the latched copy
  // must keep 0xF9.
  ASSERT_TRUE(fp_->Write(static_cast<uint16_t>(c.Window + 2), 0x129));
  EXPECT_EQ(chip_->Window(), ntsc);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, VpxModelTest,
    ::testing::Values(VpxCase{BoardPreset::TarnPlus, DecoderChip::VPX3220, 0x8E, Vpx3220::kPartVpx3220A,
                              Vpx3220::kFpControl, Vpx3220::kControlLatchBits, Vpx3220::kFpWindow,
                              Vpx3220::kControlWindowLatch},
                      VpxCase{BoardPreset::VelaPlus, DecoderChip::VPX3225, 0x86, Vpx3225::kPart,
                              Vpx3225::kFpControl, Vpx3225::kControlLatchBits, Vpx3225::kFpWindow,
                              Vpx3225::kControlWindowLatch}),
    [](const auto& info) { return info.param.Chip == DecoderChip::VPX3220 ? "Vpx3220" : "Vpx3225"; });

TEST(Vpx3220ModelTest, DetectedStandardBitsAreTheChipsOwn) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlus);
  Vpx3220* chip = board.DecoderAs<Vpx3220>();
  ASSERT_NE(chip, nullptr);
  BusMaster m(board.Pci());
  FpMaster fp(m, chip->Layout());
  chip->SetDetectedStandard(5);
  ASSERT_TRUE(fp.Write(Vpx3220::kFpDetect, 0x040));  // a write sets bit 6, keeps bits 3-5
  uint16_t value = 0;
  ASSERT_TRUE(fp.Read(Vpx3220::kFpDetect, value));
  // 5 << 3 is 0x28, so together with bit 6 the word reads 0x68.
  EXPECT_EQ(value, 0x040 | 5 << 3);
  // The standard word's bit 4 clears once the chip has switched.
  ASSERT_TRUE(fp.Write(Vpx3220::kFpStandard, 0x013));
  // The <= gives one read more than the latch lasts, and value keeps that last one. 0x013 without
  // bit 4 is 0x003.
  for (int i = 0; i <= static_cast<int>(VpxChip::kDefaultLatchReads); ++i) ASSERT_TRUE(fp.Read(Vpx3220::kFpStandard, value));
  EXPECT_EQ(value, 0x003);
}

// On its board the detection reports the line system of the signal at the input; a standard a
// test sets wins over it.
TEST(Vpx3220ModelTest, DetectionFollowsTheInputSignal) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlus);
  Vpx3220* chip = board.DecoderAs<Vpx3220>();
  BusMaster m(board.Pci());
  FpMaster fp(m, chip->Layout());
  // Goes over the bus on each call, so a changed input signal is seen without writing the detect
  // register first.
  auto detected = [&] {
    uint16_t value = 0;
    EXPECT_TRUE(fp.Read(Vpx3220::kFpDetect, value));
    return (value & Vpx3220::kDetectBits) >> 3;
  };
  board.Fields().SetLineSystem(LineSystem::Lines525);
  EXPECT_EQ(detected(), Vpx3220::kDetected525);
  board.Fields().SetLineSystem(LineSystem::Lines625);
  EXPECT_EQ(detected(), Vpx3220::kDetected625);
  // The input is still a 625-line signal here, so a result of 3 can come only from the value set.
  chip->SetDetectedStandard(3);
  EXPECT_EQ(detected(), 3);
}

TEST(DecoderPresetTest, EachBoardCarriesItsDecoder) {
  Machine::ResetForTest();
  for (BoardPreset preset : AllPresets()) {
    LumoBoard board(preset);
    const BoardModel& model = board.Model();
    switch (model.Decoder) {
      case DecoderChip::None: EXPECT_EQ(board.Decoder(), nullptr); break;
      case DecoderChip::SAA7110: EXPECT_NE(board.DecoderAs<Saa7110>(), nullptr); break;
      case DecoderChip::VPX3220: EXPECT_NE(board.DecoderAs<Vpx3220>(), nullptr); break;
      case DecoderChip::VPX3225: EXPECT_NE(board.DecoderAs<Vpx3225>(), nullptr); break;
    }
    // Boards without a decoder have no address to compare.
    if (board.Decoder()) {
      EXPECT_EQ(board.Decoder()->Address(), model.DecoderAddress) << model.Name;
    }
  }
}

}  // namespace
