#include "ADV7176RS.h"

#include "adv7176.h"

namespace {

Adv7176Work& Work(BoardExtension* board) { return board->EncoderWork.Adv; }

// Standards 1, 2 and 4 with the videotext flag fill the videotext lines.
bool FillsVtx(DWORD standard, DWORD flags) {
  const bool vtxStandard = standard == LUMO_STD_PAL || standard == LUMO_STD_SECAM || standard == LUMO_STD_PAL_N;
  return vtxStandard && (flags & LUMO_VOUT_FLAG_NO_VTX) != 0;
}

// The standards whose phase register takes the first pair of values.
bool PhaseLow(DWORD standard) {
  return standard == LUMO_STD_NTSC || standard == LUMO_STD_PAL_M || standard == LUMO_STD_NTSC_443 ||
         standard == LUMO_STD_NTSC_ALT || standard == LUMO_STD_NTSC_443_ALT;
}

void WriteStandard(BoardExtension* board, const Adv7176Standard& s, ULONG lock) {
  ADV_Write(board, ADV7176_REG_MODE0, s.Mode0);
  ADV_Modify(board, ADV7176_REG_CLOCK, ADV7176_CLOCK_LOCK, lock ? ADV7176_CLOCK_LOCK : 0);
  // Locked to a passed-through signal the encoder takes the carrier from it: no own subcarrier,
  // unless it draws its own test picture.
  const bool noCarrier = lock && Work(board).TestBar != 1;
  for (UCHAR i = 0; i < 4; ++i)
    ADV_Write(board, static_cast<UCHAR>(ADV7176_REG_SUBCARRIER + i), noCarrier ? 0 : s.Subcarrier[i]);
  ADV_Write(board, ADV7176_REG_MODE0, s.Mode0);
  ADV_TimingReset(board);
}

void WriteVtx(BoardExtension* board, bool fill) {
  for (UCHAR reg = ADV7176_REG_VTX; reg < ADV7176_REG_VTX + 4; ++reg) ADV_Write(board, reg, fill ? 0xFF : 0);
  ADV_Write(board, ADV7176_REG_VTX + 4, fill ? 0x10 : 0);
}

}  // namespace

ULONG ADV7176_EncoderInit(BoardExtension* board, LumoModeParams* params, UCHAR address) {
  Adv7176Work& work = Work(board);
  work.Mode = work.ModeStandard = work.Lock = work.TestBar = ENCODER_STATE_UNSET;
  work.Address = address;
  work.ClockRow = ADV7176_ROW_SQUARE;
  work.PlayState = 0;
  work.Force = 1;
  if (ADV_Write(board, ADV7176_REG_MODE1, ADV7176_MODE1_OFF) != 0) return ADV7176_ERROR_NO_ACK;
  if (ADV7176_EncoderSet(board, params, 0, 1) != 0) return ADV7176_ERROR_NO_ACK;
  ADV7176_EncoderMode(board, params, ADV7176_MODE_LIVE);
  ADV_Write(board, ADV7176_REG_TIMING, ADV7176_TIMING_SAA);
  ADV_Write(board, ADV7176_REG_CLOCK, ADV7176_CLOCK_ON_SQUARE);
  ADV_Write(board, ADV7176_REG_VTX + 4, 0);
  // Register 13 no longer holds the lock bits: the next request sets lock and carrier anew.
  work.Lock = ENCODER_STATE_UNSET;
  work.Force = 0;
  return 0;
}

ULONG ADV7176_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG encode, ULONG lock) {
  Adv7176Work& work = Work(board);
  EncoderVideoOut& current = board->VideoOutCurrent;
  const DWORD standard = params->VideoOutStandard;
  const Adv7176Standard* s = ADV_StandardRow(standard, ADV7176_ROW_SQUARE);
  if (!s) return ADV7176_REFUSED;
  const bool force = work.Force != 0;
  const ULONG lockState = lock ? 1 : 0;
  const bool newStandard = force || standard != current.Standard || lockState != work.Lock;
  if (newStandard) {
    WriteStandard(board, *s, lockState);
    work.Lock = lockState;
  }
  // Register 0 came from the table again with a new standard: its output bits are set anew too.
  if (newStandard || params->VideoOutSelect != current.Select) ADV_SelectOutput(board, params->VideoOutSelect);
  if (force || params->VideoOutFlags != current.Flags || standard != current.Standard)
    WriteVtx(board, FillsVtx(standard, params->VideoOutFlags));
  const ULONG encodeState = encode ? 1 : 0;
  if (encodeState != work.PlayState) {
    ADV_Modify(board, ADV7176_REG_MODE1, encodeState ? ADV7176_MODE1_OFF : 0, encodeState ? 0 : ADV7176_MODE1_OFF);
    work.PlayState = encodeState;
  }
  RememberVideoOut(current, params);
  return 0;
}

ULONG ADV7176_EncoderMode(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  Adv7176Work& work = Work(board);
  const DWORD standard = params->VideoOutStandard;
  if (mode == work.Mode && standard == work.ModeStandard) return 0;
  const bool play = mode == ADV7176_MODE_PLAY;
  // The colour-bar bit of register 7 stays while the test picture is on.
  const UCHAR bar = work.TestBar == 1 ? ADV7176_TIMING_COLOUR_BAR : 0;
  ADV_Modify(board, ADV7176_REG_TIMING, 0x0F, static_cast<UCHAR>((play ? 0x0E : 0x06) | bar));
  ADV_Write(board, ADV7176_REG_TIMING_ADJUST, play ? 0x00 : 0x80);
  const UCHAR phase = PhaseLow(standard) ? (play ? 2 : 26) : (play ? 39 : 64);
  ADV_Write(board, ADV7176_REG_PHASE, phase);
  work.Mode = mode;
  work.ModeStandard = standard;
  return 0;
}

ULONG ADV7176_EnableTestBar(BoardExtension* board, ULONG on) {
  Adv7176Work& work = Work(board);
  const ULONG state = on ? 1 : 0;
  if (state == work.TestBar) return 0;
  UCHAR r1 = 0, r7 = 0;
  // Nothing is written from a register that could not be read.
  if (ADV_Read(board, ADV7176_REG_MODE1, &r1) != 0 || ADV_Read(board, ADV7176_REG_TIMING, &r7) != 0) return 0;
  r1 = static_cast<UCHAR>(state ? r1 | ADV7176_MODE1_COLOUR_BAR : r1 & ~ADV7176_MODE1_COLOUR_BAR);
  r7 = static_cast<UCHAR>(state ? r7 | ADV7176_TIMING_COLOUR_BAR : r7 & ~ADV7176_TIMING_COLOUR_BAR);
  ADV_Write(board, ADV7176_REG_MODE1, r1);
  ADV_Write(board, ADV7176_REG_TIMING, r7);
  work.Mode = ENCODER_STATE_UNSET;  // the next mode call writes again
  work.TestBar = state;
  return 0;
}

void ADV7176_EncoderDeinit(BoardExtension* board) {
  ADV_Write(board, ADV7176_REG_MODE1, ADV7176_MODE1_OFF);
  ADV_Write(board, ADV7176_REG_CLOCK, ADV7176_CLOCK_OFF);
  Work(board).PlayState = 0;
}
