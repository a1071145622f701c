/*
 * Sets up the video decoder through 8-bit I2C registers and the 12-bit FP registers reached
 * through them. VPX_DecoderInit comes first: it identifies the chip, keeps the version that later
 * register choices depend on, and applies the request with everything forced. After that
 * VPX_DecoderSetColor compares a request with board->VideoInCurrent and writes what differs, in
 * the order input, standard, picture controls. The control and standard words are shadowed in the
 * board's decoder work area, and window changes take effect through a latch in the control word.
 */
#include "vpx3220.h"

#include "I2C.h"
#include "Kernel/KeClock.h"
#include "VpxColour.h"

// Row n serves scaled saturations from n * 12.8 up, so 128 picks row 10 (0x56C, 0x442).
// VPX_SetSaturation clamps the index to the last row.
const USHORT VpxSecamSaturation[VPX_SECAM_PAIRS][2] = {
    {0x500, 0x400}, {0x50B, 0x407}, {0x516, 0x40D}, {0x520, 0x414}, {0x52B, 0x41A}, {0x536, 0x421},
    {0x541, 0x427}, {0x54C, 0x42E}, {0x556, 0x434}, {0x561, 0x43B}, {0x56C, 0x442}, {0x577, 0x448},
    {0x582, 0x44F}, {0x58C, 0x455}, {0x597, 0x45C}, {0x5A2, 0x461}, {0x5AD, 0x469}, {0x5B8, 0x46F},
    {0x5C2, 0x476}, {0x5CD, 0x47C}, {0x5D8, 0x483},
};

namespace {

constexpr ULONG kProbeStallUs = 5000;
constexpr USHORT kFpMask = 0x0FFF;
constexpr USHORT kFpInvalid = 0x0FFF;  // what an FP read of a missing chip answers

constexpr USHORT kFpHue = 0x1C;
constexpr USHORT kFpTiming4B = 0x4B;
constexpr USHORT kFpWindow = 0x88;  // 0x88-0x8D: window 1
constexpr USHORT kFpSaturation = 0xA0;
constexpr USHORT kFpSecamA = 0xA3;
constexpr USHORT kFpSecamB = 0xA4;
constexpr USHORT kFpTimingC1 = 0xC1;
constexpr USHORT kFpD0 = 0xD0;
constexpr USHORT kFpTimingE7 = 0xE7;
constexpr UCHAR kI2cPartLow = 0x01;
constexpr UCHAR kI2cPartHigh = 0x02;
constexpr UCHAR kI2cPeakingMode = 0x22;
constexpr UCHAR kI2cPeakingCoring = 0x31;
constexpr UCHAR kI2cInput = 0x33;
constexpr UCHAR kI2cSVideoMode = 0x34;
constexpr UCHAR kI2cPeakingD0 = 0xD0;
constexpr UCHAR kI2cPeakingD1 = 0xD1;
constexpr UCHAR kI2cBrightness = 0xE6;
constexpr UCHAR kI2cContrast = 0xE7;

// Control word (FP 0xF0) bits.
constexpr USHORT kLatchMask = 0x72;       // cleared in the shadow before every latch
constexpr USHORT kLatchBit0 = 0x02;       // takes bit 0
constexpr USHORT kLatchField = 0x10;      // takes bits 2-4; also the colour latch
constexpr USHORT kLatchScaler = 0x70;
constexpr USHORT kWindowsInit = 0x1E0;
constexpr USHORT kWindowsStandard = 0xA0;
constexpr USHORT kWindowsDoneMask = 0xE0;
constexpr USHORT kWindowsDone = 0x80;
constexpr USHORT kWindowsRelease = 0xF7F;  // clears bit 7
// Standard word (FP 0xF2) bits.
constexpr USHORT kStandardLatch = 0x10;
constexpr USHORT kStandardSVideo = 0x20;
constexpr USHORT kStandardAutoBits = 0x3C0;
constexpr USHORT kStandardCodeMask = 0x0F;

constexpr DWORD kStandardSecam = 2;
constexpr DWORD kStandardAuto = 9;
constexpr DWORD kStandardDetect = 10;
constexpr DWORD kFlag720 = LUMO_VIN_FLAG_720;

constexpr VpxFpWindow kWindow{VPX3220_ADDRESS, VPX3220_FP_STATUS, VPX3220_FP_READ, VPX3220_FP_WRITE,
                               VPX3220_FP_DATA, VPX_ERROR_TIMEOUT};

VpxWork& Work(BoardExtension* board) { return board->DecoderWork.Vpx; }

UCHAR Read8(BoardExtension* board, UCHAR reg) {
  UCHAR value = 0;
  ReadI2C(board, VPX3220_ADDRESS, reg, &value);  // colour writes go on after I2C errors
  return value;
}
void Write8(BoardExtension* board, UCHAR reg, UCHAR value) { WriteI2C(board, VPX3220_ADDRESS, reg, value); }

// Sets latch bits of the control word and waits until the chip has cleared them.
ULONG VPX_Latch(BoardExtension* board, USHORT bits) {
  VpxWork& work = Work(board);
  // The shadow may have been loaded from the chip and hold old latch bits, so they go before the
  // new ones are added. The new bits stay out of the shadow: with 0x01 there and bits 0x10, the
  // chip gets 0x11 and the poll waits for 0x10 to read 0.
  work.Control = static_cast<USHORT>(work.Control & ~kLatchMask);
  const ULONG result = FpWrite(board, VPX3220_FP_CONTROL, static_cast<USHORT>(work.Control | bits));
  if (result != 0) return result;
  return VpxFpPoll(board, kWindow, VPX3220_FP_CONTROL, bits, 0);
}

ULONG VPX_LatchControlBit0(BoardExtension* board, USHORT on) {
  VpxWork& work = Work(board);
  work.Control = static_cast<USHORT>((work.Control & ~0x01) | (on & 1));
  return VPX_Latch(board, kLatchBit0);
}

ULONG VPX_LatchFieldBits(BoardExtension* board, USHORT field) {
  VpxWork& work = Work(board);
  work.Control = static_cast<USHORT>((work.Control & ~0x1C) | ((field & 7) << 2));
  return VPX_Latch(board, kLatchField);
}

// Takes new window settings over: bits set in the control word, then bit 7 released once the
// chip reports the switch done.
ULONG VPX_LatchWindows(BoardExtension* board, USHORT bits) {
  VpxWork& work = Work(board);
  USHORT value = 0;
  ULONG result = FpRead(board, VPX3220_FP_CONTROL, &value);
  if (result != 0) return result;
  work.Control = value;
  result = FpWrite(board, VPX3220_FP_CONTROL, static_cast<USHORT>(work.Control | bits));
  if (result != 0) return result;
  const ULONG done = VpxFpPoll(board, kWindow, VPX3220_FP_CONTROL, kWindowsDoneMask, kWindowsDone);
  // The release goes out even when the poll ran out of time, and the poll's error then wins over
  // the write's. With 0x01 in the shadow and bits 0xA0 the chip gets 0xA1, has to show 0x80 under
  // the mask, and then gets 0x01.
  result = FpWrite(board, VPX3220_FP_CONTROL, static_cast<USHORT>(work.Control & kWindowsRelease));
  return done != 0 ? done : result;
}

bool IsTimingVersion(ULONG version) { return version == VPX3220_VERSION_400 || version == VPX3220_VERSION_410; }

// The detected standard d (FP 0xF1 bits 3-5), or 8 when it cannot be read.
ULONG DetectedStandard(BoardExtension* board, USHORT* word) {
  // 8 cannot come out of three bits, so callers can tell a failed read by a value above 7. A word
  // of 0x28 gives 5.
  if (FpRead(board, VPX3220_FP_DETECT, word) != 0) return 8;
  return (*word >> 3) & 7;
}

// Works from the standard the chip detects at this moment, not from the requested one. When
// detection cannot be read, or the version is none of the three handled, the registers keep their
// values.
void VPX_SetStandardTiming(BoardExtension* board) {
  const ULONG version = Work(board).Version;
  USHORT word = 0;
  const ULONG d = DetectedStandard(board, &word);
  if (d > 7) return;
  if (IsTimingVersion(version)) {
    const bool first = d == 0 || d == 2 || d == 5;
    FpWrite(board, kFpTimingC1, first ? 0x62 : 0x56);
    FpWrite(board, kFpTimingE7, first ? 0x26E : 0x20A);
    FpWrite(board, kFpTiming4B, 0x29C);
    return;
  }
  if (version != VPX3220_VERSION_700) return;
  if (d == 2 || d == 5) FpWrite(board, VPX3220_FP_DETECT, static_cast<USHORT>(word | 0x40));
  if (d == 7) Write8(board, kI2cSVideoMode, 3);
}

// One axis of window 1, in the order of its three FP registers: vertical goes to 0x88-0x8A,
// horizontal to 0x8B-0x8D.
struct Window {
  USHORT Begin;
  USHORT Count;
  USHORT Out;
};
// In decimal these are 297 or 249 lines and 768, 720 or 640 pixels; Count and Out match in all
// five.
constexpr Window kVertical625{0x17, 0x129, 0x129};
constexpr Window kVertical525{0x13, 0xF9, 0xF9};
constexpr Window kHorizontalFull{0, 0x300, 0x300};
constexpr Window kHorizontal720{0, 0x2D0, 0x2D0};
constexpr Window kHorizontal525{0, 0x280, 0x280};

// Window 1 for the line count of `standard` and the 720-pixel flag, as the bridge and the strip
// controller take the picture (480 or 576 lines).
ULONG VPX_SetWindows(BoardExtension* board, DWORD standard, DWORD flags) {
  const bool lines480 = LumoStandardHas480Lines(standard);
  const bool wide = (flags & kFlag720) != 0;
  const Window& v = lines480 ? kVertical525 : kVertical625;
  // The 720-pixel flag goes before the line count: a 480-line standard gets 720 pixels with the
  // flag and 640 without.
  const Window& h = wide ? kHorizontal720 : lines480 ? kHorizontal525 : kHorizontalFull;
  USHORT old = 0;
  FpRead(board, kFpWindow, &old);
  // Bits 9-11 of the first register are not part of the start line and are carried over: an old
  // 0xA17 with a start of 0x13 becomes 0xA13.
  FpWrite(board, kFpWindow, static_cast<USHORT>(v.Begin | (old & 0xE00)));
  FpWrite(board, kFpWindow + 1, v.Count);
  FpWrite(board, kFpWindow + 2, v.Out);
  FpWrite(board, kFpWindow + 3, h.Begin);
  FpWrite(board, kFpWindow + 4, h.Count);
  FpWrite(board, kFpWindow + 5, h.Out);
  if (VPX_LatchWindows(board, kWindowsStandard) != 0) return VPX_ERROR_REFUSED;
  Work(board).WindowsLatched = 0;
  return 0;
}

// The standard word, and for a fixed standard its timing and windows. Automatic detection (9)
// leaves the windows to the standard it detects.
ULONG VPX_DecoderSetTVStandard(BoardExtension* board, DWORD standard, DWORD flags) {
  static constexpr USHORT kCodes[9] = {0x3, 0x1, 0x5, 0x9, 0xB, 0x7, 0xF, 0x7, 0xD};
  VpxWork& work = Work(board);
  if (standard == kStandardAuto) {
    work.Standard = static_cast<USHORT>((work.Standard & ~kStandardCodeMask) | kStandardAutoBits);
  } else if (standard < 9) {
    // A fixed standard also leaves automatic detection.
    work.Standard = static_cast<USHORT>((work.Standard & ~(kStandardCodeMask | kStandardAutoBits)) | kCodes[standard]);
  } else {
    return VPX_ERROR_REFUSED;
  }
  if (FpWrite(board, VPX3220_FP_STANDARD, static_cast<USHORT>(work.Standard | kStandardLatch)) != 0)
    return VPX_ERROR_REFUSED;
  // Automatic detection ends here without a wait, and VideoInCurrent keeps its old standard;
  // VPX_DetectStandard sets the windows afterwards.
  if (standard == kStandardAuto) return 0;
  if (VpxFpPoll(board, kWindow, VPX3220_FP_STANDARD, kStandardLatch, 0) != 0) return VPX_ERROR_REFUSED;
  VPX_SetStandardTiming(board);
  if (VPX_SetWindows(board, standard, flags) != 0) return VPX_ERROR_REFUSED;
  // Recorded after the windows have gone through. If a step failed, the old code stays, and a
  // request for the new standard still counts as a change next time.
  board->VideoInCurrent.Standard = standard;
  return 0;
}

// Codes 9 (automatic) and 10 (detection only; the set-up refuses it) report the standard the
// chip detects in the caller's block and give window 1 that standard's line count. The
// current copy then holds a standard the chip was not set to, so the next fixed request sets
// up whatever it asks for.
ULONG VPX_DetectStandard(BoardExtension* board, LumoModeParams* params, DWORD flags) {
  VPX_DecoderSetTVStandard(board, params->VideoInStandard, flags);
  DWORD detected = 0;
  if (VPX_DecoderCheckStandard(board, &detected) == 0) params->VideoInStandard = detected;
  if (VPX_SetWindows(board, params->VideoInStandard, flags) != 0) return VPX_ERROR_REFUSED;
  // Makes the next fixed request run in full even if its code equals the remembered one.
  Work(board).Detected = 1;
  return 0;
}

void VPX_SelectInput(BoardExtension* board, DWORD input) {
  VpxWork& work = Work(board);
  const bool sVideo = input == 1;
  const UCHAR low = sVideo ? 2 : input == 2 ? 0 : 1;
  const UCHAR r33 = static_cast<UCHAR>((Read8(board, kI2cInput) & ~0x03) | low);
  Write8(board, kI2cInput, r33);
  if (IsTimingVersion(work.Version)) {
    // On these versions S-Video is a bit of the standard word. It stays in the shadow, and
    // VPX_DecoderSetTVStandard does not clear it, so a later standard change keeps the input type.
    work.Standard = static_cast<USHORT>(sVideo ? (work.Standard | kStandardSVideo) : (work.Standard & ~kStandardSVideo));
    FpWrite(board, VPX3220_FP_STANDARD, static_cast<USHORT>(work.Standard | kStandardLatch));
    VpxFpPoll(board, kWindow, VPX3220_FP_STANDARD, kStandardLatch, 0);
    Write8(board, kI2cInput, static_cast<UCHAR>(Read8(board, kI2cInput) | 0x0C));
  } else if (work.Version == VPX3220_VERSION_700) {
    UCHAR r34 = Read8(board, kI2cSVideoMode);
    r34 = static_cast<UCHAR>(sVideo ? (r34 | 0x04) : (r34 & ~0x04));
    Write8(board, kI2cSVideoMode, r34);
    if (sVideo) Write8(board, kI2cInput, static_cast<UCHAR>(Read8(board, kI2cInput) | 0x0C));
    const UCHAR gain = (Read8(board, kI2cPeakingMode) >> 6) & 3;
    // The sum is capped at 31: a peaking mode of 0x48 has gain 1 and gives 3, low bits of 3 give
    // 25 and S-Video gives 8, so 36 is cut to 31.
    ULONG coring = ((r34 & 3) == 3 ? 25 : 0) + (gain == 1 ? 3 : gain == 2 ? 6 : 0) + ((r34 & 0x04) ? 8 : 0);
    if (coring > 31) coring = 31;
    Write8(board, kI2cPeakingCoring, static_cast<UCHAR>(coring));
  }
  VPX_SetStandardTiming(board);
}

void VPX_SetHue(BoardExtension* board, DWORD hue, DWORD standard) {
  const LONG v = VpxIsColor525(standard) ? static_cast<LONG>(VpxScaleColor(hue, 0)) : 0;
  // Maps v to a signed 12-bit number: 128 gives 0, 255 gives 2032, and 0 gives -2048, written as
  // 0x800. The clamp keeps larger results from wrapping when they are masked.
  LONG reg = v * 16 - 2048;
  if (reg > 2047) reg = 2047;
  if (reg < -2048) reg = -2048;
  FpWrite(board, kFpHue, static_cast<USHORT>(reg & kFpMask));
}

void VPX_SetSaturation(BoardExtension* board, DWORD saturation, DWORD standard) {
  const ULONG s = VpxScaleColor(saturation, 140);
  if (standard == kStandardSecam) {
    ULONG index = s * 10 / 128;
    if (index > VPX_SECAM_PAIRS - 1) index = VPX_SECAM_PAIRS - 1;
    FpWrite(board, kFpSaturation, 0);
    FpWrite(board, kFpSecamA, VpxSecamSaturation[index][0]);
    FpWrite(board, kFpSecamB, VpxSecamSaturation[index][1]);
  } else {
    // Spreads 0-255 over 1-4095, so a scaled saturation of 128 gives 2056 and 0 still gives 1.
    FpWrite(board, kFpSaturation, static_cast<USHORT>(s * 4094 / 255 + 1));
  }
  VPX_Latch(board, kLatchField);
}

void VPX_SetContrast(BoardExtension* board, DWORD contrast, DWORD standard) {
  Write8(board, kI2cContrast, VpxContrast(contrast, standard));
}

void VPX_SetBrightness(BoardExtension* board, DWORD brightness, DWORD standard) {
  Write8(board, kI2cBrightness, VpxBrightness(brightness, standard));
}

void VPX_SetSharpness(BoardExtension* board, DWORD sharpness, DWORD input) {
  static constexpr UCHAR kPeaking[12] = {20, 18, 16, 14, 12, 11, 10, 9, 8, 7, 6, 5};
  const bool sVideo = input == 1;
  // Sharpness counts in steps of ten. Steps 0-11 index the table, so 50 gives 11 with bit 6 set,
  // 0x4B; from 120 up both peaking registers get 0; from 160 up S-Video also gets mode bit 7 and
  // coring 19.
  const DWORD s = sharpness / 10;
  const UCHAR mode = static_cast<UCHAR>((Read8(board, kI2cPeakingMode) & ~0x80) | 0x40);
  Write8(board, kI2cPeakingMode, mode);
  Write8(board, kI2cPeakingCoring, sVideo ? 17 : 6);
  const UCHAR peaking = s < 12 ? static_cast<UCHAR>(kPeaking[s] | 0x40) : 0;
  Write8(board, kI2cPeakingD0, peaking);
  Write8(board, kI2cPeakingD1, peaking);
  if (s >= 16 && sVideo) {
    Write8(board, kI2cPeakingMode, static_cast<UCHAR>(mode | 0x80));
    Write8(board, kI2cPeakingCoring, 19);
  }
}

}  // namespace

ULONG FpRead(BoardExtension* board, USHORT address, PUSHORT value) {
  return VpxFpRead(board, kWindow, address, value);
}

ULONG FpWrite(BoardExtension* board, USHORT address, USHORT value) {
  return VpxFpWrite(board, kWindow, address, value);
}

// The steps that prove the chip is there and takes commands return VPX_ERROR_I2C on failure; the
// plain register writes between them are not checked.
ULONG VPX_DecoderInit(BoardExtension* board, LumoModeParams* params) {
  VpxWork& work = Work(board);
  if (WriteI2C(board, VPX3220_ADDRESS, 0, 0) != 0) return VPX_ERROR_I2C;
  KeStallExecutionProcessor(kProbeStallUs);

  USHORT version = 0;
  if (FpRead(board, VPX3220_FP_VERSION, &version) != 0 || version == kFpInvalid) return VPX_ERROR_I2C;
  work.Version = version;
  if (VpxFpWait(board, kWindow) != 0) return VPX_ERROR_I2C;
  UCHAR low = 0, high = 0;
  if (ReadI2C(board, VPX3220_ADDRESS, kI2cPartLow, &low) != 0 ||
      ReadI2C(board, VPX3220_ADDRESS, kI2cPartHigh, &high) != 0)
    return VPX_ERROR_I2C;
  work.PartNumber = static_cast<ULONG>(high) << 8 | low;
  if (work.PartNumber == VPX3220_PART_3216B || work.PartNumber == VPX3220_PART_3214C) {
    // These parts come on boards without audio; the encoder probe may set the type again.
    board->BoardFlags = (board->BoardFlags & ~LUMO_BOARD_TYPE_MASK) | LUMO_BOARD_TYPE_NO_AUDIO_PROBE;
  } else if (work.PartNumber != VPX3220_PART_3220A && work.PartNumber != VPX3220_PART_3220A_OLD) {
    return VPX_ERROR_I2C;
  }

  work.Control = 0;
  if (FpWrite(board, VPX3220_FP_CONTROL, 0) != 0) return VPX_ERROR_I2C;
  if (VpxFpPoll(board, kWindow, VPX3220_FP_CONTROL, 0x30, 0) != 0) return VPX_ERROR_I2C;

  if (version == VPX3220_VERSION_700) {
    FpWrite(board, 0xD0, 0xFFF);
    Write8(board, 0xF1, 0x08);
    Write8(board, 0xD7, 0x20);
    Write8(board, 0xF0, 0x4A);
  } else if (version == VPX3220_VERSION_400) {
    Write8(board, 0xF1, 0x88);
    Write8(board, 0xF0, 0x4A);
  } else if (version == VPX3220_VERSION_410) {
    Write8(board, 0xF1, 0x88);
    Write8(board, 0xF0, 0x8A);
  }

  if (VPX_LatchControlBit0(board, 1) != 0 || VPX_LatchFieldBits(board, 0) != 0) return VPX_ERROR_I2C;

  Write8(board, 0xD8, 0x3C);
  Write8(board, 0xEA, 0x08);
  FpWrite(board, 0x8E, 0);  // window 2 off
  FpWrite(board, 0x8F, 0xA00);
  for (USHORT fp = 0x90; fp <= 0x93; ++fp) FpWrite(board, fp, 0);
  if (VPX_LatchWindows(board, kWindowsInit) != 0) return VPX_ERROR_I2C;

  Write8(board, kI2cInput, static_cast<UCHAR>(Read8(board, kI2cInput) & 0x3F));
  Write8(board, kI2cPeakingMode, 0x48);
  Write8(board, kI2cPeakingCoring, 0x0F);

  // Force makes the colour set-up write every group, whatever VideoInCurrent still holds, and is
  // cleared again so that later calls go back to comparing. The output is left off until a caller
  // enables it.
  work.Force = 1;
  VPX_DecoderSetColor(board, params, 1);
  VPX_DecoderEnable(board, 0);
  work.Force = 0;
  return 0;
}

ULONG VPX_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force) {
  VpxWork& work = Work(board);
  DecoderVideoIn& current = board->VideoInCurrent;
  // work.Force covers the input and sharpness as well; the force argument re-runs the standard
  // and, through it, hue, saturation, contrast and brightness.
  const bool forced = work.Force != 0;
  const DWORD flags = params->VideoInFlags;
  const bool inputChanged = params->VideoInput != current.Input;

  // The input goes first, because detection and the standard's timing are read from the signal the
  // chip then sees.
  if (forced || inputChanged) VPX_SelectInput(board, params->VideoInput);

  bool standardRan = false;
  const DWORD requested = params->VideoInStandard;
  if (requested == kStandardAuto || requested == kStandardDetect) {
    if (VPX_DetectStandard(board, params, flags) != 0) return 1;
    standardRan = true;
  } else if (forced || force || work.Detected || requested != current.Standard ||
             ((flags ^ current.Flags) & kFlag720)) {
    if (VPX_DecoderSetTVStandard(board, requested, flags) != 0) return 1;
    // VPX_DecoderSetTVStandard remembers the standard but not the 720 flag, so the flag is stored
    // here.
    current.Flags = (current.Flags & ~kFlag720) | (flags & kFlag720);
    work.Detected = 0;
    standardRan = true;
  }
  // Read after detection, which may have put the detected code in place of 9 or 10.
  const DWORD standard = params->VideoInStandard;

  // The colour constants depend on the standard: a new standard re-applies them all.
  const bool all = forced || standardRan;
  if (all || params->Hue != current.Hue) VPX_SetHue(board, params->Hue, standard);
  if (all || params->Saturation != current.Saturation) VPX_SetSaturation(board, params->Saturation, standard);
  if (all || params->Contrast != current.Contrast) VPX_SetContrast(board, params->Contrast, standard);
  if (all || params->Brightness != current.Brightness) VPX_SetBrightness(board, params->Brightness, standard);
  // Sharpness depends on the input, not on the standard, so a new standard alone does not re-run
  // it. An input change must, as the coring values differ for S-Video.
  if (forced || inputChanged || params->Sharpness != current.Sharpness)
    VPX_SetSharpness(board, params->Sharpness, params->VideoInput);

  // A refused standard returns before this point, so picture controls that were not written still
  // compare as different on the next call.
  RememberVideoIn(current, params, standard, flags);
  return 0;
}

// Gives window 1 a new horizontal size, with the same 12-bit word as count and output size, and
// leaves the vertical values alone. VPX_SetWindows writes over it at the next standard change.
ULONG VPX_DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler) {
  const USHORT word = static_cast<USHORT>(scaler->Scaler & kFpMask);
  ULONG result = FpWrite(board, kFpWindow + 4, word);
  if (result == 0) result = FpWrite(board, kFpWindow + 5, word);
  if (result != 0) return result;
  VpxWork& work = Work(board);
  USHORT control = 0;
  result = FpRead(board, VPX3220_FP_CONTROL, &control);
  if (result != 0) return result;
  // VPX_Latch builds its word from the shadow, so the shadow has to match the chip first. With
  // 0x01 read, the chip gets 0xA1 and then 0x71, and the poll waits for 0x70 to clear.
  work.Control = control;
  result = FpWrite(board, VPX3220_FP_CONTROL, static_cast<USHORT>(control | kWindowsStandard));
  if (result != 0) return result;
  result = VPX_Latch(board, kLatchScaler);
  work.WindowsLatched = 1;
  return result;
}

ULONG VPX_DecoderCheckStandard(BoardExtension* board, PDWORD standard) {
  // Turns the chip's three-bit number into the driver's standard codes, some of which appear
  // twice. A word of 0x10 gives entry 2, which is SECAM. On a failed read *standard is left
  // untouched.
  static constexpr DWORD kCodes[8] = {1, 0, 2, 5, 3, 4, 3, 0};
  USHORT word = 0;
  const ULONG result = FpRead(board, VPX3220_FP_DETECT, &word);
  if (result != 0) return result;
  *standard = kCodes[(word >> 3) & 7];
  return 0;
}

ULONG VPX_DecoderEnable(BoardExtension* board, ULONG on) {
  const UCHAR value = on ? VPX_OUTPUT_ON : VPX_OUTPUT_OFF;
  Write8(board, VPX_OUTPUT_REG, value);
  Write8(board, VPX_OUTPUT_REG, value);
  return 0;
}

// Sets the two top bits that VPX_DecoderInit cleared and keeps the input choice in the low ones.
ULONG VPX_DecoderDeinit(BoardExtension* board) {
  Write8(board, kI2cInput, static_cast<UCHAR>(Read8(board, kI2cInput) | 0xC0));
  return 0;
}
