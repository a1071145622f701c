/*
 * Probes the video decoder over I2C, gives it a fixed set-up and then keeps its input, standard,
 * windows and picture controls in step with the mode block. VPX3225_DecoderSetColor compares the
 * block with board->VideoInCurrent and rewrites what differs, while the Force flag in the
 * decoder's work area makes the bring-up rewrite everything. Most settings live in FP registers
 * and are followed by a VPX3225_Latch. The bring-up leaves the outputs off until
 * VPX3225_DecoderEnable turns them on.
 */
#include "VPX3225.h"

#include "I2C.h"
#include "Kernel/KeClock.h"
#include "VpxColour.h"
#include "vpx3220.h"

namespace {

constexpr ULONG kProbeStallUs = 5000;
constexpr USHORT kFpMask = 0x0FFF;
constexpr USHORT kFpInvalid = 0x0FFF;

constexpr USHORT kFpStandard = 0x20;
constexpr USHORT kFpInput = 0x21;
constexpr USHORT kFpSaturation = 0x30;
constexpr USHORT kFpSecamA = 0x32;
constexpr USHORT kFpSecamB = 0x33;
constexpr USHORT kFpHue = 0xDC;
constexpr USHORT kFpWindow = 0x120;  // 0x120-0x125: window 1
constexpr USHORT kFpSharpness = 0x126;
constexpr USHORT kFpBrightness = 0x127;
constexpr USHORT kFpContrast = 0x128;
constexpr UCHAR kI2cPartLow = 0x01;
constexpr UCHAR kI2cPartHigh = 0x02;

constexpr USHORT kLatchCleared = 0x60;  // bits 5-6 cleared before setting latch bits

constexpr DWORD kStandardSecam = 2;
constexpr DWORD kFlag720 = LUMO_VIN_FLAG_720;

// This chip counts a busy time-out as an I2C failure.
constexpr VpxFpWindow kWindow{VPX3225_ADDRESS, VPX3225_FP_STATUS, VPX3225_FP_READ, VPX3225_FP_WRITE,
                               VPX3225_FP_DATA, VPX_ERROR_I2C};

VpxWork& Work(BoardExtension* board) { return board->DecoderWork.Vpx; }

void Write8(BoardExtension* board, UCHAR reg, UCHAR value) { WriteI2C(board, VPX3225_ADDRESS, reg, value); }

// The result code is dropped; value starts at 0, so a read that stores nothing yields 0.
USHORT ReadFp(BoardExtension* board, USHORT address) {
  USHORT value = 0;
  VPX3225_FpRead(board, address, &value);
  return value;
}

// Sets request bits in the control word while keeping its other bits, then polls for the same bits
// to reach 0. Bits 5-6 are cleared first so that an old request does not ride along: 0x0860 with
// the colour latch 0x20 becomes 0x0820.
ULONG VPX3225_Latch(BoardExtension* board, USHORT bits) {
  USHORT control = 0;
  ULONG result = VPX3225_FpRead(board, VPX3225_FP_CONTROL, &control);
  if (result != 0) return result;
  control = static_cast<USHORT>((control & ~kLatchCleared) | bits);
  result = VPX3225_FpWrite(board, VPX3225_FP_CONTROL, control);
  if (result != 0) return result;
  return VpxFpPoll(board, kWindow, VPX3225_FP_CONTROL, bits, 0);
}

// One direction of window 1. The three values go to consecutive FP registers in this order,
// vertical at 0x120-0x122 and horizontal at 0x123-0x125.
struct Window {
  USHORT Begin;
  USHORT Count;
  USHORT Out;
};
constexpr Window kVertical625{0x17, 0x129, 0x129};
constexpr Window kVertical525{0x16, 0xF9, 0xF9};
constexpr Window kHorizontalFull{0, 0x300, 0x300};
constexpr Window kHorizontal720{0, 0x2D0, 0x2D0};
constexpr Window kHorizontal525{0, 0x280, 0x280};

// The standard select field is bits 0-2 of FP 0x20; bits 4-5 and 8-9 are cleared with it.
constexpr USHORT kStandardKeep = 0xF3CC & ~0x07;

ULONG VPX3225_DecoderSetTVStandard(BoardExtension* board, DWORD standard, DWORD flags) {
  // Indexed by the standard code, so the range check must come before the lookup; standard 8 gives
  // code 6.
  static constexpr USHORT kCodes[9] = {1, 0, 2, 4, 5, 3, 7, 3, 6};
  if (standard > 8) return VPX_ERROR_REFUSED;
  // The mask works out as 0xF3C8: it clears bits 0-2, 4-5 and 10-11 and keeps bit 6, which
  // VPX3225_SelectInput sets. A register reading 0x0FFF with standard 2 becomes 0x03C8 | 2 =
  // 0x03CA.
  const USHORT word = static_cast<USHORT>((ReadFp(board, kFpStandard) & kStandardKeep) | kCodes[standard]);
  VPX3225_FpWrite(board, kFpStandard, word);
  // The windows follow the picture geometry the bridge captures (480 or 576 lines).
  const bool lines480 = LumoStandardHas480Lines(standard);
  const bool wide = (flags & kFlag720) != 0;
  const Window& v = lines480 ? kVertical525 : kVertical625;
  // The 720 flag wins over the line count: a 480-line picture gets 720 pixels with the flag and
  // 640 without it.
  const Window& h = wide ? kHorizontal720 : lines480 ? kHorizontal525 : kHorizontalFull;
  VPX3225_FpWrite(board, kFpWindow, v.Begin);
  VPX3225_FpWrite(board, kFpWindow + 1, v.Count);
  VPX3225_FpWrite(board, kFpWindow + 2, v.Out);
  VPX3225_FpWrite(board, kFpWindow + 3, h.Begin);
  VPX3225_FpWrite(board, kFpWindow + 4, h.Count);
  VPX3225_FpWrite(board, kFpWindow + 5, h.Out);
  // The window writes are not checked one by one; the latch decides the result. On failure the
  // remembered standard stays as it was, so a standard that differs from it is tried again by the
  // next colour set-up.
  if (VPX3225_Latch(board, VPX3225_LATCH_WINDOWS) != 0) return VPX_ERROR_REFUSED;
  Work(board).WindowsLatched = 0;
  board->VideoInCurrent.Standard = standard;
  return 0;
}

void VPX3225_SelectInput(BoardExtension* board, DWORD input) {
  // Input 1 sets 6 here and 0x40 in FP 0x20, input 0 sets 1 here, and another number leaves the
  // cleared fields zero. The standard code in bits 0-2 of FP 0x20 is kept.
  USHORT r21 = static_cast<USHORT>(ReadFp(board, kFpInput) & 0xF7F8);
  USHORT r20 = static_cast<USHORT>(ReadFp(board, kFpStandard) & 0xF38F);
  if (input == 1) {
    r21 |= 6;
    r20 |= 0x40;
  } else if (input == 0) {
    r21 |= 1;
  }
  VPX3225_FpWrite(board, kFpInput, r21);
  VPX3225_FpWrite(board, kFpStandard, r20);
  VPX3225_Latch(board, VPX3225_LATCH_WINDOWS);
}

void VPX3225_SetHue(BoardExtension* board, DWORD hue, DWORD standard) {
  // Standards outside the 525-line colour group ignore the hue setting and use 129, which gives
  // 129 * 16 - 2048 = 16.
  const LONG v = static_cast<LONG>(VpxIsColor525(standard) ? VpxScaleColor(hue, 129) : 129);
  LONG reg = v * 16 - 2048;
  if (reg > 2047) reg = 2047;
  if (reg < -2048) reg = -2048;
  // The mask turns a negative value into 12-bit two's complement: -2048 is written as 0x800.
  VPX3225_FpWrite(board, kFpHue, static_cast<USHORT>(reg & kFpMask));
}

void VPX3225_SetSaturation(BoardExtension* board, DWORD saturation, DWORD standard) {
  const ULONG s = VpxScaleColor(saturation, VpxIsColor525(standard) ? 140 : 145);
  if (standard == kStandardSecam) {
    // SECAM takes its saturation from a table of register pairs, and the common register is set to
    // 0. s = 145 gives 145 * 20 / 256 = 11; the clamp keeps larger results inside the table.
    ULONG index = s * 20 / 256;
    if (index > VPX_SECAM_PAIRS - 1) index = VPX_SECAM_PAIRS - 1;
    VPX3225_FpWrite(board, kFpSaturation, 0);
    VPX3225_FpWrite(board, kFpSecamA, VpxSecamSaturation[index][0]);
    VPX3225_FpWrite(board, kFpSecamB, VpxSecamSaturation[index][1]);
  } else {
    // Stretches 0-255 to 12 bits: 255 gives 4095 and 145 gives 2328. Zero is raised to 1.
    ULONG value = s * 4095 / 255;
    if (value < 1) value = 1;
    VPX3225_FpWrite(board, kFpSaturation, static_cast<USHORT>(value));
  }
  VPX3225_Latch(board, VPX3225_LATCH_COLOUR);
}

void VPX3225_SetContrast(BoardExtension* board, DWORD contrast, DWORD standard) {
  VPX3225_FpWrite(board, kFpContrast, VpxContrast(contrast, standard));
  VPX3225_Latch(board, VPX3225_LATCH_COLOUR);
}

void VPX3225_SetBrightness(BoardExtension* board, DWORD brightness, DWORD standard) {
  VPX3225_FpWrite(board, kFpBrightness, VpxBrightness(brightness, standard));
  VPX3225_Latch(board, VPX3225_LATCH_COLOUR);
}

// Works in tens. Settings below 160 use the low two bits, falling from 3 to 0; those from 160 up
// use bits 2-4, rising to 0x1C. So 128 gives 0 and 165 gives 4.
USHORT SharpnessCode(DWORD sharpness) {
  const DWORD s = sharpness / 10;
  if (s <= 2) return 3;
  if (s <= 6) return 2;
  if (s <= 11) return 1;
  if (s <= 15) return 0;
  if (s == 16) return 4;
  if (s == 17) return 8;
  if (s == 18) return 0xC;
  if (s == 19) return 0x10;
  if (s <= 21) return 0x14;
  if (s <= 23) return 0x18;
  return 0x1C;
}

void VPX3225_SetSharpness(BoardExtension* board, DWORD sharpness) {
  const USHORT word = static_cast<USHORT>((ReadFp(board, kFpSharpness) & 0x100) | SharpnessCode(sharpness));
  VPX3225_FpWrite(board, kFpSharpness, word);
  VPX3225_Latch(board, VPX3225_LATCH_COLOUR);
}

}  // namespace

ULONG VPX3225_FpRead(BoardExtension* board, USHORT address, PUSHORT value) {
  return VpxFpRead(board, kWindow, address, value);
}

ULONG VPX3225_FpWrite(BoardExtension* board, USHORT address, USHORT value) {
  return VpxFpWrite(board, kWindow, address, value);
}

ULONG VPX3225_DecoderInit(BoardExtension* board, LumoModeParams* params) {
  VpxWork& work = Work(board);
  if (WriteI2C(board, VPX3225_ADDRESS, 0, 0) != 0) return VPX_ERROR_I2C;
  KeStallExecutionProcessor(kProbeStallUs);

  USHORT version = 0;
  if (VPX3225_FpRead(board, VPX3225_FP_VERSION, &version) != 0 || version == kFpInvalid) return VPX_ERROR_I2C;
  work.Version = version;
  UCHAR low = 0, high = 0;
  if (ReadI2C(board, VPX3225_ADDRESS, kI2cPartLow, &low) != 0 ||
      ReadI2C(board, VPX3225_ADDRESS, kI2cPartHigh, &high) != 0)
    return VPX_ERROR_I2C;
  // Bytes 0x72 and 0x30 give 0x7230. The number is stored before the check, so a refused part
  // still shows in the work area.
  work.PartNumber = static_cast<ULONG>(high) << 8 | low;
  if (work.PartNumber != VPX3225_PART && work.PartNumber != VPX3225_PART_ALT) return VPX_ERROR_I2C;

  if (VPX3225_FpWrite(board, VPX3225_FP_CONTROL, 0) != 0) return VPX_ERROR_I2C;
  if (VpxFpPoll(board, kWindow, VPX3225_FP_CONTROL, 0x30, 0) != 0) return VPX_ERROR_I2C;

  Write8(board, 0xAA, 0x48);
  Write8(board, 0xF8, 0x24);
  Write8(board, 0xF9, 0x24);
  VPX3225_FpWrite(board, 0x12A, 0);  // window 2 off
  VPX3225_FpWrite(board, 0x12B, 0xA00);
  for (USHORT fp = 0x12C; fp <= 0x12F; ++fp) VPX3225_FpWrite(board, fp, 0);
  VPX3225_FpWrite(board, 0x153, 0x3C);
  VPX3225_FpWrite(board, 0x138, 0);
  VPX3225_FpWrite(board, 0x150, 0x84);
  VPX3225_FpWrite(board, 0x154, 0);
  VPX3225_DecoderEnable(board, 0);
  VPX3225_Latch(board, VPX3225_LATCH_WINDOWS);

  // The force argument covers the standard and the colour values that follow it; Work.Force also
  // brings in the input and the sharpness. The result is not looked at, so a refused standard does
  // not fail the bring-up.
  work.Force = 1;
  VPX3225_DecoderSetColor(board, params, 1);
  VPX3225_DecoderEnable(board, 0);
  work.Force = 0;
  return 0;
}

ULONG VPX3225_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force) {
  DecoderVideoIn& current = board->VideoInCurrent;
  const bool forced = Work(board).Force != 0;
  const DWORD flags = params->VideoInFlags;
  const DWORD standard = params->VideoInStandard;

  if (forced || params->VideoInput != current.Input) VPX3225_SelectInput(board, params->VideoInput);

  // This chip has no automatic standard (9) nor detection (10): the set-up refuses both.
  bool standardRan = false;
  // A standard above 8 enters this branch even when it equals the remembered one, so that the
  // refusal is reported.
  if (forced || force || standard > 8 || standard != current.Standard || ((flags ^ current.Flags) & kFlag720)) {
    if (VPX3225_DecoderSetTVStandard(board, standard, flags) != 0) return 1;
    current.Flags = (current.Flags & ~kFlag720) | (flags & kFlag720);
    standardRan = true;
  }

  // The colour constants depend on the standard: a new standard re-applies them all.
  const bool all = forced || standardRan;
  if (all || params->Hue != current.Hue) VPX3225_SetHue(board, params->Hue, standard);
  if (all || params->Saturation != current.Saturation) VPX3225_SetSaturation(board, params->Saturation, standard);
  if (all || params->Contrast != current.Contrast) VPX3225_SetContrast(board, params->Contrast, standard);
  if (all || params->Brightness != current.Brightness) VPX3225_SetBrightness(board, params->Brightness, standard);
  // Sharpness takes no standard, so a new standard alone does not rewrite it.
  if (forced || params->Sharpness != current.Sharpness) VPX3225_SetSharpness(board, params->Sharpness);

  RememberVideoIn(current, params, standard, flags);
  return 0;
}

// The scaler word goes to window 1's length and pixel count (FP 0x124/0x125 on this chip).
ULONG VPX3225_DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler) {
  // Cut to 12 bits, so 0x12D0 becomes 0x2D0. It replaces the horizontal sizes of the standard
  // set-up until that runs again.
  const USHORT word = static_cast<USHORT>(scaler->Scaler & kFpMask);
  ULONG result = VPX3225_FpWrite(board, kFpWindow + 4, word);
  if (result == 0) result = VPX3225_FpWrite(board, kFpWindow + 5, word);
  if (result != 0) return result;
  result = VPX3225_Latch(board, VPX3225_LATCH_WINDOWS);
  Work(board).WindowsLatched = 1;
  return result;
}

ULONG VPX3225_DecoderEnable(BoardExtension* board, ULONG on) {
  const UCHAR value = on ? VPX_OUTPUT_ON : VPX_OUTPUT_OFF;
  Write8(board, VPX_OUTPUT_REG, value);
  Write8(board, VPX_OUTPUT_REG, value);
  return 0;
}

ULONG VPX3225_DecoderDeinit(BoardExtension* board) { return VPX3225_DecoderEnable(board, 0); }
