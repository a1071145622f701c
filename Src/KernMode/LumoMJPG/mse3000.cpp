/*
 * Picks a register table by video standard and 720-pixel flag and sends it to the encoder over
 * I2C. A set-up request runs from the [group][standard] lookup through a patched shadow copy to
 * the registers, after a command word sent to a second address. The shadow and the force flag sit
 * in the board's encoder work area. The board's current video-out record holds the standard, flags
 * and selector last written, so an unforced request that changes none of them writes nothing.
 * Initialisation comes first, because it clears the work area and forces a full load.
 */
#include "mse3000.h"

#include "I2C.h"

const USHORT EncoderCmd[LUMO_STD_COUNT] = {0xAAC0, 0xA8C0, 0xA9C0, 0xA8C0, 0xA8C0, 0xAAC0, 0xAAC0, 0xAAC0, 0xAAC0};

// clang-format off
const UCHAR NTSC122727[MSE3000_REGISTER_COUNT] = {
    0x4A, 0xAA, 0xC2, 0x4A, 0xAA, 0xC2, 0xFF, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0xD4, 0x61, 0x01,
    0x01, 0x43, 0x5F, 0x1E, 0x64, 0x2E, 0x4B, 0x46, 0x55, 0xB4, 0x00, 0x00, 0x00, 0x78, 0x55, 0x01,
    0x00, 0x00, 0x27, 0x1F, 0x00, 0x00, 0x00, 0x20, 0x00, 0x65};
const UCHAR NTSC135[MSE3000_REGISTER_COUNT] = {
    0x43, 0xE1, 0x04, 0x43, 0xE1, 0x04, 0xFF, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0xD7, 0x61, 0x01,
    0x01, 0x40, 0x5F, 0x16, 0x64, 0x26, 0x46, 0x41, 0x51, 0xC6, 0x00, 0x00, 0x00, 0x78, 0x55, 0x01,
    0x00, 0x00, 0x27, 0x1E, 0x00, 0x00, 0x00, 0x17, 0x00, 0x66};
// The two leading triples differ in their last byte, 0x22 and 0x23; a patched load writes the same
// triple to both, so the 0x23 in r5 never reaches the shadow.
const UCHAR PAL135[MSE3000_REGISTER_COUNT] = {
    0x54, 0x13, 0x22, 0x54, 0x13, 0x23, 0xFF, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xE1, 0x63, 0x01,
    0x01, 0x3D, 0x53, 0x1D, 0x6C, 0x2D, 0x4D, 0x4A, 0x59, 0xC8, 0x00, 0x00, 0x00, 0x78, 0x55, 0x01,
    0x00, 0x00, 0x2B, 0x33, 0x00, 0x00, 0x00, 0x20, 0x00, 0x6E};
// Here r0-r2 and r3-r5 hold different triples, which a patch would make equal, so both SECAM
// tables are used unpatched.
const UCHAR SECAM135[MSE3000_REGISTER_COUNT] = {
    0x53, 0x8E, 0x38, 0x50, 0x97, 0xB4, 0xB5, 0x93, 0x08, 0x63, 0x71, 0x6E, 0x26, 0x00, 0x61, 0x01,
    0x01, 0x54, 0x6A, 0x1F, 0x68, 0x29, 0x49, 0x4B, 0x5A, 0xC8, 0x00, 0x00, 0x00, 0x58, 0x8A, 0x01,
    0x99, 0x07, 0x1B, 0x33, 0x01, 0x00, 0x00, 0x1E, 0x00, 0x4C};
const UCHAR PAL1475[MSE3000_REGISTER_COUNT] = {
    0x4C, 0xF3, 0x23, 0x4C, 0xF3, 0x23, 0xFF, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xE2, 0x23, 0x01,
    0x01, 0x39, 0x52, 0x17, 0x6D, 0x28, 0x4B, 0x48, 0x59, 0xDA, 0x00, 0x00, 0x00, 0x78, 0x55, 0x01,
    0x00, 0x00, 0x2A, 0x34, 0x00, 0x00, 0x00, 0x19, 0x00, 0x6F};
const UCHAR SECAM1475[MSE3000_REGISTER_COUNT] = {
    0x4C, 0x79, 0x7D, 0x49, 0xC3, 0x41, 0xA5, 0x87, 0x0A, 0x3C, 0x72, 0x6E, 0x26, 0x00, 0x21, 0x01,
    0x01, 0x48, 0x5F, 0x1C, 0x6D, 0x28, 0x4B, 0x48, 0x59, 0xDA, 0x00, 0x00, 0x00, 0x58, 0x8A, 0x01,
    0x99, 0x07, 0x1B, 0x36, 0x01, 0x00, 0x00, 0x1A, 0x00, 0x4C};
// clang-format on

namespace {

constexpr UCHAR kTune525 = 13;  // tuning register of the 525-line tables
constexpr UCHAR kTune625 = 24;  // ...and of the 625-line PAL tables

constexpr Mse3000Setting Patch(const UCHAR* table, UCHAR a, UCHAR b, UCHAR c, UCHAR reg, UCHAR value) {
  return {table, TRUE, {a, b, c}, reg, value};
}
constexpr Mse3000Setting Unpatched(const UCHAR* table) { return {table, FALSE, {0, 0, 0}, 0, 0}; }
// The null table pointer is what marks a refused choice; MSE3000_Setting tests nothing else in the
// entry.
constexpr Mse3000Setting kNone{nullptr, FALSE, {0, 0, 0}, 0, 0};

// [group][standard]; a choice without a table is refused. Groups 0 and 1 hold only their own
// standards: the group is chosen by the standard.
const Mse3000Setting kSettings[MSE3000_GROUP_COUNT][LUMO_STD_COUNT] = {
    {
        Patch(NTSC122727, 0x4A, 0xAA, 0xC2, kTune525, 0xD4),  // 0
        kNone, kNone,
        Patch(NTSC122727, 0x4A, 0x95, 0xA8, kTune525, 0xE0),  // 3
        kNone,
        Patch(NTSC122727, 0x5C, 0x7B, 0x72, kTune525, 0xD4),  // 5
        Patch(NTSC122727, 0x4A, 0xAA, 0xC2, kTune525, 0xD4),  // 6
        kNone,
        Patch(NTSC122727, 0x4A, 0x95, 0xA8, kTune525, 0xE0),  // 8
    },
    {
        kNone,
        Patch(PAL1475, 0x4C, 0xF3, 0x23, kTune625, 0x59),  // 1
        Unpatched(SECAM1475),                              // 2
        kNone,
        Patch(PAL1475, 0x3E, 0x2B, 0x80, kTune625, 0x5A),  // 4
        kNone, kNone, kNone, kNone,
    },
    {
        Patch(NTSC135, 0x43, 0xE1, 0x04, kTune525, 0xD7),  // 0
        Patch(PAL135, 0x54, 0x13, 0x22, kTune625, 0x59),   // 1
        Unpatched(SECAM135),                               // 2
        Patch(NTSC135, 0x43, 0xCD, 0xDF, kTune525, 0xE0),  // 3
        Patch(PAL135, 0x43, 0xED, 0x28, kTune625, 0x5A),   // 4
        Patch(NTSC135, 0x54, 0x13, 0x15, kTune525, 0xD7),  // 5
        Patch(NTSC135, 0x43, 0xE1, 0x04, kTune525, 0xD7),  // 6
        kNone,
        Patch(NTSC135, 0x43, 0xCD, 0xDF, kTune525, 0xE0),  // 8
    },
};

Mse3000Work& Work(BoardExtension* board) { return board->EncoderWork.Mse; }

// Sends what the shadow holds, so the shadow byte has to be updated before the call. `reg` is not
// checked and must stay below MSE3000_REGISTER_COUNT.
ULONG WriteRegister(BoardExtension* board, UCHAR reg) {
  return WriteI2C(board, MSE3000_REGISTER_ADDRESS, reg, Work(board).Shadow[reg]) == 0 ? 0 : MSE3000_ERROR_WRITE;
}

// The standard's command word; without an output selector bit 7 of its value is cleared.
ULONG WriteCommand(BoardExtension* board, DWORD standard, DWORD select) {
  // No range check here: the caller passes a standard that MSE3000_Setting accepted or that equals
  // the current one.
  const USHORT command = EncoderCmd[standard];
  UCHAR value = static_cast<UCHAR>(command >> 8);
  // For example, 0xAAC0 is register 0xC0 with value 0xAA, which goes out as 0x2A when `select` is
  // 0.
  if (select == 0) value = static_cast<UCHAR>(value & ~MSE3000_COMMAND_SELECT);
  const UCHAR reg = static_cast<UCHAR>(command);
  return WriteI2C(board, MSE3000_COMMAND_ADDRESS, reg, value) == 0 ? 0 : MSE3000_ERROR_WRITE;
}

UCHAR OutputValue(DWORD select) { return select != 0 ? 0 : 3; }

// The table with its patch; the output register keeps the selector's value, which the tables
// would otherwise overwrite.
void LoadShadow(BoardExtension* board, const Mse3000Setting& s, DWORD select) {
  UCHAR* r = Work(board).Shadow;
  for (ULONG i = 0; i < MSE3000_REGISTER_COUNT; ++i) r[i] = s.Table[i];
  // Has to follow the copy and precede the return for unpatched tables: the SECAM tables carry
  // 0x07 in this register, and they need the selector's value as well.
  r[MSE3000_REG_OUTPUT] = OutputValue(select);
  if (!s.Patched) return;
  // The three bytes repeat: 0x4A, 0x95, 0xA8 fill r0-r5 as 4A 95 A8 4A 95 A8.
  for (ULONG i = 0; i < 6; ++i) r[i] = s.Subcarrier[i % 3];
  r[s.TuneRegister] = s.TuneValue;
}

}  // namespace

// The 720-pixel flag wins over the standard. Without it, any standard not named here falls into
// the 12.27 MHz group, including 7, whose entry there is empty.
ULONG MSE3000_Group(DWORD standard, DWORD flags) {
  if (flags & LUMO_VOUT_FLAG_720) return MSE3000_GROUP_135;
  const bool lines625 = standard == LUMO_STD_PAL || standard == LUMO_STD_SECAM || standard == LUMO_STD_PAL_N;
  return lines625 ? MSE3000_GROUP_1475 : MSE3000_GROUP_1227;
}

const Mse3000Setting* MSE3000_Setting(DWORD standard, DWORD flags) {
  // Must come before the lookup, since the standard is used directly as an array index.
  if (standard >= LUMO_STD_COUNT) return nullptr;
  const Mse3000Setting& s = kSettings[MSE3000_Group(standard, flags)][standard];
  return s.Table ? &s : nullptr;
}

ULONG MSE3000_EncoderInit(BoardExtension* board, LumoModeParams* params) {
  Mse3000Work& work = Work(board);
  work = Mse3000Work{};
  // Lets the call below get past the `play` test, although it passes 0, and makes it write
  // everything whatever the current record says.
  work.Force = 1;
  // A refused start-up request keeps the force flag: the zeroed copy must not pass for an
  // applied set-up.
  if (MSE3000_EncoderSet(board, params, 0) == 0) work.Force = 0;
  return 0;
}

ULONG MSE3000_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG play) {
  Mse3000Work& work = Work(board);
  // Without `play` or the force flag the request is dropped and still answers 0, so 0 does not
  // prove that anything was written.
  if (!play && !work.Force) return 0;
  const bool force = work.Force != 0;
  EncoderVideoOut& current = board->VideoOutCurrent;
  const DWORD standard = params->VideoOutStandard;
  const DWORD select = params->VideoOutSelect;
  if (force || standard != current.Standard || params->VideoOutFlags != current.Flags) {
    const Mse3000Setting* s = MSE3000_Setting(standard, params->VideoOutFlags);
    // Nothing has been sent or changed yet, so a refused standard leaves the encoder, the shadow
    // and the current record as they were.
    if (!s) return MSE3000_REFUSED;
    if (WriteCommand(board, standard, select) != 0) return MSE3000_ERROR_WRITE;
    LoadShadow(board, *s, select);
    for (UCHAR reg = 0; reg < MSE3000_REGISTER_COUNT; ++reg)
      if (WriteRegister(board, reg) != 0) return MSE3000_ERROR_WRITE;
    // Recorded only after all registers went out: if a write fails, repeating the same request
    // runs the full load again.
    current.Standard = standard;
    current.Flags = params->VideoOutFlags;  // compared with the next request as the standard is
  }
  // A change of selector alone costs one register and one command word instead of a full load.
  // After a forced load both are sent a second time with the same values.
  if (force || select != current.Select) {
    work.Shadow[MSE3000_REG_OUTPUT] = OutputValue(select);
    if (WriteRegister(board, MSE3000_REG_OUTPUT) != 0) return MSE3000_ERROR_WRITE;
    // The selector also decides bit 7 of the command value, so the output register alone would not
    // carry the change.
    if (WriteCommand(board, standard, select) != 0) return MSE3000_ERROR_WRITE;
    current.Select = select;
  }
  return 0;
}

void MSE3000_EncoderDeinit(BoardExtension* /*board*/) {}
