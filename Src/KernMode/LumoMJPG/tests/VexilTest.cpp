// The bridge's high level against the simulated board: bring-up, the set-ups of every work
// path, start, stop and field waits, on both bridge variants.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CodecBoard.h"
#include "Kernel/Mm.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "overlay.h"

namespace {

using CodecTest::CodecBoard;
using SimBoard::BoardPreset;

// Shift that puts the GPIO lines into the top byte of their 32-bit register: a stored 0xFF000000
// reads back as 0xFF through Gpio().
constexpr uint32_t kGpioByte = 24;

// A board with its codec chips and a code table; each test picks its preset with Start.
class VexilBoard : public ::testing::Test {
 protected:
  void TearDown() override { FreeCodeTable(); }

  // Replaces the whole simulated machine. The order matters: the code table is freed while b_
  // still points at a live extension, the old board is gone before the machine is reset, and the
  // new board is built on the reset machine. May be called repeatedly within one test. It leaves
  // mark_ alone, so a test that restarts the board must call Mark again before reading the log.
  void Start(BoardPreset preset) {
    FreeCodeTable();
    board_.reset();
    Machine::ResetForTest();
    board_ = std::make_unique<CodecBoard>(preset);
    b_ = board_->Ext();
    AllocateCodeTable();
    b_->CapFifoThreshold = 0x30;
    b_->PlayFifoThreshold = 0x50;
  }

  // The code table as the DMA-area set-up leaves it: contiguous, its physical address at byte 8.
  void AllocateCodeTable() {
    // The bridge takes the table's address through a 32-bit register, so the block has to lie
    // below 4 GB.
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    void* memory = MmAllocateContiguousMemory(CODE_TABLE_SIZE, highest);
    // In a helper this assertion leaves just the helper, not the test; CodeTable then keeps the
    // value it had.
    ASSERT_NE(memory, nullptr);
    memset(memory, 0, CODE_TABLE_SIZE);
    b_->CodeTable = static_cast<LumoCodeTable*>(memory);
    // Stored after the memset, which would wipe it. The bring-up derives the code base from this
    // field.
    b_->CodeTable->PhysicalAddress = MmGetPhysicalAddress(memory);
  }
  // Does nothing when there is no board yet or the table is already gone. Clearing the pointer is
  // what lets a test free the table early and TearDown run again afterwards.
  void FreeCodeTable() {
    if (b_ && b_->CodeTable) MmFreeContiguousMemory(b_->CodeTable);
    if (b_) b_->CodeTable = nullptr;
  }
  // Slots the driver gave to the bridge: what every set-up must take back.
  void FillSlots() {
    // Slot 0 gets 0x1000, slot 1 0x2000 and so on, so a slot that was not taken back still shows
    // its own value.
    for (ULONG i = 0; i < CODE_TABLE_SLOTS; ++i) b_->CodeTable->StatCom[i] = 0x1000 * (i + 1);
  }
  // Dereferences CodeTable, so it may not be called once a test has freed the table.
  bool AllSlotsUnused() const {
    for (ULONG i = 0; i < CODE_TABLE_SLOTS; ++i)
      if (b_->CodeTable->StatCom[i] != STAT_COM_UNUSED) return false;
    return true;
  }

  SimBoard::Bridge& Bridge() { return board_->Board().GetBridge(); }
  SimBoard::FieldClock& Fields() { return board_->Board().Fields(); }
  bool Second() const { return board_->Second(); }
  // Takes the value from the simulated bridge's own store instead of reading it through the
  // driver, so a check does not depend on the code under test.
  ULONG Reg(ULONG offset) { return Bridge().Stored(offset); }
  UCHAR Gpio() { return static_cast<UCHAR>(Bridge().Stored(VEXIL_GPIO) >> kGpioByte); }

  // Remembers the current length of the write log; Logged, WritesTo and Sequence then see just
  // what came later. Reading Writes() directly, as a few tests do, ignores the mark.
  void Mark() { mark_ = Bridge().Writes().Size(); }
  std::vector<SimBoard::WriteRecord> Logged() {
    auto all = Bridge().Writes().Entries();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  // Matches the exact offset and accepts any width, unlike Sequence, which keeps 32-bit writes
  // alone.
  std::vector<uint32_t> WritesTo(uint32_t offset) {
    std::vector<uint32_t> values;
    for (const auto& w : Logged())
      if (w.Where == offset) values.push_back(w.Value);
    return values;
  }
  // The registers written since the mark, in order (32-bit writes only).
  std::vector<std::pair<uint32_t, uint32_t>> Sequence() {
    std::vector<std::pair<uint32_t, uint32_t>> seq;
    for (const auto& w : Logged())
      if (w.Width == 4) seq.emplace_back(w.Where, w.Value);
    return seq;
  }

  // Owns the simulated board. b_ is a plain pointer obtained from it, valid until the next Start,
  // which fetches a new one.
  std::unique_ptr<CodecBoard> board_;
  BoardExtension* b_ = nullptr;
  size_t mark_ = 0;
};

// Runs its tests once per bridge variant. SetUp starts the parameter's board but does not call
// Vexil_Init, so a test that needs a brought-up bridge does that itself.
class VexilTest : public VexilBoard, public ::testing::WithParamInterface<BoardPreset> {
 protected:
  void SetUp() override { Start(GetParam()); }
  // Go strobes sent to the strip controller's guest device, answered or not.
  size_t StripGoes() {
    // Counts over the whole cycle log, with no regard to Mark, so callers take the number before
    // the call under test and compare.
    size_t n = 0;
    for (const auto& c : board_->Board().Guest().Cycles())
      n += c.Write && c.Device == SimBoard::Zr36016::kDevice && c.Register == SimBoard::Zr36016::kGoReg;
    return n;
  }
};

// The name generator turns the preset into First or Second, so a failing test tells which variant
// broke.
INSTANTIATE_TEST_SUITE_P(BothVariants, VexilTest, ::testing::Values(BoardPreset::Tarn, BoardPreset::TarnPlusRimble),
                         [](const auto& info) { return info.param == BoardPreset::Tarn ? "First" : "Second"; });

using RegWrite = std::pair<uint32_t, uint32_t>;

// --- bring-up -------------------------------------------------------------------------------

TEST_P(VexilTest, BoardIdsChooseTheVariantOrFailTheBringUp) {
  // Pairs each preset with the expected result and variant flag. The loop starts its own boards,
  // so both parameter values run the same eight cases.
  const struct {
    BoardPreset preset;
    ULONG result;
    bool rimble;
  } cases[] = {
      {BoardPreset::Tarn, VEXIL_INIT_DONE, false},           // 0xB8
      {BoardPreset::TarnPlus, VEXIL_INIT_DONE, false},       // 0xD8
      {BoardPreset::VelaPlus, VEXIL_INIT_DONE, false},       // 0xE8
      {BoardPreset::TarnPlusMse, VEXIL_INIT_DONE, false},    // 0xF8
      {BoardPreset::TarnPlusRimble, VEXIL_INIT_DONE, true},  // 0x7E
      {BoardPreset::VelaPlusRimble, VEXIL_INIT_DONE, true},  // 0x76
      {BoardPreset::NoBoard, VEXIL_INIT_NO_BOARD, false},    // 0xFF
      {BoardPreset::UnknownId, VEXIL_INIT_FAILED, false},
  };
  for (const auto& c : cases) {
    Start(c.preset);
    b_->BoardFlags &= ~LUMO_BOARD_VARIANT_MASK;  // as the zeroed extension has it
    SCOPED_TRACE(board_->Board().Model().Name);
    EXPECT_EQ(Vexil_Init(b_, 0), c.result);
    EXPECT_EQ(LumoIsRimble(b_->BoardFlags), c.rimble);
    if (c.result != VEXIL_INIT_DONE) {
      // A failed bring-up programs nothing past the id.
      EXPECT_EQ(Reg(VEXIL_JPEG_MODE), 0u);
      EXPECT_EQ(Reg(VEXIL_CODE_BASE), 0u);
      continue;
    }
    // The guest id register tells the variants apart after a good bring-up: 0x10 on the second, 0
    // on the first.
    EXPECT_EQ(Reg(VEXIL_CODEC_GUEST_ID), c.rimble ? 0x10u : 0u);
  }
}

TEST_P(VexilTest, AFailingSelfTestFailsTheBringUpBeforeTheIdIsRead) {
  // Bits chosen against the two self-test patterns, 0x0005A5A5 and 0x400A5A5A. Bits 8 and 18 are
  // set in the first pattern, so stuck at 0 they fail there. Bit 31 is in neither, so stuck at 1
  // it shows with both. Bit 30 is set in the second pattern alone, which proves that the second
  // pass is checked too.
  const struct {
    uint32_t mask, value;
  } stuck[] = {{0x00000100, 0}, {0x00040000, 0}, {0x80000000, 0x80000000}, {0x40000000, 0}};
  for (const auto& s : stuck) {
    Start(GetParam());
    Bridge().SetStuckBits(VEXIL_VFE_HCONFIG, s.mask, s.value);
    EXPECT_EQ(Vexil_Init(b_, 0), VEXIL_INIT_FAILED) << std::hex << s.mask;
    // Still the common run value: the variant's own value is written to this register after the
    // self-test, so going on past the failure would show here.
    EXPECT_EQ(Reg(VEXIL_SYSTEM_CONTROL), VEXIL_SYSTEM_RUN);
  }
}

TEST_P(VexilTest, BringUpWritesItsRegisterSequence) {
  // Stale state on purpose: the flags and slots must be reset by the bring-up itself for the
  // checks at the end to pass.
  b_->OverlayDisplay = 1;
  b_->JpegProcessActive = 1;
  FillSlots();
  Mark();
  const Machine::Time start = Machine::Peek();
  ASSERT_EQ(Vexil_Init(b_, 0), VEXIL_INIT_DONE);

  // Common to both variants: system control comes up in steps, then two test patterns are written
  // to the first register, which is cleared again before anything depends on it.
  std::vector<RegWrite> expected = {
      {0x028, 0xFF},       {0x028, 0x010000FF}, {0x028, 0x010000FF}, {0x000, 0x0005A5A5},
      {0x000, 0x400A5A5A}, {0x000, 0},
  };
  if (Second()) {
    expected.insert(expected.end(), {{0x028, 0x01000000}, {0x02C, 0xCD000008}});
  } else {
    // The first variant's GPIO byte goes 0xEB, 0xEA, 0xEB: bit 0 falls and rises again, which is
    // the codec reset pulse timed further down. The second variant writes its GPIO word once.
    expected.insert(expected.end(), {{0x028, 0x01000040}, {0x02C, 0xEB000008}, {0x02C, 0xEA000008},
                                     {0x02C, 0xEB000008}});
  }
  // The bridge works with physical addresses, so the code base is the table's physical address
  // plus 0x420, not the pointer the driver uses.
  const ULONG statCom = b_->CodeTable->PhysicalAddress.LowPart + 0x420;
  expected.insert(expected.end(), {{0x124, Second() ? 0x10u : 0u},
                                   {0x12C, 5},
                                   {0x008, 5},
                                   {0x014, 0x100},
                                   {0x018, 0x08000000},
                                   {0x040, 0},
                                   {0x104, 0},
                                   {0x100, 0xE0000009},
                                   {0x118, 1},
                                   {0x104, 0x80},
                                   {0x11C, statCom}});
  // Compares the complete list, so an added, dropped or reordered 32-bit write fails the test, not
  // just a wrong value.
  EXPECT_EQ(Sequence(), expected);
  EXPECT_TRUE(AllSlotsUnused());
  EXPECT_EQ(b_->OverlayDisplay, 0u);
  EXPECT_EQ(b_->JpegProcessActive, 0u);

  if (Second()) return;
  // The first variant's codec reset pulse: 20 ms before it, 100 ms low.
  const auto gpio = Bridge().Writes().At(VEXIL_GPIO);
  // The log is read without the mark here, so the pulse is found by counting from the end: the
  // last three GPIO writes are idle, low and high. The size check keeps the indexing in range.
  ASSERT_GE(gpio.size(), 3u);
  const auto& idle = gpio[gpio.size() - 3];
  const auto& low = gpio[gpio.size() - 2];
  const auto& high = gpio[gpio.size() - 1];
  EXPECT_GE(low.Time - idle.Time, 20 * Machine::kMillisecond);
  EXPECT_GE(high.Time - low.Time, 100 * Machine::kMillisecond);
  EXPECT_GE(high.Time - start, 120 * Machine::kMillisecond);
}

// Without a code table there is no slot the bridge could be given: the bring-up and the
// set-ups leave the code base and the slots alone.
TEST_P(VexilTest, WithoutACodeTableNoSlotIsTouched) {
  // Leaves CodeTable null, the state that the bring-up and the four set-ups below must cope with
  // and still report success.
  FreeCodeTable();
  EXPECT_EQ(Vexil_Init(b_, 0), VEXIL_INIT_DONE);
  EXPECT_TRUE(Bridge().Writes().At(VEXIL_CODE_BASE).empty());
  LumoModeParams p = CodecBoard::Params();
  EXPECT_EQ(Vexil_SetupCapture(b_, &p, &p.VideoInStandard), 1u);
  EXPECT_EQ(Vexil_SetupPlay(b_, &p, &p.VideoOutStandard), 1u);
  EXPECT_EQ(Vexil_SetupCompress(b_, &p, 0), 1u);
  EXPECT_EQ(Vexil_SetupDecompress(b_, &p, 0), 1u);
}

TEST_P(VexilTest, TeardownStopsTheProcessAndPowersDown) {
  ASSERT_EQ(Vexil_Init(b_, 0), VEXIL_INIT_DONE);
  // The bring-up leaves the GPIO byte at 0xEB, where the clock line, bit 2, is already low.
  // Raising it first means the teardown has to lower it for the check to hold. The write comes
  // before Mark so that it does not count against the second variant, which must not write the
  // GPIO at all.
  Vexil_ModifyGPIO(b_, 0, VEXIL_GPIO_050_CLOCK);
  Mark();
  Vexil_Deinit(b_);
  EXPECT_EQ(WritesTo(VEXIL_JPEG_PROCESS), std::vector<uint32_t>{0});
  EXPECT_EQ(Reg(VEXIL_SYSTEM_CONTROL), VEXIL_SYSTEM_POWER_DOWN);
  // The codec clock is a first-variant line; the second variant leaves the GPIO alone.
  if (Second())
    EXPECT_TRUE(WritesTo(VEXIL_GPIO).empty());
  else
    EXPECT_EQ(Gpio() & VEXIL_GPIO_050_CLOCK, 0);
}

// --- capture and playback set-up ------------------------------------------------------------

TEST_P(VexilTest, CaptureSetupByFieldSelection) {
  // Selections 1 and 2 add bit 3 to the mode, turning 0xE0000001 into 0xE0000009. The field
  // process value splits differently: 1 for selections 0 and 1, 0 for 2 and 3.
  const struct {
    DWORD fields;
    uint32_t mode, oddEven;
  } cases[] = {{0, 0xE0000001, 1}, {1, 0xE0000009, 1}, {2, 0xE0000009, 0}, {3, 0xE0000001, 0}};
  for (const auto& c : cases) {
    LumoModeParams p = CodecBoard::Params();
    p.Fields = c.fields;
    // Makes the bridge look busy, with filled slots, the active flag set and the process register
    // at its running value 0xA1, so that each reset checked below is the set-up's work. The loop
    // repeats this because the previous case has cleared it.
    FillSlots();
    b_->JpegProcessActive = 1;
    Vexil_WriteReg(b_, VEXIL_JPEG_PROCESS, 0xA1);
    Mark();
    EXPECT_EQ(Vexil_SetupCapture(b_, &p, &p.VideoInStandard), 1u);
    EXPECT_EQ(Reg(VEXIL_JPEG_MODE), c.mode) << c.fields;
    EXPECT_EQ(Reg(VEXIL_FIELD_PROCESS), c.oddEven) << c.fields;
    EXPECT_EQ(Reg(VEXIL_JPEG_PROCESS), 0u);
    // The value Start put into CapFifoThreshold, so the threshold comes from the extension and is
    // not fixed as in the compression path.
    EXPECT_EQ(Reg(VEXIL_CODE_FIFO_THRESHOLD), 0x30u);
    // The code FIFO is flushed across the set-up and released at its end.
    const auto flush = WritesTo(VEXIL_CODE_TRANSFER);
    ASSERT_EQ(flush.size(), 2u);
    EXPECT_NE(flush[0] & VEXIL_CODE_FIFO_FLUSH, 0u);
    EXPECT_EQ(flush[1] & VEXIL_CODE_FIFO_FLUSH, 0u);
    EXPECT_EQ(b_->JpegProcessActive, 0u);
    EXPECT_TRUE(AllSlotsUnused());
  }
}

TEST_P(VexilTest, PlaySetupFieldOrderIsTheReverseOfCapture) {
  // The mode follows the capture pattern, with bit 3 set for selections 1 and 2, but the field
  // process value is inverted: selection 0 gives 0 here and 1 in capture.
  const struct {
    DWORD fields;
    uint32_t mode, oddEven;
  } cases[] = {{0, 0xC0000011, 0}, {1, 0xC0000019, 0}, {2, 0xC0000019, 1}, {3, 0xC0000011, 1}};
  for (const auto& c : cases) {
    LumoModeParams p = CodecBoard::Params();
    p.Fields = c.fields;
    FillSlots();
    EXPECT_EQ(Vexil_SetupPlay(b_, &p, &p.VideoOutStandard), 1u);
    EXPECT_EQ(Reg(VEXIL_JPEG_MODE), c.mode) << c.fields;
    EXPECT_EQ(Reg(VEXIL_FIELD_PROCESS), c.oddEven) << c.fields;
    // PlayFifoThreshold from Start; 0x30 here would mean the capture threshold had been used.
    EXPECT_EQ(Reg(VEXIL_CODE_FIFO_THRESHOLD), 0x50u);
    EXPECT_EQ(Reg(VEXIL_CODE_TRANSFER) & VEXIL_CODE_FIFO_FLUSH, 0u);
    EXPECT_TRUE(AllSlotsUnused());
  }
}

// Inputs and the four expected timing words, each made of two 16-bit halves. For 0x000F020D the
// low half is 525, the lines of the standard; 0x0271 is 625. In 0x000B00F0 it is 240 lines per
// field, and in 0x00180280 a width of 640. Without the 720 flag the width is 640 or 768 by line
// system; with it, 704 on the first variant and 720 on the second.
struct PlayTimingCase {
  BoardPreset preset;
  bool adv7176;
  bool out720;
  DWORD standard;
  uint32_t vsync, vactive, hsync, hactive;
};

// Standard 6 is a 525-line standard.
const PlayTimingCase kPlayTiming[] = {
    {BoardPreset::Tarn, false, false, LUMO_STD_NTSC, 0x000F020D, 0x000B00F0, 0x0298030C, 0x00180280},
    {BoardPreset::Tarn, false, false, LUMO_STD_PAL, 0x000F0271, 0x00100120, 0x031803B0, 0x00180300},
    {BoardPreset::Tarn, false, false, LUMO_STD_NTSC_ALT, 0x000F020D, 0x000B00F0, 0x0298030C, 0x00180280},
    {BoardPreset::Tarn, true, false, LUMO_STD_PAL_M, 0x000F020D, 0x000B00F0, 0x02C9030C, 0x00180280},
    {BoardPreset::Tarn, true, false, LUMO_STD_SECAM, 0x000F0271, 0x00100120, 0x033403B0, 0x00180300},
    {BoardPreset::Tarn, false, true, LUMO_STD_NTSC_443, 0x000F020D, 0x000B00F0, 0x02D8035A, 0x001802C0},
    {BoardPreset::Tarn, false, true, LUMO_STD_PAL_N, 0x000F0271, 0x00100120, 0x02D80360, 0x001802C0},
    {BoardPreset::Tarn, true, true, LUMO_STD_PAL_60, 0x000F020D, 0x000B00F0, 0x02FB035A, 0x001802C0},
    {BoardPreset::Tarn, true, true, LUMO_STD_NTSC_ALT, 0x000F020D, 0x000B00F0, 0x02FB035A, 0x001802C0},
    {BoardPreset::TarnPlusRimble, true, false, LUMO_STD_NTSC_443_ALT, 0x0006020D, 0x000B00F0, 0x02D2030C, 0x00390280},
    {BoardPreset::TarnPlusRimble, true, false, LUMO_STD_NTSC_ALT, 0x0006020D, 0x000B00F0, 0x02D2030C, 0x00390280},
    {BoardPreset::TarnPlusRimble, true, true, LUMO_STD_NTSC, 0x0006020D, 0x000B00F0, 0x031B035A, 0x003C02D0},
    {BoardPreset::TarnPlusRimble, true, true, LUMO_STD_PAL, 0x00060271, 0x00100120, 0x03210360, 0x004602D0},
    // The second variant's timing does not depend on the encoder.
    {BoardPreset::TarnPlusRimble, false, true, LUMO_STD_PAL, 0x00060271, 0x00100120, 0x03210360, 0x004602D0},
};

class VexilPlayTimingTest : public VexilBoard {};

TEST_F(VexilPlayTimingTest, EachVariantEncoderWidthAndLineSystem) {
  for (const auto& c : kPlayTiming) {
    Start(c.preset);
    // Sets or clears the encoder flag explicitly, whatever the preset left there. On the first
    // variant it moves just the upper half of the horizontal sync word, for example 0x0298 to
    // 0x02C9 for 525 lines at the narrow width.
    if (c.adv7176)
      b_->BoardFlags |= LUMO_ENCODER_ADV7176;
    else
      b_->BoardFlags &= ~LUMO_ENCODER_ADV7176;
    LumoModeParams p = CodecBoard::Params();
    p.VideoOutStandard = c.standard;
    p.VideoOutFlags = c.out720 ? LUMO_VOUT_FLAG_720 : 0;
    b_->JpegProcessActive = 1;
    Mark();
    SCOPED_TRACE(testing::Message() << board_->Board().Model().Name << " adv " << c.adv7176 << " 720 "
                                    << c.out720 << " standard " << c.standard);
    ASSERT_EQ(Vexil_SetupPlay(b_, &p, &p.VideoOutStandard), 1u);
    std::vector<RegWrite> timing;
    // Keeps the four timing registers but preserves the order of writing. That order is part of
    // the expectation: 0x114 comes before 0x10C and 0x110, not in ascending order.
    for (const auto& [where, value] : Sequence())
      if (where >= VEXIL_VSYNC_PARAMS && where <= VEXIL_FIELD_VACTIVE) timing.emplace_back(where, value);
    EXPECT_EQ(timing, (std::vector<RegWrite>{{0x108, c.vsync}, {0x114, c.vactive}, {0x10C, c.hsync}, {0x110, c.hactive}}));
    EXPECT_EQ(b_->JpegProcessActive, 0u);
  }
}


// --- work paths -----------------------------------------------------------------------------

struct WorkPathCase {
  ULONG path;
  bool out720;
  DWORD standard;
  ULONG result;
  UCHAR gpioFirst;   // from 0xFF
  UCHAR gpioSecond;  // from 0xFF
};

// Every path leaves the first variant's codec awake (bit 3 low).
const WorkPathCase kWorkPaths[] = {
    {VEXIL_PATH_CAPTURE, false, LUMO_STD_PAL, 1, 0x67, 0xC9},
    {VEXIL_PATH_CAPTURE_ALT, false, LUMO_STD_PAL, 1, 0x67, 0xC9},
    {VEXIL_PATH_PLAY, false, LUMO_STD_PAL, 1, 0xD7, 0xCB},
    {VEXIL_PATH_PLAY, false, LUMO_STD_NTSC, 1, 0xC7, 0xCB},
    // Standard 6 routes as a 525-line output.
    {VEXIL_PATH_PLAY, false, LUMO_STD_NTSC_ALT, 1, 0xC7, 0xCB},
    {VEXIL_PATH_PLAY, true, LUMO_STD_PAL, 1, 0xE7, 0xCB},
    {VEXIL_PATH_COMPRESS, false, LUMO_STD_PAL, 1, 0xD7, 0xCD},
    {VEXIL_PATH_DECOMPRESS, false, LUMO_STD_PAL, 1, 0xD7, 0xCD},
    // Refused: the first variant has switched its codec clock off by then.
    {3, false, LUMO_STD_PAL, 0, 0xFB, 0xFF},
    {6, false, LUMO_STD_PAL, 0, 0xFB, 0xFF},
};

TEST_P(VexilTest, WorkPathGpioAndSyncPerVariant) {
  for (const auto& c : kWorkPaths) {
    SCOPED_TRACE(testing::Message() << "path " << c.path << " 720 " << c.out720 << " standard " << c.standard);
    LumoModeParams p = CodecBoard::Params();
    p.VideoOutFlags = c.out720 ? LUMO_VOUT_FLAG_720 : 0;
    DWORD standard = c.standard;
    Vexil_WriteReg(b_, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_RIMBLE);  // every line an output
    // All lines start high, so the result shows exactly which ones the path drives low.
    Vexil_WriteReg(b_, VEXIL_GPIO, 0xFF000000);
    // Bit 30 is the sync polarity, and both window registers start with the wrong one for the
    // variant. The set-up therefore has to change the bit, and the digits 12345 and 54321 must
    // survive it.
    Vexil_WriteReg(b_, VEXIL_VFE_HCONFIG, Second() ? 0x00012345 : 0x40012345);
    Vexil_WriteReg(b_, VEXIL_VFE_VCONFIG, Second() ? 0x00054321 : 0x40054321);
    // Format bits set and 0x55 in the low byte: the path may replace the format but must keep the
    // low byte.
    Vexil_WriteReg(b_, VEXIL_VFE_SCALER, 0x03000055);
    const Machine::Time start = Machine::Peek();
    EXPECT_EQ(Vexil_SetupWorkPath(b_, &p, &standard, c.path), c.result);
    EXPECT_EQ(Gpio(), Second() ? c.gpioSecond : c.gpioFirst);
    // A refused path may already have changed the GPIO, but it must leave the scaler as it was;
    // the sync and timing checks below do not apply to it.
    if (!c.result) {
      EXPECT_EQ(Reg(VEXIL_VFE_SCALER), 0x03000055u);
      continue;
    }
    EXPECT_GE(Machine::Peek() - start, Machine::kMillisecond);
    // The polarity is the variant's, the rest of the window stays.
    EXPECT_EQ(Reg(VEXIL_VFE_HCONFIG), Second() ? 0x40012345u : 0x00012345u);
    EXPECT_EQ(Reg(VEXIL_VFE_VCONFIG), Second() ? 0x40054321u : 0x00054321u);
    const ULONG format = Reg(VEXIL_VFE_SCALER) & VEXIL_VFE_PIXEL_FORMAT;
    // Covers both capture paths with one comparison, which relies on their numbers being the
    // lowest of the path constants.
    if (c.path <= VEXIL_PATH_CAPTURE_ALT)
      EXPECT_EQ(format, VEXIL_VFE_PIXEL_CAPTURE);
    else if (c.path == VEXIL_PATH_PLAY)
      EXPECT_EQ(format, 0u);
    else
      EXPECT_EQ(format, 0x03000000u);
    EXPECT_EQ(Reg(VEXIL_VFE_SCALER) & 0xFF, 0x55u);
  }
}

TEST_P(VexilTest, PlaybackWithoutAStandardIsRefused) {
  LumoModeParams p = CodecBoard::Params();
  // The first variant picks its play lines by the standard, so it cannot route without one. The
  // second variant's play byte is 0xCB for either line system, and its answer to a null standard
  // is not asked for here.
  if (!Second()) {
    EXPECT_EQ(Vexil_SetupWorkPath(b_, &p, nullptr, VEXIL_PATH_PLAY), 0u);
  }
  FillSlots();
  EXPECT_EQ(Vexil_SetupPlay(b_, &p, nullptr), 0u);
  // The slots stay blocked all the same.
  EXPECT_TRUE(AllSlotsUnused());
}

// --- compression and decompression ----------------------------------------------------------

struct CodecCase {
  // One picture size with the register words it must produce. The sampling value is passed as
  // ColorSpace, and half reaches the compression set-up alone.
  const char* name;
  BoardPreset preset;
  DWORD fields, width, height, sampling;
  ULONG half;
  uint32_t mode, vsync, vactive, hsync, hactive;
};

// The arithmetic behind the rows: the vertical total is twice the height plus 21, so 576 gives
// 1173 and the halved 288 gives 597. A height of 241 is rounded up to 248, giving 517. The sync
// pair is the aligned width plus 8 and 24 on the first variant (644 becomes 648, then 656 and 672)
// and plus 38 and 40 on the second. The active width stays unaligned at 644.
const CodecCase kCompress[] = {
    {"720x576 4:2:2 first", BoardPreset::Tarn, 0, 720, 576, 2, 0, 0xA0000051, 0x60000 | 1173, 0x10000 | 576,
     728 << 16 | 744, 0x10000 | 720},
    {"half height first", BoardPreset::Tarn, 1, 720, 576, 2, 1, 0xA0000059, 0x60000 | 597, 0x10000 | 288,
     728 << 16 | 744, 0x10000 | 720},
    // Width and height aligned: 8 pixels for one component, 16 otherwise; 8 lines.
    {"grey aligns to 8", BoardPreset::Tarn, 0, 644, 241, 1, 0, 0xA0000051, 0x60000 | 517, 0x10000 | 248,
     656 << 16 | 672, 0x10000 | 644},
    {"colour aligns to 16", BoardPreset::Tarn, 0, 644, 241, 2, 0, 0xA0000051, 0x60000 | 517, 0x10000 | 248,
     664 << 16 | 680, 0x10000 | 644},
    {"720x576 second", BoardPreset::TarnPlusRimble, 0, 720, 576, 2, 0, 0xA0000059, 0x60000 | 1173, 0x30000 | 576,
     758 << 16 | 760, 0x10000 | 720},
};

// Here the vertical total is twice the field height plus 9: 576 lines with selection 0 are two
// fields of 288, giving 585. The sync pair is the aligned width plus 20 and 22 on the first
// variant and plus 60 and 62 on the second, so 450 is rounded to 464 and gives 524 and 526. The
// active width again stays at 450.
const CodecCase kDecompress[] = {
    // Field selection 0: one field of the picture at a time.
    {"both fields first", BoardPreset::Tarn, 0, 720, 576, 2, 0, 0x80000051, 0x20000 | 585, 0x20000 | 288,
     740 << 16 | 742, 0x140000 | 720},
    {"one field first", BoardPreset::Tarn, 1, 640, 240, 1, 0, 0x80000059, 0x20000 | 489, 0x20000 | 240,
     660 << 16 | 662, 0x140000 | 640},
    {"narrow second", BoardPreset::TarnPlusRimble, 2, 320, 240, 2, 0, 0x80000059, 0x20000 | 489, 0x30000 | 240,
     380 << 16 | 382, 0x140000 | 320},
    {"448 second", BoardPreset::TarnPlusRimble, 2, 448, 240, 2, 0, 0x80000059, 0x20000 | 489, 0x30000 | 240,
     508 << 16 | 510, 0x140000 | 448},
    {"wide second", BoardPreset::TarnPlusRimble, 0, 450, 576, 2, 0, 0x80000051, 0x20000 | 585, 0x20000 | 288,
     524 << 16 | 526, 0x140000 | 450},
};

class VexilCodecPathTest : public VexilBoard {
 protected:
  // Runs one row on a fresh board with busy state set beforehand, then compares the registers. A
  // refused set-up ends this row alone, and the callers' loops go on with the next.
  void Check(const CodecCase& c, bool compress) {
    Start(c.preset);
    SCOPED_TRACE(c.name);
    LumoModeParams p = CodecBoard::Params();
    p.Fields = c.fields;
    p.Width = c.width;
    p.Height = c.height;
    p.ColorSpace = c.sampling;
    FillSlots();
    b_->JpegProcessActive = 1;
    Mark();
    const ULONG result = compress ? Vexil_SetupCompress(b_, &p, c.half) : Vexil_SetupDecompress(b_, &p, 0);
    ASSERT_EQ(result, 1u);
    EXPECT_EQ(Reg(VEXIL_JPEG_MODE), c.mode);
    EXPECT_EQ(Reg(VEXIL_VSYNC_PARAMS), c.vsync);
    EXPECT_EQ(Reg(VEXIL_FIELD_VACTIVE), c.vactive);
    EXPECT_EQ(Reg(VEXIL_HSYNC_PARAMS), c.hsync);
    EXPECT_EQ(Reg(VEXIL_FIELD_HACTIVE), c.hactive);
    EXPECT_EQ(Reg(VEXIL_FIELD_PROCESS), compress ? 1u : 0u);
    // Fixed thresholds for the two strip paths; the 0x30 and 0x50 that Start puts into the
    // extension must not appear here.
    EXPECT_EQ(Reg(VEXIL_CODE_FIFO_THRESHOLD), compress ? 20u : 140u);
    EXPECT_EQ(Reg(VEXIL_JPEG_PROCESS), 0u);
    EXPECT_EQ(Reg(VEXIL_CODE_TRANSFER) & VEXIL_CODE_FIFO_FLUSH, 0u);
    EXPECT_EQ(WritesTo(VEXIL_CODE_TRANSFER).size(), 2u);
    EXPECT_EQ(b_->JpegProcessActive, 0u);
    EXPECT_TRUE(AllSlotsUnused());
  }
};

TEST_F(VexilCodecPathTest, CompressionArithmetic) {
  for (const auto& c : kCompress) Check(c, true);
}

TEST_F(VexilCodecPathTest, DecompressionArithmetic) {
  for (const auto& c : kDecompress) Check(c, false);
}

// Sizes whose values would spill into the neighbouring register field (or wrap the 32-bit
// arithmetic) are refused before anything is written.
TEST_F(VexilCodecPathTest, SizesThatCannotBeProgrammedAreRefusedUntouched) {
  // 0xFFFFFFF8 plus 24 wraps to 0x10 and would pass as a tiny width; a height of 0x80000000
  // doubles to 0. 0x10000 and 70000 do not fit a 16-bit register half. 0x8000 does fit by itself,
  // but twice that is already 0x10000, so the vertical total would spill over.
  const struct {
    DWORD width, height, fields;
  } cases[] = {{0xFFFFFFF8, 240, 1}, {640, 0xFFFFFFFC, 1}, {640, 0x80000000, 0}, {0x10000, 240, 1},
               {640, 70000, 1},      {640, 0x8000, 1}};
  for (BoardPreset preset : {BoardPreset::Tarn, BoardPreset::TarnPlusRimble}) {
    for (const auto& c : cases) {
      Start(preset);
      LumoModeParams p = CodecBoard::Params();
      p.Width = c.width;
      p.Height = c.height;
      p.Fields = c.fields;
      FillSlots();
      Mark();
      // Both set-ups run on the same untouched board, so the empty log and the slot check below
      // cover the two refusals together.
      EXPECT_EQ(Vexil_SetupCompress(b_, &p, 0), 0u) << c.width << "x" << c.height;
      EXPECT_EQ(Vexil_SetupDecompress(b_, &p, 0), 0u) << c.width << "x" << c.height;
      EXPECT_TRUE(Logged().empty());
      // Slot 0 still holds its fill value. A size refusal comes before the slots are taken back,
      // whereas playback refused for lack of a standard has already blocked them.
      EXPECT_EQ(b_->CodeTable->StatCom[0], 0x1000u);
    }
  }
}


// --- start and stop -------------------------------------------------------------------------

TEST_P(VexilTest, StartCaptureSetsTheProcessBitsOneByOneThenGoEnable) {
  // A known starting point, since the start adds its bits to what the process register holds.
  Vexil_WriteReg(b_, VEXIL_JPEG_PROCESS, 0);
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, VEXIL_JPEG_IDLE);
  // Start count of the variant's own codec chip, taken beforehand so that earlier starts do not
  // matter.
  const uint32_t codecStarts = Second() ? board_->C060().Starts() : board_->C050().Starts();
  const size_t goes = StripGoes();
  Mark();
  EXPECT_EQ(Vexil_StartCapture(b_), 1u);
  // The bits 0x80, 0x20 and 0x01 are added in three separate writes. One combined write of 0xA1
  // would leave the same final value, but it would fail here.
  EXPECT_EQ(WritesTo(VEXIL_JPEG_PROCESS), (std::vector<uint32_t>{0x80, 0xA0, 0xA1}));
  EXPECT_NE(Reg(VEXIL_JPEG_MODE) & VEXIL_JPEG_GO_ENABLE, 0u);
  EXPECT_EQ(b_->JpegProcessActive, 1u);
  EXPECT_EQ(Second() ? board_->C060().Starts() : board_->C050().Starts(), codecStarts + 1);
  // The strip controller is a first-variant chip.
  EXPECT_EQ(StripGoes(), Second() ? goes : goes + 1);
}

TEST_P(VexilTest, StartPlayAndStartDecompress) {
  Vexil_WriteReg(b_, VEXIL_JPEG_PROCESS, 0);
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, VEXIL_JPEG_PLAY_FIELD);
  const size_t goes = StripGoes();
  Mark();
  Vexil_StartPlay(b_);
  EXPECT_EQ(WritesTo(VEXIL_JPEG_PROCESS), (std::vector<uint32_t>{0x80, 0xA0, 0xA1}));
  EXPECT_EQ(Reg(VEXIL_JPEG_MODE), VEXIL_JPEG_PLAY_FIELD | VEXIL_JPEG_GO_ENABLE);
  EXPECT_EQ(b_->JpegProcessActive, 1u);
  EXPECT_EQ(StripGoes(), Second() ? goes : goes + 1);

  // Ends the playback first: the process bits go back to 0 and go-enable is cleared, so the same
  // three writes can be expected again and go-enable checked after the decompression start.
  Vexil_Stop(b_, 0);
  const uint32_t codecStarts = Second() ? board_->C060().Starts() : board_->C050().Starts();
  Mark();
  Vexil_StartDecompress(b_);
  EXPECT_EQ(WritesTo(VEXIL_JPEG_PROCESS), (std::vector<uint32_t>{0x80, 0xA0, 0xA1}));
  EXPECT_EQ(Second() ? board_->C060().Starts() : board_->C050().Starts(), codecStarts + 1);
  // A strip decompression runs without go-enable.
  EXPECT_EQ(Reg(VEXIL_JPEG_MODE) & VEXIL_JPEG_GO_ENABLE, 0u);
  // Unlike capture and playback, this start does not mark the process as active.
  EXPECT_EQ(b_->JpegProcessActive, 0u);
}

TEST_P(VexilTest, StopReturnsTheBridgeToIdleAndPulsesTheCodecReset) {
  // Bit 8 is set besides the running bits 0xA1; the stop must clear the running bits and keep it,
  // leaving 0x100.
  Vexil_WriteReg(b_, VEXIL_JPEG_PROCESS, 0x1A1);
  // The stop takes two writes to get from here to idle: the first drops just bit 5, giving
  // 0xC0000019, and the second writes the whole idle mode 0xE0000009.
  Vexil_WriteReg(b_, VEXIL_JPEG_MODE, 0xC0000039);
  Vexil_WriteReg(b_, VEXIL_DISP_CONFIG, VEXIL_DISP_VIDEO_ENABLE | 0x1234);
  b_->OverlayDisplay = 1;
  b_->JpegProcessActive = 1;
  b_->HardwareRunning = 1;
  EXPECT_EQ(Vexil_HardwareRunning(b_), 1u);
  Mark();
  Vexil_Stop(b_, 0);
  EXPECT_EQ(Reg(VEXIL_JPEG_PROCESS), 0x100u);
  EXPECT_EQ(WritesTo(VEXIL_JPEG_MODE), (std::vector<uint32_t>{0xC0000019, 0xE0000009}));
  EXPECT_EQ(b_->JpegProcessActive, 0u);
  EXPECT_EQ(Vexil_HardwareRunning(b_), 0u);
  const UCHAR reset = Second() ? VEXIL_GPIO_060_RESET : VEXIL_GPIO_050_RESET;
  std::vector<bool> levels;
  // Reduces each logged GPIO word to the reset line, so the expected pattern is low, low, high.
  // What other lines do in these writes is not checked by this list.
  for (uint32_t v : WritesTo(VEXIL_GPIO)) levels.push_back(((v >> kGpioByte) & reset) != 0);
  EXPECT_EQ(levels, (std::vector<bool>{false, false, true}));
  // Not a full stop: the overlay stays on and the codec awake.
  EXPECT_EQ(b_->OverlayDisplay, 1u);
  EXPECT_NE(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  // The sleep line has opposite polarity on the two variants: awake is high on the second and low
  // on the first.
  if (Second())
    EXPECT_NE(Gpio() & VEXIL_GPIO_060_SLEEP, 0);
  else
    EXPECT_EQ(Gpio() & VEXIL_GPIO_050_SLEEP, 0);
}

TEST_P(VexilTest, FullStopSwitchesTheOverlayOffAtAFieldBoundaryAndSleepsTheCodec) {
  // Capture is a mode with a field signal to wait for. In a mode without one the wait would answer
  // at once and the display could go off in the middle of a field.
  b_->Mode = LUMO_MODE_CAPTURE;
  OverlayEnable(b_, TRUE, FALSE);
  ASSERT_EQ(b_->OverlayDisplay, 1u);
  b_->HardwareRunning = 1;
  Mark();
  Vexil_Stop(b_, 1);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  // Reads the whole log, which includes the write that switched the overlay on before the mark;
  // the last entry is the one that switched it off.
  const auto display = Bridge().Writes().At(VEXIL_DISP_CONFIG);
  ASSERT_FALSE(display.empty());
  // The display went off right after a field start, before the process was stopped.
  const Machine::Time off = display.back().Time;
  const auto state = Fields().At(off);
  EXPECT_LT(off - state.FieldStart, 100 * Machine::kMicrosecond);
  // Rules out field 0, where a display switched off with no wait at all could also lie close to
  // the field start.
  EXPECT_GT(state.Field, 0u);
  std::vector<uint32_t> order;
  // Exactly one display write followed by one process write: the overlay has to be off before the
  // codec data stops.
  for (const auto& [where, value] : Sequence())
    if (where == VEXIL_DISP_CONFIG || where == VEXIL_JPEG_PROCESS) order.push_back(where);
  EXPECT_EQ(order, (std::vector<uint32_t>{VEXIL_DISP_CONFIG, VEXIL_JPEG_PROCESS}));
  if (Second())
    EXPECT_EQ(Gpio() & VEXIL_GPIO_060_SLEEP, 0);  // low while asleep
  else
    EXPECT_NE(Gpio() & VEXIL_GPIO_050_SLEEP, 0);
}

TEST_P(VexilTest, OverlayEnableDoesNothingWhenTheStateMatches) {
  Mark();
  // The overlay is off on a fresh board, so this request succeeds without a register write.
  EXPECT_EQ(OverlayEnable(b_, FALSE, TRUE), 1u);
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(OverlayEnable(b_, TRUE, FALSE), 1u);
  EXPECT_EQ(WritesTo(VEXIL_DISP_CONFIG).size(), 1u);
  // The mark has not moved since the start of the test, so a count still at 1 means that this
  // repeated request wrote nothing.
  EXPECT_EQ(OverlayEnable(b_, TRUE, TRUE), 1u);
  EXPECT_EQ(WritesTo(VEXIL_DISP_CONFIG).size(), 1u);
}

// --- field waits ----------------------------------------------------------------------------

struct FieldWaitCase {
  ULONG mode;
  bool adv7176;
};

// Play and render appear with and without the encoder flag, because on the first variant the flag
// changes which signal is watched: the encoder's field line or the vertical sync.
const FieldWaitCase kWatchedModes[] = {
    {LUMO_MODE_CAPTURE, false}, {VEXIL_MODE_CAPTURE_ALT, false}, {LUMO_MODE_PLAY, false},
    {LUMO_MODE_PLAY, true},     {LUMO_MODE_RENDER, false},       {LUMO_MODE_RENDER, true},
};

class VexilFieldWaitTest : public VexilTest {
 protected:
  void SetUp() override {
    VexilTest::SetUp();
    Vexil_WriteReg(b_, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_TARN);  // line 6 an input
    // The ADV7176 drives its field line with the field's parity.
    SimBoard::FieldClock* fields = &Fields();
    // High during odd fields. The lambda holds a pointer into the current board's field clock, so
    // a test that called Start again would have to install the source anew.
    Bridge().SetGpioInputSource(6, [fields] { return (fields->Now().Field & 1) != 0; });
  }
  void Use(const FieldWaitCase& c) {
    // Both the mode and the flag are set outright, because the cases run one after another on the
    // same board and would otherwise inherit the previous encoder flag.
    b_->Mode = c.mode;
    if (c.adv7176)
      b_->BoardFlags |= LUMO_ENCODER_ADV7176;
    else
      b_->BoardFlags &= ~LUMO_ENCODER_ADV7176;
  }
  // Mode 7 has no field signal on the second variant.
  bool Watched(const FieldWaitCase& c) const { return !(Second() && c.mode == LUMO_MODE_RENDER); }
};

TEST_P(VexilFieldWaitTest, WithoutAFieldSignalEveryWatchedModeGivesUpAfter100ms) {
  Fields().SetSignal(false);
  for (const auto& c : kWatchedModes) {
    if (!Watched(c)) continue;
    Use(c);
    for (ULONG edge : {VEXIL_EDGE_FALLING, VEXIL_EDGE_RISING}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " adv " << c.adv7176 << " edge " << edge);
      // Simulated time, taken anew for each edge. The wait must last the full 100 ms but may
      // overrun it by less than 1 ms.
      const Machine::Time start = Machine::Peek();
      EXPECT_EQ(Vexil_WaitBeginField(b_, edge), 0u);
      const Machine::Time took = Machine::Peek() - start;
      EXPECT_GE(took, 100 * Machine::kMillisecond);
      EXPECT_LT(took, 101 * Machine::kMillisecond);
    }
  }
}

TEST_P(VexilFieldWaitTest, ModesWithoutAFieldSignalAnswerAtOnce) {
  Fields().SetSignal(false);
  // In these modes the wait reports success, not a timeout, although the signal is off, so a
  // caller is not held up for 100 ms. Render joins the list on the second variant alone.
  std::vector<ULONG> modes = {LUMO_MODE_COMPRESS, LUMO_MODE_DECOMPRESS, LUMO_MODE_CAPTURE_FRAME, LUMO_MODE_NONE};
  if (Second()) modes.push_back(LUMO_MODE_RENDER);
  for (ULONG mode : modes) {
    b_->Mode = mode;
    const Machine::Time start = Machine::Peek();
    EXPECT_EQ(Vexil_WaitBeginField(b_, VEXIL_EDGE_RISING), 1u) << mode;
    EXPECT_LT(Machine::Peek() - start, Machine::kMillisecond) << mode;
  }
}

TEST_P(VexilFieldWaitTest, ALatchThatDoesNotAnswerIsRetriedUntilTheBound) {
  // The field signal is left running, so the timeout comes from the silent latch and not from a
  // stopped field clock.
  board_->Board().Latch().SetPresent(false);
  b_->Mode = LUMO_MODE_CAPTURE;
  const Machine::Time start = Machine::Peek();
  EXPECT_EQ(Vexil_WaitBeginField(b_, VEXIL_EDGE_RISING), 0u);
  EXPECT_GE(Machine::Peek() - start, 100 * Machine::kMillisecond);
}

// Where each wait ends within a field: at its start, or when the sync is over.
TEST_P(VexilFieldWaitTest, EachWaitEndsAtItsEdge) {
  for (const auto& c : kWatchedModes) {
    if (!Watched(c)) continue;
    Use(c);
    for (ULONG edge : {VEXIL_EDGE_FALLING, VEXIL_EDGE_RISING}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " adv " << c.adv7176 << " edge " << edge);
      // Start in the middle of a field, so that the first field boundary is not the answer
      // for every edge.
      const auto now = Fields().Now();
      // Stalls to 5 ms after the next field starts: 3 ms before a boundary, for instance, the
      // stall is 8 ms.
      Machine::Stall(Fields().FieldStartTime(now.Field + 1) - Machine::Peek() + 5 * Machine::kMillisecond);
      // The limit on the wait is counted from here in 625-line field periods: two field pairs are
      // four fields and one pair is two, and one more is allowed in both cases, giving 5 and 3.
      const Machine::Time start = Machine::Peek();
      ASSERT_EQ(Vexil_WaitBeginField(b_, edge), 1u);
      const Machine::Time end = Machine::Peek();
      const auto state = Fields().At(end);
      const Machine::Time intoField = end - state.FieldStart;
      const bool capture = c.mode == LUMO_MODE_CAPTURE || c.mode == VEXIL_MODE_CAPTURE_ALT;
      // A rising edge means the end of the sync for play and render, which watch the sync itself.
      // Capture modes and the first variant's encoder line change with the field, so their waits
      // end at a field start for either edge.
      const bool syncEnd = !capture && !(c.adv7176 && !Second()) && edge == VEXIL_EDGE_RISING;
      if (syncEnd) {
        // The vertical sync's end, half a millisecond into the field.
        EXPECT_GE(intoField, SimBoard::BoardLatch::kVSyncLength);
        EXPECT_LT(intoField, SimBoard::BoardLatch::kVSyncLength + 100 * Machine::kMicrosecond);
      } else {
        EXPECT_LT(intoField, 100 * Machine::kMicrosecond);
      }
      // Field indicator and encoder field line rise with edge 1; the second variant's status
      // walk ends on indicator 0 with edge 1.
      if (capture || (c.adv7176 && !Second())) {
        // On the second variant's status walk a rising edge ends in an even field and a falling
        // one in an odd field. Otherwise the parity is compared with the edge value directly,
        // which relies on falling being 0 and rising 1.
        const bool statusWalk = capture && Second();
        const uint64_t parity = state.Field & 1;
        EXPECT_EQ(parity, statusWalk ? (edge == VEXIL_EDGE_RISING ? 0u : 1u) : edge) << "field " << state.Field;
      }
      // The status walk of the second variant may take two field pairs, the edges one.
      EXPECT_LT(end - start, (capture && Second() ? 5 : 3) * SimBoard::FieldClock::kPeriod625);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, VexilFieldWaitTest,
                         ::testing::Values(BoardPreset::Tarn, BoardPreset::TarnPlusRimble),
                         [](const auto& info) { return info.param == BoardPreset::Tarn ? "First" : "Second"; });

}  // namespace
