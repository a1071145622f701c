/*
 * Programs the decoder through a shadow copy of its registers: a change is merged into the shadow,
 * and then either the register concerned or the whole set is sent over I2C. SAA7110_DecoderInit
 * must come first, as it fills the shadow that the other routines modify. VideoInCurrent holds the
 * settings last applied, and comparing against it decides what needs sending. Several registers
 * are shared between routines, so each changes only its own bits and keeps the rest.
 */
#include "SAA7110.h"

#include "I2C.h"
#include "Scaler.h"

const UCHAR DecodTab[SAA7110_REGISTER_COUNT] = {
    0x4C, 0x3C, 0x0D, 0xEF, 0xBD, 0xF2, 0x00, 0x00, 0xF8, 0xF8, 0x60, 0x60, 0x00, 0x86, 0x01, 0x10,  // 0x00
    0x00, 0x59, 0x40, 0x46, 0x42, 0x1A, 0xFF, 0xDA, 0xF2, 0x8B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x10
    0x7C, 0x17, 0x12, 0x41, 0x80, 0x41, 0x80, 0x4F, 0xFE, 0x01, 0xCF, 0x0F, 0x03, 0x01, 0x9A, 0x03,  // 0x20
    0x60, 0x35, 0x02, 0x8C, 0x03,                                                                    // 0x30
};

namespace {

constexpr UCHAR kRegSharpness = 0x06;
constexpr UCHAR kRegHue = 0x07;
constexpr UCHAR kRegMode = 0x0D;
constexpr UCHAR kRegOutput = 0x0E;
constexpr UCHAR kRegSaturation = 0x12;
constexpr UCHAR kRegContrast = 0x13;
constexpr UCHAR kRegBrightness = 0x19;
constexpr UCHAR kRegAgc = 0x27;

constexpr DWORD kStandardSecam = 2;
constexpr DWORD kStandardAuto = 9;
constexpr DWORD kStandardDetect = 10;
constexpr DWORD kFlagMode0DBit7 = 0x10;  // set: register 0x0D bit 7 cleared
constexpr DWORD kFlagAgc = 0x40;

// The colour constants use this set, which leaves standard 6 out; the standard registers
// follow the line count.
bool IsColor525(DWORD standard) {
  return standard == 0 || standard == 3 || standard == 5 || standard == 7 || standard == 8;
}

ULONG ScaleColor(DWORD value, ULONG centre) { return Scale(value, 0, 255, 128, 0, 255, centre); }

UCHAR* Shadow(BoardExtension* board) { return board->DecoderWork.Saa.Shadow; }

void WriteShadow(BoardExtension* board, UCHAR reg) {
  WriteI2C(board, SAA7110_ADDRESS, reg, Shadow(board)[reg]);  // errors after the probe are not reported
}

void WriteAll(BoardExtension* board) {
  WriteI2C_StreamStart(board, SAA7110_ADDRESS, 0, Shadow(board), SAA7110_REGISTER_COUNT);
}

// Changes the shadow only; the caller has to send it with WriteAll. Both callers also load the
// colour registers afterwards, which replaces the hue cleared here.
void LoadStandard(BoardExtension* board, DWORD standard) {
  UCHAR* r = Shadow(board);
  const bool secam = standard == kStandardSecam;
  // Only bit 0 follows the standard. Bit 7 of the same register comes from the video-in flags and
  // must survive a change of standard.
  r[kRegMode] = static_cast<UCHAR>((r[kRegMode] & ~0x01) | (secam ? 0x01 : 0));
  r[kRegHue] = 0;
  if (LumoStandardHas480Lines(standard)) {
    r[0x0F] = 0x50;
    r[0x11] = 0x2C;
    r[0x28] = 0xF0;
    r[0x2E] = 0x00;
    r[0x2F] = 0x09;
    return;
  }
  r[0x0F] = secam ? 0x30 : 0x10;
  r[0x11] = 0x59;
  r[0x28] = 0xFE;
  r[0x2E] = 0x02;
  r[0x2F] = 0x0B;
}

UCHAR HueValue(DWORD hue, DWORD standard) {
  // Adding 128 modulo 256 turns the scaled value into a signed offset: 128 gives 0 and 127 gives
  // 255, that is -1. Standards outside IsColor525 ignore the client's hue and get (128 + 128) %
  // 256 = 0.
  const ULONG scaled = IsColor525(standard) ? ScaleColor(hue, 128) : 128;
  return static_cast<UCHAR>((scaled + 128) % 256);
}
UCHAR SaturationValue(DWORD saturation, DWORD standard) {
  // Halving limits a scaled value of up to 255 to 127, so bit 7 of the register stays clear;
  // contrast does the same.
  return static_cast<UCHAR>(ScaleColor(saturation, IsColor525(standard) ? 123 : 134) / 2);
}
UCHAR ContrastValue(DWORD contrast, DWORD standard) {
  return static_cast<UCHAR>(ScaleColor(contrast, IsColor525(standard) ? 151 : 131) / 2);
}
UCHAR BrightnessValue(DWORD brightness, DWORD standard) {
  return static_cast<UCHAR>(ScaleColor(brightness, IsColor525(standard) ? 130 : 131));
}

// Bits 0-5 of register 0x06; bits 4-5 only on the composite input.
UCHAR SharpnessBits(DWORD sharpness, DWORD input) {
  // The steps are tens of the client's value. For example 128 gives step 12 and bits 0x00, while
  // 170 gives step 17, which is 0x31 on the composite input and 0x01 on the others.
  const DWORD s = sharpness / 10;
  UCHAR bits;
  UCHAR composite = 0;
  if (s <= 2) bits = 0x0C;
  else if (s <= 6) bits = 0x08;
  else if (s <= 10) bits = 0x04;
  else if (s <= 13) bits = 0x00;
  else if (s <= 15) bits = 0x01;
  else if (s <= 17) bits = 0x01, composite = 0x30;
  else if (s <= 20) bits = 0x02;
  else if (s <= 23) bits = 0x02, composite = 0x30;
  else bits = 0x03, composite = 0x30;
  return static_cast<UCHAR>(bits | (input == 0 ? composite : 0));
}

// One input's register values. Register 0x21 appears twice because it is written once with the
// group and again, with R21After, when the group is done.
struct InputRow {
  UCHAR Bit7;  // register 0x06 bit 7
  UCHAR R20;
  UCHAR R21;
  UCHAR R22AgcOn;
  UCHAR R22AgcOff;
  UCHAR R2C;
  UCHAR R30;
  UCHAR R21After;
};
constexpr InputRow kComposite{0x00, 0xD9, 0x17, 0x40, 0x00, 0x03, 0x44, 0x16};
constexpr InputRow kThird{0x00, 0x78, 0x07, 0xD2, 0x12, 0x83, 0x60, 0x03};
constexpr InputRow kSVideo{0x80, 0x9A, 0x17, 0xB1, 0x31, 0x13, 0x60, 0x14};

void SelectInput(BoardExtension* board, DWORD input, bool agc) {
  UCHAR* r = Shadow(board);
  // Any input other than 0 and 2 takes the S-Video row.
  const InputRow& row = input == 0 ? kComposite : input == 2 ? kThird : kSVideo;
  // The bit is inverted: bit 7 clear means the gain control is on. Register 0x22 has to match,
  // hence its two values per row.
  r[kRegAgc] = static_cast<UCHAR>(agc ? (r[kRegAgc] & ~0x80) : (r[kRegAgc] | 0x80));
  r[kRegSharpness] = static_cast<UCHAR>((r[kRegSharpness] & ~0x80) | row.Bit7);
  r[0x20] = row.R20;
  r[0x21] = row.R21;
  r[0x22] = agc ? row.R22AgcOn : row.R22AgcOff;
  r[0x2C] = row.R2C;
  r[0x30] = row.R30;
  for (UCHAR reg : {kRegAgc, kRegSharpness, UCHAR{0x20}, UCHAR{0x21}, UCHAR{0x22}, UCHAR{0x2C}, UCHAR{0x30}})
    WriteShadow(board, reg);
  // The shadow keeps this second value, so a later full rewrite sends R21After and not the
  // intermediate R21.
  r[0x21] = row.R21After;
  WriteShadow(board, 0x21);
}

// The colour registers for the values in `v` under `standard`, into the shadow only.
void LoadColour(BoardExtension* board, const DecoderVideoIn& v, DWORD standard) {
  UCHAR* r = Shadow(board);
  r[kRegHue] = HueValue(v.Hue, standard);
  r[kRegSaturation] = SaturationValue(v.Saturation, standard);
  r[kRegContrast] = ContrastValue(v.Contrast, standard);
  r[kRegBrightness] = BrightnessValue(v.Brightness, standard);
}

}  // namespace

ULONG SAA7110_DecoderInit(BoardExtension* board, LumoModeParams* params) {
  // The probe comes before the shadow is touched; if the chip does not answer, the work area stays
  // as it was.
  if (WriteI2C_Primitive(board, SAA7110_ADDRESS, 0) != 0) return SAA7110_ERROR_PROBE;
  Saa7110Work& work = board->DecoderWork.Saa;
  for (ULONG i = 0; i < SAA7110_REGISTER_COUNT; ++i) work.Shadow[i] = DecodTab[i];
  work.FreeRunning = 0;
  // Force makes the next call treat every setting as changed, because VideoInCurrent says nothing
  // about a chip that has just been given its initial table. The call's own third argument has no
  // effect, so the flag is passed here and cleared afterwards.
  work.Force = 1;
  const ULONG result = SAA7110_DecoderSetColor(board, params, 1);
  work.Force = 0;
  return result;
}

ULONG SAA7110_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG /*force*/) {
  Saa7110Work& work = board->DecoderWork.Saa;
  DecoderVideoIn& current = board->VideoInCurrent;
  UCHAR* r = work.Shadow;
  const bool force = work.Force != 0;
  const DWORD standard = params->VideoInStandard;
  const bool inputChanged = params->VideoInput != current.Input;

  // A new standard rewrites the whole register set in one stream, colour registers included:
  // their constants depend on the standard, so they are recomputed even when unchanged.
  const bool all = force || standard != current.Standard || standard == kStandardAuto ||
                   standard == kStandardDetect;
  // Must precede the colour values below, since it clears the hue in the shadow. Standards 9 and
  // 10 take this path on every call, even when unchanged.
  if (all) LoadStandard(board, standard);

  // In a full rewrite the value goes into the shadow only and WriteAll sends it later; otherwise a
  // changed value is sent at once and an unchanged one is skipped.
  auto apply = [&](bool changed, UCHAR reg, UCHAR value) {
    if (!all && !changed) return;
    r[reg] = value;
    if (!all) WriteShadow(board, reg);
  };
  apply(params->Hue != current.Hue, kRegHue, HueValue(params->Hue, standard));
  apply(params->Saturation != current.Saturation, kRegSaturation, SaturationValue(params->Saturation, standard));
  apply(params->Contrast != current.Contrast, kRegContrast, ContrastValue(params->Contrast, standard));
  apply(params->Brightness != current.Brightness, kRegBrightness, BrightnessValue(params->Brightness, standard));
  // Bits 4-5 hold only on the composite input, so an input change recomputes them too.
  apply(params->Sharpness != current.Sharpness || inputChanged, kRegSharpness,
        static_cast<UCHAR>((r[kRegSharpness] & 0x80) | SharpnessBits(params->Sharpness, params->VideoInput)));

  const DWORD flags = params->VideoInFlags;
  if (force || ((flags ^ current.Flags) & kFlagMode0DBit7)) {
    // The flag works inverted: set clears bit 7, clear sets it.
    r[kRegMode] = static_cast<UCHAR>((flags & kFlagMode0DBit7) ? (r[kRegMode] & ~0x80) : (r[kRegMode] | 0x80));
    WriteShadow(board, kRegMode);
  }
  // Sent once the shadow is complete, and before SelectInput, whose two writes to register 0x21
  // must come in their own order.
  if (all) WriteAll(board);
  if (force || inputChanged || ((flags ^ current.Flags) & kFlagAgc))
    SelectInput(board, params->VideoInput, (flags & kFlagAgc) != 0);

  // Recorded last, because all the comparisons above need the previous settings.
  RememberVideoIn(current, params, standard, flags);
  return 0;
}

ULONG SAA7110_DecoderEnable(BoardExtension* board, ULONG on) {
  UCHAR* r = Shadow(board);
  // On sets bits 3 and 4 and clears bit 0; off does the reverse. Bit 7 belongs to the free-running
  // mode and is kept: 0x81 becomes 0x98 when switched on and 0x81 again when switched off.
  r[kRegOutput] = static_cast<UCHAR>((r[kRegOutput] & ~0x19) | (on ? 0x18 : 0x01));
  WriteShadow(board, kRegOutput);
  return 0;
}

// Changes the standard alone, with the colour settings last applied. These are recomputed because
// their constants depend on the standard; input and sharpness do not, so their shadow values are
// sent again unchanged.
ULONG SAA7110_DecoderSetTVStandard(BoardExtension* board, ULONG standard) {
  DecoderVideoIn& current = board->VideoInCurrent;
  if (standard == current.Standard) return 0;
  LoadStandard(board, standard);
  LoadColour(board, current, standard);
  WriteAll(board);
  // Recorded so that a later SAA7110_DecoderSetColor compares against the standard now in the
  // chip.
  current.Standard = standard;
  return 0;
}

ULONG SAA7110_FreeRunningMode(BoardExtension* board, ULONG on) {
  Saa7110Work& work = board->DecoderWork.Saa;
  // Reduced to 0 or 1 so that any non-zero request matches the stored state and a repeated one
  // causes no bus traffic.
  const ULONG state = on ? 1 : 0;
  if (state == work.FreeRunning) return 0;
  UCHAR* r = work.Shadow;
  r[kRegOutput] = static_cast<UCHAR>(state ? (r[kRegOutput] | 0x80) : (r[kRegOutput] & ~0x80));
  WriteShadow(board, kRegOutput);
  work.FreeRunning = state;
  return 0;
}
