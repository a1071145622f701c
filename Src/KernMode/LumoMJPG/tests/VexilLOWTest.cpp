// The bridge's low layer against the simulated board, on both bridge variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Board/GuestBus.h"
#include "Kernel/Irql.h"
#include "Kernel/MachineClock.h"
#include "LumoIoctl.h"
#include "Testing/MappedBoard.h"
#include "Testing/RegistrySandbox.h"
#include "VexilLOW.h"

namespace {

using LumoTesting::MappedBoard;
using SimBoard::BoardPreset;

// A guest chip of eight registers; reads of register 0 step through a byte sequence (a FIFO).
class GuestChip : public SimBoard::GuestDevice {
 public:
  // Returning true means the chip answered. Each read of register 0 uses up one value, so a read
  // cycle too many shows as a gap in the sequence.
  bool GuestRead(uint8_t reg, uint8_t& value) override {
    if (reg == 0) {
      value = fifo_++;
      return true;
    }
    value = regs_[reg];
    return true;
  }
  // Bytes for register 0 are also logged in order, which lets the string tests see lost, swapped
  // or repeated bytes. They do not feed the sequence that reads of register 0 return.
  bool GuestWrite(uint8_t reg, uint8_t value) override {
    regs_[reg] = value;
    if (reg == 0) written_.push_back(value);
    return true;
  }
  std::array<uint8_t, 8> regs_{};
  std::vector<uint8_t> written_;
  // Starts above zero, so bytes from the sequence differ from a zeroed buffer.
  uint8_t fifo_ = 0x10;
};

// The slot of the audio codec, which the audio probe test relies on and asserts at compile time.
constexpr int kChipSlot = 4;
// No test attaches a chip here, so a cycle to this slot ends in a timeout.
constexpr int kAbsentSlot = 3;

// Runs each test on both bridge variants with a guest chip in one slot. Tests drive the Vexil
// functions through the board extension and check the result in the bridge's write log, its stored
// registers, the guest bus's cycles or the chip itself.
class VexilLOWTest : public ::testing::TestWithParam<BoardPreset> {
 protected:
  void SetUp() override {
    // The simulated machine is reset before the board is built, so a board never starts on the
    // state of the test before.
    Machine::ResetForTest();
    board_ = std::make_unique<MappedBoard>(GetParam());
    b_ = board_->Ext();
    Guest().Attach(kChipSlot, &chip_);
  }
  // The bus was given the address of chip_, and members are destroyed in reverse order, so chip_
  // goes before board_. Detaching here keeps the bus from holding a pointer to a destroyed chip.
  void TearDown() override { Guest().Detach(kChipSlot); }

  SimBoard::GuestBus& Guest() { return board_->Board().Guest(); }
  SimBoard::Bridge& Bridge() { return board_->Bridge(); }
  bool Second() const { return GetParam() == BoardPreset::TarnPlusRimble; }
  // The bridge's write log from a mark on.
  void ClearLog() { mark_ = Bridge().Writes().Size(); }
  // A copy of the log from the mark on; later writes do not appear in it.
  std::vector<SimBoard::WriteRecord> Logged() {
    auto all = Bridge().Writes().Entries();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  size_t LogSize() { return Bridge().Writes().Size() - mark_; }
  // Every write to one register since the mark.
  std::vector<uint32_t> WritesTo(uint32_t offset) {
    std::vector<uint32_t> values;
    for (const auto& w : Logged())
      if (w.Where == offset) values.push_back(w.Value);
    return values;
  }
  // The GPIO lines as outputs, as the bring-up leaves them.
  void GpioAsOutputs() { Vexil_WriteReg(b_, VEXIL_SYSTEM_CONTROL, 0x01000000); }
  // The top byte as the bridge stores it, which is what was written and not the level on the pins.
  uint8_t GpioLatch() { return static_cast<uint8_t>(Bridge().Stored(VEXIL_GPIO) >> 24); }
  // Asks the bus model directly, so looking at the timeout flag does not go through the driver
  // functions under test.
  uint32_t PostOffice() { return Guest().ReadPostOffice(); }

  std::unique_ptr<MappedBoard> board_;
  BoardExtension* b_ = nullptr;
  GuestChip chip_;
  size_t mark_ = 0;
};

INSTANTIATE_TEST_SUITE_P(BothVariants, VexilLOWTest,
                         ::testing::Values(BoardPreset::Tarn, BoardPreset::TarnPlusRimble),
                         [](const auto& info) { return info.param == BoardPreset::Tarn ? "First" : "Second"; });

// --- registers, board id, self-test --------------------------------------------------------

TEST_P(VexilLOWTest, ModifyRegKeepsTheOtherBitsAndModifyGpioOnlyTheTopByte) {
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000009);
  // Clear first, then set: 0xE0000009 without 0x08 is 0xE0000001, and with 0x20 it is 0xE0000021.
  Vexil_ModifyReg(b_, VEXIL_JPEG_MODE, 0x00000008, 0x00000020);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xE0000021u);

  GpioAsOutputs();
  Vexil_WriteReg(b_, VEXIL_GPIO, 0x0F00ABCD);
  // The masks count from bit 24: 0x0F is cleared and 0xC0 set in the top byte, while 0x00ABCD
  // below stays.
  Vexil_ModifyGPIO(b_, 0x0F, 0xC0);
  EXPECT_EQ(Bridge().Stored(VEXIL_GPIO), 0xC000ABCDu);
}

TEST_P(VexilLOWTest, BoardIdReadsOnTheGpioInputsUntilTheLinesAreOutputs) {
  const uint8_t id = board_->Board().Model().BoardId;
  // Out of reset and after the bridge comes out of reset, every line is an input.
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_GPIO) >> 24, id);
  Vexil_WriteReg(b_, VEXIL_SYSTEM_CONTROL, 0xFF);
  Vexil_WriteReg(b_, VEXIL_SYSTEM_CONTROL, 0x010000FF);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_GPIO) >> 24, id);
  // As outputs the lines read back what the bridge drives.
  GpioAsOutputs();
  // 0xCD differs from the ids of both variants, so reading it back proves that the lines are
  // driven and no longer show the id.
  Vexil_WriteReg(b_, VEXIL_GPIO, 0xCD000008);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_GPIO) >> 24, 0xCDu);
}

TEST(VexilBoardIdTest, EachPresetShowsItsId) {
  const struct {
    BoardPreset preset;
    uint8_t id;
  } cases[] = {{BoardPreset::Tarn, 0xB8},          {BoardPreset::TarnPlus, 0xD8},
               {BoardPreset::VelaPlus, 0xE8},      {BoardPreset::TarnPlusMse, 0xF8},
               {BoardPreset::TarnPlusRimble, 0x7E}, {BoardPreset::VelaPlusRimble, 0x76},
               {BoardPreset::NoBoard, 0xFF}};
  for (const auto& c : cases) {
    // Each preset gets a reset machine and its own board; the expected 0xFF for NoBoard is the
    // case where no id is driven.
    Machine::ResetForTest();
    MappedBoard board(c.preset);
    EXPECT_EQ(Vexil_ReadReg(board.Ext(), VEXIL_GPIO) >> 24, c.id) << board.Board().Model().Name;
  }
}

// The bring-up's register self-test: two patterns through register 0x000.
bool SelfTest(BoardExtension* b) {
  // The low 20 bits of the two patterns are complements, 0x5A5A5 and 0xA5A5A, so each of those
  // bits has to hold a 1 once. The masks also cover high bits that must read back as 0.
  Vexil_WriteReg(b, VEXIL_VFE_HCONFIG, 0x0005A5A5);
  if ((Vexil_ReadReg(b, VEXIL_VFE_HCONFIG) & 0x8FF5A5A5) != 0x0005A5A5) return false;
  Vexil_WriteReg(b, VEXIL_VFE_HCONFIG, 0x400A5A5A);
  return (Vexil_ReadReg(b, VEXIL_VFE_HCONFIG) & 0xCFFA5A5A) == 0x400A5A5A;
}

TEST_P(VexilLOWTest, RegisterSelfTestPassesAndCatchesAStuckBit) {
  EXPECT_TRUE(SelfTest(b_));
  // Bit 8 is a 1 in the first pattern, so a bit stuck at 0 already fails the first comparison.
  Bridge().SetStuckBits(VEXIL_VFE_HCONFIG, 0x00000100, 0);
  EXPECT_FALSE(SelfTest(b_));
  // Bit 31 stuck at 1 is caught because the masks include it while both patterns have it at 0.
  Bridge().SetStuckBits(VEXIL_VFE_HCONFIG, 0x80000000, 0x80000000);
  EXPECT_FALSE(SelfTest(b_));
}

// --- interrupts ----------------------------------------------------------------------------

TEST_P(VexilLOWTest, InterruptStatusFolds) {
  const struct {
    uint32_t status;
    ULONG folded;
  } table[] = {
      {VEXIL_INT_GIRQ1, VEXIL_IRQ_GIRQ1},
      {VEXIL_INT_GIRQ0, VEXIL_IRQ_GIRQ0},
      {VEXIL_INT_JPEG_REPORT, VEXIL_IRQ_JPEG},
      {VEXIL_INT_CODE_REPORT, 0},
      {VEXIL_INT_GIRQ1 | VEXIL_INT_JPEG_REPORT, VEXIL_IRQ_GIRQ1 | VEXIL_IRQ_JPEG},
      {VEXIL_INT_SOURCES, 7},
  };
  for (const auto& row : table) {
    // A 1 written to a status bit clears it, so this removes what the previous row raised.
    Bridge().Write32(VEXIL_INT_STATUS, 0xFFFFFFFF);
    Bridge().RaiseInterrupt(row.status);
    EXPECT_EQ(Vexil_GetIRQ(b_), row.folded) << std::hex << row.status;
  }
}

TEST_P(VexilLOWTest, ClrIrqWritesOnlyTheNamedSources) {
  Bridge().RaiseInterrupt(VEXIL_INT_SOURCES);
  ClearLog();
  Vexil_ClrIRQ(b_, VEXIL_IRQ_GIRQ0);
  EXPECT_EQ(Vexil_GetIRQ(b_), VEXIL_IRQ_GIRQ1 | VEXIL_IRQ_JPEG);
  // 7 names all three folded sources at once, including the one already cleared, and still makes a
  // single write of 0x68000000.
  Vexil_ClrIRQ(b_, 7);
  EXPECT_EQ(WritesTo(VEXIL_INT_STATUS), (std::vector<uint32_t>{VEXIL_INT_GIRQ0, 0x68000000}));
  // The code report source was not named and stays pending.
  EXPECT_EQ(Bridge().Stored(VEXIL_INT_STATUS), VEXIL_INT_CODE_REPORT);
}

TEST_P(VexilLOWTest, IntMaskReplacesTheSourceEnablesAndThePinDrivesTheLine) {
  // Starts with two other sources enabled and 0x5 in the low bits: the call must drop the old
  // enables and keep the low bits.
  Vexil_WriteReg(b_, VEXIL_INT_CONTROL, VEXIL_INT_CODE_REPORT | VEXIL_INT_GIRQ0 | 0x5);
  Vexil_SetIntMask(b_, VEXIL_IRQ_GIRQ1 | VEXIL_IRQ_JPEG);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_INT_CONTROL), VEXIL_INT_GIRQ1 | VEXIL_INT_JPEG_REPORT | 0x5);

  Bridge().RaiseInterrupt(VEXIL_INT_GIRQ1);
  // A pending and enabled source does not reach the line until the pin itself is enabled.
  EXPECT_FALSE(board_->Line().Asserted());
  Vexil_EnableINTA(b_, TRUE);
  EXPECT_TRUE(board_->Line().Asserted());
  Vexil_ClrIRQ(b_, VEXIL_IRQ_GIRQ1);
  // With no enabled source left pending the line drops, although the pin is still enabled.
  EXPECT_FALSE(board_->Line().Asserted());
  Bridge().RaiseInterrupt(VEXIL_INT_JPEG_REPORT);
  EXPECT_TRUE(board_->Line().Asserted());
  Vexil_EnableINTA(b_, FALSE);
  EXPECT_FALSE(board_->Line().Asserted());
  // Switching the pin off leaves the source enables alone, so switching it on again needs no new
  // mask.
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_INT_CONTROL), VEXIL_INT_GIRQ1 | VEXIL_INT_JPEG_REPORT | 0x5);
}

TEST_P(VexilLOWTest, SwitchInterlaceOnMeansBothFieldsInOneBuffer) {
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000009);
  Vexil_SwitchInterlace(b_, TRUE);
  // TRUE clears bit 3 of the mode register and FALSE sets it again, the opposite of what the
  // argument suggests.
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xE0000001u);
  Vexil_SwitchInterlace(b_, FALSE);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xE0000009u);
}

// --- guest bus: single accesses -------------------------------------------------------------

TEST_P(VexilLOWTest, SingleAccessesReachTheGuestChip) {
  // The result codes differ: the write returns 0 for success, Vexil_ReadGuestEx returns 1 for
  // success, and Vexil_ReadGuest returns the byte itself.
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 3, 0x55), 0u);
  EXPECT_EQ(chip_.regs_[3], 0x55);
  EXPECT_EQ(Vexil_ReadGuest(b_, kChipSlot, 3), 0x55);
  UCHAR value = 0;
  EXPECT_EQ(Vexil_ReadGuestEx(b_, kChipSlot, 3, &value), 1u);
  EXPECT_EQ(value, 0x55);
  // Device and register numbers are cut to three bits.
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot + 8, 3 + 8, 0x66), 0u);
  // Device 12 is cut to 4 and register 11 to 3, so the new byte lands on the 0x55 written before.
  EXPECT_EQ(chip_.regs_[3], 0x66);
}

TEST_P(VexilLOWTest, GuestAccessesSuspendGoEnableWhileTheJpegProcessRuns) {
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000029);
  // Set by hand; this flag, not the mode register, tells the guest functions that they must
  // suspend go-enable (0x20).
  b_->JpegProcessActive = 1;
  ClearLog();
  EXPECT_EQ(Vexil_ReadGuest(b_, kChipSlot, 2), 0);

  // go-enable off, the cycle, go-enable back on: in that order.
  std::vector<std::pair<uint32_t, uint32_t>> seq;
  for (const auto& w : Logged()) seq.push_back({w.Where, w.Value});
  // Asserted because the entries are indexed below.
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0], std::make_pair(VEXIL_JPEG_MODE, 0xE0000009u));
  EXPECT_EQ(seq[1].first, VEXIL_POST_OFFICE);
  EXPECT_EQ(seq[2], std::make_pair(VEXIL_JPEG_MODE, 0xE0000029u));

  // Also around a write, a failing read and string transfers.
  const UCHAR bytes[4] = {1, 2, 3, 4};
  UCHAR in[4];
  UCHAR value = 0;
  ClearLog();
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 9), 0u);
  EXPECT_EQ(Vexil_ReadGuestEx(b_, kAbsentSlot, 0, &value), 0u);
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, bytes, 4), 0u);
  EXPECT_EQ(Vexil_ReadStringGuestSwap(b_, kChipSlot, 0, in, 4), 0u);
  // One off and on pair for each of the four calls: a string suspends go-enable once for the whole
  // run and not per byte, and the failed read still restores it.
  EXPECT_EQ(WritesTo(VEXIL_JPEG_MODE), (std::vector<uint32_t>{0xE0000009, 0xE0000029, 0xE0000009, 0xE0000029,
                                                               0xE0000009, 0xE0000029, 0xE0000009, 0xE0000029}));
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xE0000029u);
}

TEST_P(VexilLOWTest, WithoutTheJpegProcessGoEnableIsNotTouched) {
  // Go-enable is on but the process flag is clear, which shows that the flag alone decides.
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000029);
  ClearLog();
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 9), 0u);
  EXPECT_EQ(Vexil_ReadGuest(b_, kChipSlot, 1), 9);
  EXPECT_TRUE(WritesTo(VEXIL_JPEG_MODE).empty());
}

TEST_P(VexilLOWTest, AWriteToASilentDeviceReportsItsOwnTimeoutAndTheNextAccessIsCarriedOut) {
  EXPECT_EQ(Vexil_WriteGuest(b_, kAbsentSlot, 0, 0x12), 1u);
  // The access that times out also clears the flag. Were it left set, the next access would fail
  // before its cycle.
  EXPECT_EQ(PostOffice() & VEXIL_GUEST_TIMEOUT, 0u);
  Guest().ClearCycles();
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 5, 0x34), 0u);
  EXPECT_EQ(chip_.regs_[5], 0x34);
  ASSERT_EQ(Guest().Cycles().size(), 1u);

  // Reads likewise.
  EXPECT_EQ(Vexil_ReadGuest(b_, kAbsentSlot, 0), 0);
  UCHAR value = 0xEE;
  // Vexil_ReadGuest gives 0 on a timeout, which looks like a register holding 0. The Ex form
  // reports the failure and leaves the caller's byte unchanged.
  EXPECT_EQ(Vexil_ReadGuestEx(b_, kAbsentSlot, 0, &value), 0u);
  EXPECT_EQ(value, 0xEE);
  EXPECT_EQ(Vexil_ReadGuest(b_, kChipSlot, 5), 0x34);
}

TEST_P(VexilLOWTest, ATimeoutLeftByAnotherAccessFailsTheNextAccessBeforeItsCycle) {
  Bridge().Write32(VEXIL_POST_OFFICE, kAbsentSlot << 20);  // a raw cycle nobody answers
  Guest().ClearCycles();
  // The flag is found before the cycle starts, so this write fails without reaching the chip;
  // failing also clears it, and the same write then succeeds.
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 7), 1u);
  EXPECT_TRUE(Guest().Cycles().empty());
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 7), 0u);
}

TEST_P(VexilLOWTest, ABusStillPendingAfterTheBoundIsNotIdle) {
  Guest().SetPendingReads(SimBoard::GuestBus::kPendingForever);
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 7), 1u);
  Guest().ClearCycles();
  // The first write already left a cycle in flight, so this one has to give up while waiting for
  // the bus.
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 8), 1u);
  EXPECT_EQ(Guest().Overruns(), 0u);  // nothing was started over the cycle in flight
}

TEST_P(VexilLOWTest, SlowCyclesWithinTheBoundComplete) {
  // 50 pending reads fit the bound of a single access; the string runs poll for less and already
  // fail at 20.
  Guest().SetPendingReads(50);
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 2, 0x42), 0u);
  EXPECT_EQ(Vexil_ReadGuest(b_, kChipSlot, 2), 0x42);
}

// The audio codec probe: two writes to each of two registers, then both read back.
int AudioProbe(BoardExtension* b) {
  // Writes two different patterns to two registers and reads them back. Returns 0 when both match
  // and 13 otherwise; an absent codec fails because its reads return 0.
  Vexil_WriteGuest(b, VEXIL_GUEST_AUDIO, 3, 0x55);
  Vexil_WriteGuest(b, VEXIL_GUEST_AUDIO, 3, 0x55);
  Vexil_WriteGuest(b, VEXIL_GUEST_AUDIO, 4, 0xAA);
  Vexil_WriteGuest(b, VEXIL_GUEST_AUDIO, 4, 0xAA);
  if (Vexil_ReadGuest(b, VEXIL_GUEST_AUDIO, 3) != 0x55 || Vexil_ReadGuest(b, VEXIL_GUEST_AUDIO, 4) != 0xAA) return 13;
  return 0;
}

TEST_P(VexilLOWTest, AudioProbeFindsACodecAndMissesAnAbsentOne) {
  static_assert(kChipSlot == VEXIL_GUEST_AUDIO);
  EXPECT_EQ(AudioProbe(b_), 0);
  Guest().Detach(kChipSlot);
  EXPECT_EQ(AudioProbe(b_), 13);
  // Each failed access cleared its own timeout, so the probe leaves the bus usable for other
  // chips.
  EXPECT_EQ(PostOffice() & VEXIL_GUEST_TIMEOUT, 0u);
}

// --- guest bus: string transfers ------------------------------------------------------------

TEST_P(VexilLOWTest, StringWritesSendEachByteOnceInOrder) {
  const UCHAR bytes[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, bytes, 6), 0u);
  EXPECT_EQ(chip_.written_, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  chip_.written_.clear();
  EXPECT_EQ(Vexil_WriteStringGuestSwap(b_, kChipSlot, 0, bytes, 6), 0u);
  // The bytes of each pair change places: A0 A1 goes out as A1 A0.
  EXPECT_EQ(chip_.written_, (std::vector<uint8_t>{0xA1, 0xA0, 0xA3, 0xA2, 0xA5, 0xA4}));
  // An odd tail goes as it is; nothing beyond the count is read.
  chip_.written_.clear();
  EXPECT_EQ(Vexil_WriteStringGuestSwap(b_, kChipSlot, 0, bytes, 3), 0u);
  // With a count of 3 the first pair is swapped and A2 goes out alone; A3 from the same array must
  // not appear.
  EXPECT_EQ(chip_.written_, (std::vector<uint8_t>{0xA1, 0xA0, 0xA2}));
}

TEST_P(VexilLOWTest, StringReadsTakeEachByteOnce) {
  UCHAR in[6] = {};
  EXPECT_EQ(Vexil_ReadStringGuest(b_, kChipSlot, 0, in, 5), 0u);
  // The buffer holds one byte more than is asked for, and its 0 shows that nothing is written past
  // the count.
  EXPECT_EQ(std::vector<UCHAR>(in, in + 6), (std::vector<UCHAR>{0x10, 0x11, 0x12, 0x13, 0x14, 0}));
  EXPECT_EQ(chip_.fifo_, 0x15);  // the last byte starts no further read cycle
  EXPECT_EQ(Vexil_ReadStringGuestSwap(b_, kChipSlot, 0, in, 4), 0u);
  // The sequence goes on at 0x15, so the chip delivers 15 16 17 18 and the swap stores 16 15 18
  // 17.
  EXPECT_EQ(std::vector<UCHAR>(in, in + 4), (std::vector<UCHAR>{0x16, 0x15, 0x18, 0x17}));
}

TEST_P(VexilLOWTest, EmptyStringsSucceedWithoutTouchingTheBus) {
  UCHAR in[1] = {};
  ClearLog();
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, in, 0), 0u);
  EXPECT_EQ(Vexil_ReadStringGuestSwap(b_, kChipSlot, 0, in, 0), 0u);
  // A count of 0 returns before the first register write, so neither go-enable nor the bus is
  // touched.
  EXPECT_EQ(LogSize(), 0u);
}

TEST_P(VexilLOWTest, StringsFailAtTheStartOnALeftOverTimeout) {
  const UCHAR bytes[2] = {1, 2};
  UCHAR in[2] = {};
  Bridge().Write32(VEXIL_POST_OFFICE, kAbsentSlot << 20);
  Guest().ClearCycles();
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, bytes, 2), 1u);
  EXPECT_TRUE(Guest().Cycles().empty());
  // The failed write cleared the flag, so the left-over timeout has to be made again for the read.
  Bridge().Write32(VEXIL_POST_OFFICE, kAbsentSlot << 20);
  Guest().ClearCycles();
  EXPECT_EQ(Vexil_ReadStringGuest(b_, kChipSlot, 0, in, 2), 1u);
  EXPECT_TRUE(Guest().Cycles().empty());
}

TEST_P(VexilLOWTest, AStringRunThatStopsEarlyFailsAndNeverRepeatsAByte) {
  // Each cycle stays pending longer than the run's poll, but within the idle check's bound.
  Guest().SetPendingReads(20);
  // Four different bytes, so two equal ones in the chip's log can only come from a repeat.
  const UCHAR bytes[4] = {0xB0, 0xB1, 0xB2, 0xB3};
  for (auto write : {Vexil_WriteStringGuest, Vexil_WriteStringGuestSwap}) {
    chip_.written_.clear();
    EXPECT_EQ(write(b_, kChipSlot, 0, bytes, 4), 1u);
    // Only a prefix of the run went out, every byte once.
    ASSERT_FALSE(chip_.written_.empty());
    ASSERT_LT(chip_.written_.size(), 4u);
    // Sorted because equal bytes need not be neighbours in the order sent, and adjacent_find
    // compares just neighbours.
    std::vector<uint8_t> sorted = chip_.written_;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
  EXPECT_EQ(Guest().Overruns(), 0u);

  UCHAR in[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Vexil_ReadStringGuest(b_, kChipSlot, 0, in, 4), 1u);
  // A failed string read leaves the caller's buffer as it was, even for the bytes before the
  // failure.
  EXPECT_EQ(std::vector<UCHAR>(in, in + 4), (std::vector<UCHAR>{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(Guest().Overruns(), 0u);
  // The bus is usable again at once.
  Guest().SetPendingReads(0);
  EXPECT_EQ(Vexil_WriteGuest(b_, kChipSlot, 1, 1), 0u);
}

TEST_P(VexilLOWTest, StringCyclesWithinTheRunsPollComplete) {
  // 5 pending reads per cycle fit the run's poll, where 20 made it fail.
  Guest().SetPendingReads(5);
  const UCHAR bytes[4] = {0xC0, 0xC1, 0xC2, 0xC3};
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, bytes, 4), 0u);
  EXPECT_EQ(chip_.written_, (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3}));
  UCHAR in[3] = {};
  EXPECT_EQ(Vexil_ReadStringGuest(b_, kChipSlot, 0, in, 3), 0u);
  EXPECT_EQ(std::vector<UCHAR>(in, in + 3), (std::vector<UCHAR>{0x10, 0x11, 0x12}));
}

TEST_P(VexilLOWTest, AStringToASilentDeviceReportsTheTimeoutItself) {
  const UCHAR bytes[3] = {1, 2, 3};
  UCHAR in[3] = {};
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kAbsentSlot, 0, bytes, 3), 1u);
  EXPECT_EQ(Vexil_ReadStringGuest(b_, kAbsentSlot, 0, in, 3), 1u);
  // As with single accesses, the failed strings leave no flag behind, so the string to the present
  // chip goes through.
  EXPECT_EQ(PostOffice() & VEXIL_GUEST_TIMEOUT, 0u);
  EXPECT_EQ(Vexil_WriteStringGuest(b_, kChipSlot, 0, bytes, 3), 0u);
  EXPECT_EQ(chip_.written_, (std::vector<uint8_t>{1, 2, 3}));
}

// --- board latch ----------------------------------------------------------------------------

TEST_P(VexilLOWTest, FieldIndicatorAndVerticalSyncFollowTheSignal) {
  auto& fields = board_->Board().Fields();
  const uint64_t field = fields.Now().Field + 1;
  // Moves to just after the start of the next field, so the rest of the test begins at a known
  // place in the signal.
  Machine::Stall(fields.FieldStartTime(field) - Machine::Peek() + 10);
  // Just after a field start the sync is active.
  EXPECT_EQ(Vexil_GetVSync(b_), 1u);
  const ULONG fi = Vexil_GetFI(b_);
  // The field indicator is the lowest bit of the field number: 1 for odd fields and 0 for even
  // ones.
  EXPECT_EQ(fi, field & 1);
  ULONG status = 0xFF;
  EXPECT_EQ(Vexil_GetVSyncStatus(b_, &status), 1u);
  EXPECT_EQ(status, fi);  // bit 1 low: sync active
  // Twice the sync length is past the pulse but still inside the same field, so the sync ends
  // while the field bit stays.
  Machine::Stall(SimBoard::BoardLatch::kVSyncLength * 2);
  EXPECT_EQ(Vexil_GetVSync(b_), 0u);
  EXPECT_EQ(Vexil_GetVSyncStatus(b_, &status), 1u);
  EXPECT_EQ(status, fi | VEXIL_LATCH_VSYNC);
  Machine::Stall(fields.FieldStartTime(field + 1) - Machine::Peek() + 10);
  // One field later the parity, and with it the indicator, has changed.
  EXPECT_EQ(Vexil_GetFI(b_), fi ^ 1);
}

TEST_P(VexilLOWTest, VSyncStatusFailsWhenTheLatchDoesNotAnswer) {
  board_->Board().Latch().SetPresent(false);
  ULONG status = 0xFF;
  // 0 means failure here, and the caller's status stays untouched.
  EXPECT_EQ(Vexil_GetVSyncStatus(b_, &status), 0u);
  EXPECT_EQ(status, 0xFFu);
}

TEST_P(VexilLOWTest, Adv7176FieldLineIsGpioBit30) {
  bool level = true;
  Bridge().SetGpioInputSource(6, [&] { return level; });
  EXPECT_EQ(Vexil_GetFieldADV7176(b_), 1u);
  level = false;
  EXPECT_EQ(Vexil_GetFieldADV7176(b_), 0u);
}

// --- codec lines ----------------------------------------------------------------------------

TEST_P(VexilLOWTest, Zr36050ClockAndResetOnlyOnTheFirstVariant) {
  GpioAsOutputs();
  // 0xEB has the reset line high and the clock line low; the first clock call therefore changes
  // nothing in the latch, and the reset call takes it to 0xE9.
  Vexil_WriteReg(b_, VEXIL_GPIO, 0xEB000008);
  ClearLog();
  const Machine::Time before = Machine::Peek();
  Vexil_Set050Clock(b_, FALSE);
  Vexil_Set050Reset(b_, TRUE);
  // On the second variant the calls must not even rewrite the register with the same value, so the
  // log is checked and not just the latch.
  if (Second()) {
    Vexil_Set050Clock(b_, TRUE);
    Vexil_Set050Reset(b_, FALSE);
    EXPECT_TRUE(WritesTo(VEXIL_GPIO).empty());
    return;
  }
  EXPECT_EQ(GpioLatch(), 0xE9);  // clock (bit 2) and reset (bit 1) low
  Vexil_Set050Reset(b_, FALSE);
  Vexil_Set050Clock(b_, TRUE);
  EXPECT_EQ(GpioLatch(), 0xEF);
  EXPECT_GE(Machine::Peek() - before, 10000);  // the clock settles for a millisecond
}

TEST_P(VexilLOWTest, CodecResetIsAPulseOnTheVariantsResetLine) {
  GpioAsOutputs();
  Vexil_WriteReg(b_, VEXIL_GPIO, 0xFF000000);
  ClearLog();
  Vexil_ResetCodec(b_);
  // The two variants have their reset on different lines; the constants count from the top byte,
  // hence the shift by 24.
  const uint32_t line = (Second() ? VEXIL_GPIO_060_RESET : VEXIL_GPIO_050_RESET) << 24;
  std::vector<bool> levels;
  for (uint32_t v : WritesTo(VEXIL_GPIO)) levels.push_back((v & line) != 0);
  // The line is written low twice before it goes high. The reset is active low, so the codec is
  // left running and the latch ends as it began.
  EXPECT_EQ(levels, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(GpioLatch(), 0xFF);
}

TEST_P(VexilLOWTest, CoderSleepAndWake) {
  GpioAsOutputs();
  // 0xE6 is the starting level of the lines for both variants; the checks below mask out the ones
  // the call controls.
  Vexil_WriteReg(b_, VEXIL_GPIO, 0xE6000000);
  Vexil_CoderSleep(b_, TRUE);
  if (Second()) {
    EXPECT_EQ(GpioLatch() & VEXIL_GPIO_060_SLEEP, 0);  // low while asleep
    Vexil_CoderSleep(b_, FALSE);
    EXPECT_EQ(GpioLatch() & VEXIL_GPIO_060_SLEEP, VEXIL_GPIO_060_SLEEP);
    return;
  }
  // The first variant sleeps with its sleep line high and its clock stopped, the reverse of the
  // second variant's level. Reset stays high, so sleeping does not reset the codec.
  EXPECT_EQ(GpioLatch() & (VEXIL_GPIO_050_SLEEP | VEXIL_GPIO_050_CLOCK | VEXIL_GPIO_050_RESET),
            VEXIL_GPIO_050_SLEEP | VEXIL_GPIO_050_RESET);
  Vexil_CoderSleep(b_, FALSE);
  EXPECT_EQ(GpioLatch() & (VEXIL_GPIO_050_SLEEP | VEXIL_GPIO_050_CLOCK | VEXIL_GPIO_050_RESET),
            VEXIL_GPIO_050_CLOCK | VEXIL_GPIO_050_RESET);
}

TEST_P(VexilLOWTest, IMIdentIsGpioLine6) {
  GpioAsOutputs();
  Vexil_SetIMIdent(b_, TRUE);
  EXPECT_EQ(GpioLatch() & VEXIL_GPIO_IM_IDENT, VEXIL_GPIO_IM_IDENT);
  Vexil_SetIMIdent(b_, FALSE);
  EXPECT_EQ(GpioLatch() & VEXIL_GPIO_IM_IDENT, 0);
}

TEST_P(VexilLOWTest, StopStripEndsTheProcessAndFlushesTheCodeFifo) {
  // Bit 8 is set next to the process bits to show that the stop clears those and keeps it.
  Vexil_WriteReg(b_, VEXIL_JPEG_PROCESS, 0xA1 | 0x100);
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000029);
  Vexil_WriteReg(b_, VEXIL_CODE_TRANSFER, 0x5);
  b_->JpegProcessActive = 1;
  ClearLog();
  Vexil_StopStrip(b_);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_PROCESS), 0x100u);
  EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xE0000009u);
  EXPECT_EQ(b_->JpegProcessActive, 0u);
  // The flush is a pulse of bit 28: written once set and once clear, with the 0x5 already in the
  // register kept both times.
  EXPECT_EQ(WritesTo(VEXIL_CODE_TRANSFER), (std::vector<uint32_t>{0x10000005, 0x5}));
}

// --- decoded picture to memory --------------------------------------------------------------

struct DibCase {
  const char* name;
  // W and H are the size of the decoded image, w and h of the window it is scaled to. fieldPair 1
  // means field by field and 0 frame by frame; depth is the bitmap's bits per pixel.
  ULONG W, H, w, h, fieldPair, depth;
  uint32_t hconfig;  // bits 0-19 of 0x000
  uint32_t scaler;   // 0x008 on the first variant (the second adds 0x2000000)
};

// Decimation is 64 minus the scale: 200 of 640 pixels give 20, so 44. Rounding differs by
// direction: 98 of 100 pixels is 62.7, cut to 62 (decimation 2), while 200 of 288 lines is 44.4,
// taken up to 45 (decimation 19). The active width runs from 20 to 20 + W - 1, which is 659 for
// 640.
const DibCase kDibCases[] = {
    // Full size: no decimation, no filter.
    {"640x480 of 640x480", 640, 480, 640, 480, 1, 24, 20 << 10 | 659, 0x4F},
    // Half size: X = Y = 32, decimation 32, no filter (X is not below 22).
    {"320x240 of 640x480", 640, 480, 320, 240, 1, 16, 20 << 10 | 659, 32 << 14 | 32 << 8 | 0x5D},
    // Frame by frame the vertical scale is measured in 128ths of the image.
    {"frame 320x240 of 640x480", 640, 480, 320, 240, 0, 32, 20 << 10 | 659, 32 << 14 | 0 << 8 | 0x4D},
    // A frame window taller than half the image is measured field by field (64ths fit).
    {"frame 640x288 of 640x288", 640, 288, 640, 288, 0, 32, 20 << 10 | 659, 0 << 14 | 0 << 8 | 0x4D},
    {"frame 640x200 of 640x288", 640, 288, 640, 200, 0, 32, 20 << 10 | 659, 0 << 14 | 19 << 8 | 0x4D},
    // Small windows choose the filters.
    {"100 wide", 640, 480, 100, 480, 1, 0, 20 << 10 | 659, 54 << 14 | 0x800000 | 0x45},
    {"120 wide", 640, 480, 120, 480, 1, 0, 20 << 10 | 659, 52 << 14 | 0x600000 | 0x45},
    {"200 wide", 640, 480, 200, 480, 1, 0, 20 << 10 | 659, 44 << 14 | 0x200000 | 0x45},
    // The active width is capped at the image width.
    {"98 of 100", 100, 480, 98, 480, 1, 0, 20 << 10 | 119, 2 << 14 | 0x45},
};

TEST_P(VexilLOWTest, SetupMasterDibArithmetic) {
  for (const DibCase& c : kDibCases) {
    SCOPED_TRACE(c.name);
    b_->ImageWidth = c.W;
    b_->ImageHeight = c.H;
    b_->WindowWidth = c.w;
    b_->WindowHeight = c.h;
    b_->FieldPair = c.fieldPair;
    b_->BitmapDepth = c.depth;
    // The registers start with old contents, so a bit that is added instead of replaced shows up.
    // Here the low 20 bits must go and 0x40000000 must stay.
    Vexil_WriteReg(b_, VEXIL_VFE_HCONFIG, 0x40000000 | 0xABCDE);
    Vexil_WriteReg(b_, VEXIL_DISP_CONFIG, 0x88000000);
    Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xE0000009);
    Vexil_WriteReg(b_, VEXIL_MASK_TOP, 7);
    ASSERT_EQ(Vexil_SetupMasterDIB(b_, 0x12340000), 0u);
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_VFE_HCONFIG), 0x40000000 | c.hconfig);  // sync polarity kept
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_VFE_SCALER), c.scaler | (Second() ? 0x2000000u : 0u));
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_DISP_CONFIG), 0x08000000u);  // video off
    // From 0xE0000009 this drops 0x20000000, adds 0x04 and keeps 0x08.
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_JPEG_MODE), 0xC0000001u | 0x0C);
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_DISP_TOP), 0x12340000u);
    // Both field addresses are the same, so the two fields land in one picture buffer.
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_DISP_BOTTOM), 0x12340000u);
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_DISP_STRIDE), 0x100u);
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_MASK_TOP), 0u);
  }
}

TEST_P(VexilLOWTest, SetupMasterStripArithmetic) {
  // The strip combines this threshold with the video enable bit, which gives the 0x88000000
  // expected in the display register.
  b_->OverlayThreshold = 0x08000000;
  // The first active line differs by one between the variants, and it shifts both ends of the
  // vertical range.
  const ULONG start = Second() ? 3 : 2;
  const struct {
    ULONG W, H, w, h, y0, n;
    uint32_t vconfig;
  } cases[] = {
      {640, 480, 640, 480, 0, 16, start << 10 | (start + 15)},  // Y = 64
      {640, 480, 640, 480, 32, 8, (32 + start) << 10 | (32 + start + 7)},
      {640, 480, 320, 240, 16, 16, (32 + start) << 10 | (32 + start + 31)},  // Y = 32: lines doubled
  };
  for (const auto& c : cases) {
    b_->ImageWidth = c.W;
    b_->ImageHeight = c.H;
    b_->WindowWidth = c.w;
    b_->WindowHeight = c.h;
    b_->FieldPair = 1;
    Vexil_WriteReg(b_, VEXIL_VFE_VCONFIG, 0x40000000);
    // Starts with the snapshot bit (0x02) set, so the first write has to clear it before the new
    // settings go in.
    Vexil_WriteReg(b_, VEXIL_DISP_STRIDE, 0x102);
    ClearLog();
    ASSERT_EQ(Vexil_SetupMasterStrip(b_, c.y0, c.n), 0u);
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_VFE_VCONFIG), 0x40000000 | c.vconfig);
    // The strip's own line count goes in at bit 12, not the window height, with the window width
    // below it.
    EXPECT_EQ(Vexil_ReadReg(b_, VEXIL_DISP_CONFIG), 0x88000000 | c.n << 12 | c.w);
    // Video off and snapshot cleared first; snapshot, frame grab, then video on last.
    EXPECT_EQ(WritesTo(VEXIL_DISP_STRIDE), (std::vector<uint32_t>{0x100, 0x102, 0x103}));
    const auto disp = WritesTo(VEXIL_DISP_CONFIG);
    ASSERT_EQ(disp.size(), 3u);
    EXPECT_EQ(disp.front() & VEXIL_DISP_VIDEO_ENABLE, 0u);
    // Enabling the video is the last write of all, so the display starts with its other registers
    // already set.
    EXPECT_EQ(Logged().back().Where, VEXIL_DISP_CONFIG);
  }
}

TEST_P(VexilLOWTest, SizesThatCannotBeProgrammedAreRefusedBeforeAnyWrite) {
  const struct {
    const char* name;
    ULONG W, H, w, h;
    bool stripRefused;  // the strip uses only the vertical scale
  } cases[] = {
      {"no image width", 0, 480, 640, 480, true},     {"no image height", 640, 0, 640, 480, true},
      {"no window width", 640, 480, 0, 480, true},    {"no window height", 640, 480, 640, 0, true},
      {"X comes out 0", 32, 480, 1, 480, false},      {"Y comes out 0", 640, 32, 640, 1, true},
      {"wider than the image", 640, 480, 1280, 480, false}, {"taller than the image", 640, 480, 640, 960, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b_->ImageWidth = c.W;
    b_->ImageHeight = c.H;
    b_->WindowWidth = c.w;
    b_->WindowHeight = c.h;
    b_->FieldPair = 1;
    ClearLog();
    EXPECT_EQ(Vexil_SetupMasterDIB(b_, 0x1000), 1u);
    // The sizes are checked before the first register write, so a refused call leaves the bridge
    // exactly as it was.
    EXPECT_EQ(LogSize(), 0u);
    EXPECT_EQ(Vexil_SetupMasterStrip(b_, 0, 16), c.stripRefused ? 1u : 0u);
    // An accepted strip does write registers, so the empty log is demanded of refused ones alone.
    if (c.stripRefused) {
      EXPECT_EQ(LogSize(), 0u);
    }
  }
  // A strip of no lines.
  b_->ImageWidth = 640;
  b_->ImageHeight = 480;
  b_->WindowWidth = 640;
  b_->WindowHeight = 480;
  ClearLog();
  EXPECT_EQ(Vexil_SetupMasterStrip(b_, 0, 0), 1u);
  EXPECT_EQ(LogSize(), 0u);
}

// --- special settings -----------------------------------------------------------------------

const std::u16string kParams = LumoTesting::RegistrySandbox::ServicePath(u"LumoMJPG\\DriverParameters");

// The values that hold when the registry gives nothing valid. The overlay threshold is kept
// shifted into place: 8 << 24 is 0x08000000.
void ExpectDefaults(const BoardExtension* b) {
  EXPECT_EQ(b->CaptureStartDelay, 0u);
  EXPECT_EQ(b->OverlayThreshold, 0x08000000u);
  EXPECT_EQ(b->CapFifoThreshold, 20u);
  EXPECT_EQ(b->PlayFifoThreshold, 140u);
  EXPECT_EQ(b->PciLatency, 0xFFFFFFFFu);
  EXPECT_EQ(b->BiosPciLatency, 0xFFFFFFFFu);
}

TEST_P(VexilLOWTest, SpecialSettingsOnAFreshRegistryKeepTheDefaultsAndWriteThemBackUnmarked) {
  LumoTesting::RegistrySandbox registry;
  // A wrong value beforehand, so the defaults have to be assigned by the call and cannot just be
  // left over.
  b_->CapFifoThreshold = 99;
  Vexil_InitSpecialSettings(b_);
  ExpectDefaults(b_);
  // Written back in registry units, 8 and not 0x08000000, and without bit 31, which marks a value
  // as valid.
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdOverlay"), 8u);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdCapFiFo"), 20u);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdPlayFiFo"), 140u);
  EXPECT_EQ(registry.Dword(kParams, u"CaptureStartDelay"), 0u);
  EXPECT_TRUE(registry.HasValue(kParams, u"PciLatency"));
  // The next start finds the key but nothing marked valid.
  Vexil_InitSpecialSettings(b_);
  // The stored numbers equal the defaults, and as they are unmarked the second start ends with the
  // same settings.
  ExpectDefaults(b_);
}

TEST_P(VexilLOWTest, SpecialSettingsTakeValidRegistryValuesAndTheSystemsLatency) {
  LumoTesting::RegistrySandbox registry;
  // Bit 31 marks the value as valid and the rest is the number. 0x11 would be 0x11000000 after the
  // shift, but its lowest bit is dropped, which leaves 0x10000000.
  registry.SetDword(kParams, u"ThresholdOverlay", 0x80000011);
  registry.SetDword(kParams, u"ThresholdCapFiFo", 0x80000096);
  registry.SetDword(kParams, u"ThresholdPlayFiFo", 0x80000064);
  registry.SetDword(kParams, u"CaptureStartDelay", 0x80000005);
  registry.SetDword(kParams, u"PciLatency", 0x80000040);
  Vexil_InitSpecialSettings(b_);
  EXPECT_EQ(b_->OverlayThreshold, 0x10000000u);
  // 0x96 without the mark is 150; in the same way 0x64 gives 100.
  EXPECT_EQ(b_->CapFifoThreshold, 150u);
  EXPECT_EQ(b_->PlayFifoThreshold, 100u);
  EXPECT_EQ(b_->CaptureStartDelay, 5u);
  EXPECT_EQ(b_->PciLatency, 0xFFFFFFFFu);  // what the system reports wins
  EXPECT_EQ(b_->BiosPciLatency, 0xFFFFFFFFu);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdCapFiFo"), 0x80000096u);  // not rewritten
}

TEST_P(VexilLOWTest, SpecialSettingsAbovePassiveLevelLeaveTheRegistryAlone) {
  LumoTesting::RegistrySandbox registry;
  KIRQL old;
  // Registry calls need PASSIVE_LEVEL, so above it the function has to settle for the defaults.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  Vexil_InitSpecialSettings(b_);
  // Lowered before the checks, since looking into the registry needs PASSIVE_LEVEL as well.
  KeLowerIrql(old);
  ExpectDefaults(b_);
  // Not even the key was created, so a later start at PASSIVE_LEVEL still finds a fresh registry.
  EXPECT_FALSE(registry.HasKey(kParams));
}

}  // namespace
