/*
 * Programs the ADV7176 encoder over I2C and remembers in the board's work area what the chip was
 * last told. ADV_EncoderInit stores the address and requests a full set-up; ADV_EncoderSet then
 * compares the wanted video output with the stored copy and reprograms the chip when they differ,
 * switching the output on last. Init has to come first, because every register access takes its
 * address from the work area.
 */
#include "adv7176.h"

#include "I2C.h"

namespace {

// Row 0 is the 13.5 MHz row, row 1 the square-pixel row. The subcarrier bytes run from lowest to
// highest: 0x21F07C16 / 2^32 of 27 MHz is 3.5795 MHz.
constexpr Adv7176Standard kNtsc[ADV7176_ROW_COUNT] = {{0x04, {0x16, 0x7C, 0xF0, 0x21}, 0x00},
                                                      {0x04, {0x55, 0x55, 0x55, 0x25}, 0x00}};
constexpr Adv7176Standard kNtsc443[ADV7176_ROW_COUNT] = {{0x04, {0xC6, 0x8A, 0x09, 0x2A}, 0x00},
                                                         {0x04, {0x01, 0xB9, 0x3D, 0x2E}, 0x00}};
constexpr Adv7176Standard kPal[ADV7176_ROW_COUNT] = {{0x01, {0xCB, 0x8A, 0x09, 0x2A}, 0x00},
                                                     {0x01, {0x0C, 0x8C, 0x79, 0x26}, 0x00}};
constexpr Adv7176Standard kPalM[ADV7176_ROW_COUNT] = {{0x06, {0xA3, 0xEF, 0xE6, 0x21}, 0x00},
                                                      {0x06, {0x75, 0xD4, 0x4A, 0x25}, 0x00}};
// PAL-N has its 3.582 MHz subcarrier in both rows (0x21F69446 of the 27 MHz clock); the PAL
// word would put a 4.43 MHz carrier on a PAL-N output.
constexpr Adv7176Standard kPalN[ADV7176_ROW_COUNT] = {{0x01, {0x46, 0x94, 0xF6, 0x21}, 0x00},
                                                      {0x01, {0x1D, 0xC0, 0x15, 0x1F}, 0x00}};

// By standard code; standard 7 has no set-up.
constexpr const Adv7176Standard* kStandards[LUMO_STD_COUNT] = {kNtsc, kPal, kPal, kPalM, kPalN,
                                                               kNtsc443, kNtsc, nullptr, kPalM};

Adv7176Work& Work(BoardExtension* board) { return board->EncoderWork.Adv; }

bool Wants720(const LumoModeParams* params) { return (params->VideoOutFlags & LUMO_VOUT_FLAG_720) != 0; }

// Mode, subcarrier and phase from the table, the clock row, the output selection and a timing
// reset.
ULONG StandardSetup(BoardExtension* board, const Adv7176Standard& s, ULONG row, DWORD select) {
  // A chip that does not answer is caught here, before the subcarrier is touched.
  if (ADV_Write(board, ADV7176_REG_MODE0, s.Mode0) != 0) return ADV7176_ERROR_NO_ACK;
  for (UCHAR i = 0; i < 4; ++i) ADV_Write(board, static_cast<UCHAR>(ADV7176_REG_SUBCARRIER + i), s.Subcarrier[i]);
  ADV_Write(board, ADV7176_REG_PHASE, s.Phase);
  ADV_Write(board, ADV7176_REG_MODE0, s.Mode0);
  const bool square = row == ADV7176_ROW_SQUARE;
  if (ADV_Modify(board, ADV7176_REG_CLOCK, square ? 0 : ADV7176_CLOCK_SQUARE, square ? ADV7176_CLOCK_SQUARE : 0) != 0)
    return ADV7176_ERROR_NO_ACK;
  // Has to follow the register 0 writes: they replace the whole byte, and the table values have
  // bits 3-4 clear. For NTSC, 0x04 becomes 0x0C with selector 0 and 0x14 with another one.
  if (ADV_SelectOutput(board, select) != 0) return ADV7176_ERROR_NO_ACK;
  return ADV_TimingReset(board);
}

}  // namespace

const Adv7176Standard* ADV_StandardRow(DWORD standard, ULONG row) {
  if (standard >= LUMO_STD_COUNT || row >= ADV7176_ROW_COUNT) return nullptr;
  const Adv7176Standard* rows = kStandards[standard];
  return rows ? &rows[row] : nullptr;
}

ULONG ADV_Write(BoardExtension* board, UCHAR reg, UCHAR value) {
  return WriteI2C(board, static_cast<UCHAR>(Work(board).Address), reg, value) == 0 ? 0 : ADV7176_ERROR_NO_ACK;
}

ULONG ADV_Read(BoardExtension* board, UCHAR reg, PUCHAR value) {
  return ReadI2C(board, static_cast<UCHAR>(Work(board).Address), reg, value) == 0 ? 0 : ADV7176_ERROR_NO_ACK;
}

ULONG ADV_Modify(BoardExtension* board, UCHAR reg, UCHAR clear, UCHAR set) {
  UCHAR value = 0;
  if (ADV_Read(board, reg, &value) != 0) return ADV7176_ERROR_NO_ACK;
  // Clearing comes before setting, so a bit present in both masks ends up set.
  return ADV_Write(board, reg, static_cast<UCHAR>((value & ~clear) | set));
}

ULONG ADV_SelectOutput(BoardExtension* board, DWORD select) {
  return select != 0 ? ADV_Modify(board, ADV7176_REG_MODE0, ADV7176_MODE0_DEFAULT, ADV7176_MODE0_SELECT)
                     : ADV_Modify(board, ADV7176_REG_MODE0, ADV7176_MODE0_SELECT, ADV7176_MODE0_DEFAULT);
}

ULONG ADV_TimingReset(BoardExtension* board) {
  UCHAR value = 0;
  if (ADV_Read(board, ADV7176_REG_TIMING, &value) != 0) return ADV7176_ERROR_NO_ACK;
  // The other timing bits survive the pulse: 0x42 is written as 0xC2, then as 0x42 again.
  ADV_Write(board, ADV7176_REG_TIMING, static_cast<UCHAR>(value | ADV7176_TIMING_RESET));
  return ADV_Write(board, ADV7176_REG_TIMING, static_cast<UCHAR>(value & ~ADV7176_TIMING_RESET));
}

ULONG ADV_EncoderInit(BoardExtension* board, LumoModeParams* params, UCHAR address) {
  Adv7176Work& work = Work(board);
  work.PlayState = ENCODER_STATE_UNSET;
  work.Address = address;
  // The probe returns before ADV_EncoderSet looks at this flag, so it stays 1 until a full set-up
  // has succeeded.
  work.Force = 1;
  // The play state changes to 0, so this writes register 1 only: its acknowledgement is the probe.
  return ADV_EncoderSet(board, params, 0);
}

ULONG ADV_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG play) {
  Adv7176Work& work = Work(board);
  const ULONG state = play ? 1 : 0;
  // With the output already off, a call with play 0 does not end here: it goes on and programs a
  // changed standard while the output stays off.
  if (state == 0 && work.PlayState != 0) {
    if (ADV_Write(board, ADV7176_REG_MODE1, ADV7176_MODE1_OFF) != 0) return ADV7176_ERROR_NO_ACK;
    work.PlayState = 0;
    return 0;
  }
  EncoderVideoOut& current = board->VideoOutCurrent;
  const bool changed = work.Force || params->VideoOutStandard != current.Standard ||
                       params->VideoOutSelect != current.Select ||
                       ((params->VideoOutFlags ^ current.Flags) & LUMO_VOUT_FLAG_720) != 0;
  if (changed) {
    const ULONG row = Wants720(params) ? ADV7176_ROW_135 : ADV7176_ROW_SQUARE;
    // Refused before anything is written, so the stored copy and the chip stay as they were.
    const Adv7176Standard* s = ADV_StandardRow(params->VideoOutStandard, row);
    if (!s) return ADV7176_REFUSED;
    work.ClockRow = row;
    // Written before StandardSetup, whose timing reset reads this register and preserves its other
    // bits.
    if (ADV_Write(board, ADV7176_REG_TIMING, ADV7176_TIMING_VPX) != 0) return ADV7176_ERROR_NO_ACK;
    if (StandardSetup(board, *s, row, params->VideoOutSelect) != 0) return ADV7176_ERROR_NO_ACK;
    ADV_Write(board, ADV7176_REG_CLOCK, row == ADV7176_ROW_135 ? ADV7176_CLOCK_ON_720 : ADV7176_CLOCK_ON_SQUARE);
    ADV_Write(board, ADV7176_REG_TIMING_ADJUST, 0);
    // Reached after the checked writes succeeded. An earlier failure leaves Force and the stored
    // copy alone, so repeating the same request runs the whole set-up again.
    RememberVideoOut(current, params);
    work.Force = 0;
  }
  if (state == 1 && work.PlayState != 1) {
    if (ADV_Write(board, ADV7176_REG_MODE1, 0) != 0) return ADV7176_ERROR_NO_ACK;
    work.PlayState = 1;
  }
  return 0;
}

ULONG ADV_EncoderPower(BoardExtension* board, ULONG on) {
  if (!on) return ADV_Write(board, ADV7176_REG_CLOCK, ADV7176_CLOCK_OFF);
  // The row comes from the last set-up, so power can be restored without the mode parameters.
  const bool w720 = Work(board).ClockRow == ADV7176_ROW_135;
  return ADV_Write(board, ADV7176_REG_CLOCK, w720 ? ADV7176_CLOCK_ON_720 : ADV7176_CLOCK_ON_SQUARE);
}

void ADV_EncoderDeinit(BoardExtension* board) {
  // The DACs go off before the clock register is set to its power-down value.
  ADV_Write(board, ADV7176_REG_MODE1, ADV7176_MODE1_OFF);
  Work(board).PlayState = 0;
  ADV_EncoderPower(board, 0);
}
