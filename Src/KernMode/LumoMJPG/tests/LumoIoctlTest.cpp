/*
 * Checks the driver's shared interface header against numbers written out by hand, so that a
 * changed constant or structure shows up as a failed test. The request table is looked up by code
 * and compared for sizes, handling, refusal status and codec marks, and the size rule is then
 * tried just inside and just outside its limits. The remaining tests cover the group masks and
 * byte layout of the mode parameters, the interface GUID and names, the picture geometry and the
 * board flags. No device is opened.
 */
#include "LumoIoctl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

namespace {

// One row of the interface as callers know it. The literal is typed out separately from the macro
// in code, so an edited macro no longer matches. A null name goes with a code the driver refuses.
struct ExpectedCode {
  ULONG literal;
  ULONG code;
  const char* name;
  ULONG minIn;
  ULONG minOut;
  LumoHandling handling;
};

constexpr LumoHandling kI = LumoHandling::Immediate;
constexpr LumoHandling kQ = LumoHandling::Queued;
constexpr LumoHandling kR = LumoHandling::Refused;

// The published codes as callers see them, with their size minima and handling.
const ExpectedCode kPublished[] = {
    {0xFFFF2000, LUMO_CODE_REFUSED_0, nullptr, 0, 0, kR},
    {0xFFFF2004, LUMO_CODE_REFUSED_1, nullptr, 0, 0, kR},
    {0xFFFF2008, IOCTL_LUMO_MODIFY_BRIDGE_REG, "IOCTL_LUMO_MODIFY_BRIDGE_REG", 20, 4, kI},
    {0xFFFF200C, IOCTL_LUMO_READ_GUEST, "IOCTL_LUMO_READ_GUEST", 20, 4, kI},
    {0xFFFF2010, IOCTL_LUMO_WRITE_GUEST, "IOCTL_LUMO_WRITE_GUEST", 20, 4, kI},
    {0xFFFF2014, IOCTL_LUMO_READ_I2C, "IOCTL_LUMO_READ_I2C", 20, 4, kI},
    {0xFFFF2018, IOCTL_LUMO_WRITE_I2C, "IOCTL_LUMO_WRITE_I2C", 20, 4, kI},
    {0xFFFF201C, IOCTL_LUMO_MAP_BUFFERS, "IOCTL_LUMO_MAP_BUFFERS", 16, 28, kI},
    {0xFFFF2020, IOCTL_LUMO_UNMAP_BUFFERS, "IOCTL_LUMO_UNMAP_BUFFERS", 0, 0, kI},
    {0xFFFF2024, IOCTL_LUMO_GET_BOARD_FLAGS, "IOCTL_LUMO_GET_BOARD_FLAGS", 0, 4, kI},
    {0xFFFF2028, IOCTL_LUMO_SET_PARAMS, "IOCTL_LUMO_SET_PARAMS", 380, 44, kQ},
    {0xFFFF202C, LUMO_CODE_UNSUPPORTED_PARAMS, nullptr, 380, 44, kR},
    {0xFFFF2030, IOCTL_LUMO_CAPTURE_FRAME, "IOCTL_LUMO_CAPTURE_FRAME", 380, 44, kQ},
    {0xFFFF2034, IOCTL_LUMO_CAPTURE_INIT, "IOCTL_LUMO_CAPTURE_INIT", 380, 44, kQ},
    {0xFFFF2038, IOCTL_LUMO_PLAY_INIT, "IOCTL_LUMO_PLAY_INIT", 380, 44, kQ},
    {0xFFFF203C, IOCTL_LUMO_STREAM_START, "IOCTL_LUMO_STREAM_START", 0, 0, kQ},
    {0xFFFF2040, IOCTL_LUMO_STREAM_PAUSE, "IOCTL_LUMO_STREAM_PAUSE", 0, 0, kQ},
    {0xFFFF2044, IOCTL_LUMO_STREAM_STOP, "IOCTL_LUMO_STREAM_STOP", 0, 0, kQ},
    {0xFFFF2048, IOCTL_LUMO_STREAM_FINI, "IOCTL_LUMO_STREAM_FINI", 380, 44, kQ},
    {0xFFFF204C, IOCTL_LUMO_GET_POSITION, "IOCTL_LUMO_GET_POSITION", 0, 12, kQ},
    {0xFFFF2050, IOCTL_LUMO_RENDER_FRAME, "IOCTL_LUMO_RENDER_FRAME", 380, 44, kQ},
    {0xFFFF2054, IOCTL_LUMO_COMPRESS_INIT, "IOCTL_LUMO_COMPRESS_INIT", 380, 44, kQ},
    {0xFFFF2058, IOCTL_LUMO_DECOMPRESS_INIT, "IOCTL_LUMO_DECOMPRESS_INIT", 380, 44, kQ},
    {0xFFFF205E, IOCTL_LUMO_CODEC_FRAME, "IOCTL_LUMO_CODEC_FRAME", 0, 0, kQ},
    {0xFFFF2060, IOCTL_LUMO_GET_DRIVER_INFO, "IOCTL_LUMO_GET_DRIVER_INFO", 0, 80, kQ},
    {0xFFFF2064, IOCTL_LUMO_GET_PARAMS, "IOCTL_LUMO_GET_PARAMS", 0, 380, kQ},
    {0xFFFF2068, IOCTL_LUMO_SET_SCALER, "IOCTL_LUMO_SET_SCALER", 76, 0, kQ},
    {0xFFFF206C, IOCTL_LUMO_GET_NONDS, "IOCTL_LUMO_GET_NONDS", 160, 160, kQ},
    {0xFFFF2070, IOCTL_LUMO_SET_NONDS, "IOCTL_LUMO_SET_NONDS", 160, 0, kQ},
    {0xFFFF2074, IOCTL_LUMO_RESTART, "IOCTL_LUMO_RESTART", 380, 44, kQ},
    {0xFFFF2078, IOCTL_LUMO_MAP_OVERLAY, "IOCTL_LUMO_MAP_OVERLAY", 0, 12, kI},
    {0xFFFF207C, IOCTL_LUMO_UNMAP_MEMORY, "IOCTL_LUMO_UNMAP_MEMORY", 12, 0, kI},
    {0xFFFF2148, IOCTL_LUMO_GET_PCI_SETTINGS, "IOCTL_LUMO_GET_PCI_SETTINGS", 0, 64, kI},
    {0xFFFF214C, IOCTL_LUMO_SET_PCI_SETTINGS, "IOCTL_LUMO_SET_PCI_SETTINGS", 64, 0, kI},
};

TEST(LumoIoctlCodes, MatchPublishedValuesAndTable) {
  // The literals above are all different, so equal sizes together with a successful lookup of each
  // row leave no room for an extra or doubled table entry.
  EXPECT_EQ(std::size(kPublished), std::size(LumoIoctlTable));
  for (const ExpectedCode& want : kPublished) {
    SCOPED_TRACE(want.name ? want.name : "unnamed");
    EXPECT_EQ(want.code, want.literal);
    const LumoIoctlEntry* entry = LumoIoctlFind(want.literal);
    // ASSERT rather than EXPECT, because the lines below dereference entry. A missing code
    // therefore ends the whole test and the later rows go unchecked.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Code, want.literal);
    if (want.name == nullptr)
      EXPECT_EQ(entry->Name, nullptr);
    else
      EXPECT_STREQ(entry->Name, want.name);
    EXPECT_EQ(entry->MinIn, want.minIn);
    EXPECT_EQ(entry->MinOut, want.minOut);
    EXPECT_EQ(entry->Handling, want.handling);
  }
}

TEST(LumoIoctlCodes, AreBuiltFromTheDeviceTypeWithAnyAccess) {
  std::set<ULONG> functions;
  for (const LumoIoctlEntry& entry : LumoIoctlTable) {
    SCOPED_TRACE(entry.Code);
    // A control code packs the device type from bit 16, access from bit 14, function from bit 2
    // and method in bits 0 and 1. 0xFFFF205E splits into device 0xFFFF, access 0, function 0x817
    // and method 2, which is METHOD_OUT_DIRECT.
    EXPECT_EQ(DEVICE_TYPE_FROM_CTL_CODE(entry.Code), 0xFFFFu);
    EXPECT_EQ((entry.Code >> 14) & 3u, static_cast<ULONG>(FILE_ANY_ACCESS));
    const ULONG method = entry.Code == IOCTL_LUMO_CODEC_FRAME ? METHOD_OUT_DIRECT : METHOD_BUFFERED;
    EXPECT_EQ(METHOD_FROM_CTL_CODE(entry.Code), method);
    // Building the code again from its parts proves that the fields checked above account for
    // every bit.
    EXPECT_EQ(CTL_CODE(0xFFFF, FUNCTION_FROM_CTL_CODE(entry.Code), method, FILE_ANY_ACCESS), entry.Code);
    // insert reports false in second for a number already seen. Two codes that differ only in
    // method, such as 0xFFFF205C and 0xFFFF205E, would share function 0x817 and be caught here.
    EXPECT_TRUE(functions.insert(FUNCTION_FROM_CTL_CODE(entry.Code)).second) << "function used twice";
  }
}

// The lookup must compare the whole code. The values tried lie just past the first run (0x2080),
// on both sides of the second (0x2144 and 0x2150), lack the device type (0x00002008), or differ
// from a listed code only in the method bits (0xFFFF2009).
TEST(LumoIoctlCodes, UnknownCodesAreNotInTheTable) {
  // 0xFFFF205C is the codec-frame function with buffered transfer: a different code.
  for (ULONG code : {0xFFFF205Cu, 0xFFFF2080u, 0xFFFF2144u, 0xFFFF2150u, 0x00002008u, 0xFFFF2009u})
    EXPECT_EQ(LumoIoctlFind(code), nullptr) << std::hex << code;
}

TEST(LumoIoctlCodes, OnlyTheCodecRequestsAreMarkedCodec) {
  for (const LumoIoctlEntry& entry : LumoIoctlTable) {
    // Comparing the flag for every entry checks both directions: the three codec requests must
    // carry it and no other request may.
    const bool codec = entry.Code == IOCTL_LUMO_COMPRESS_INIT || entry.Code == IOCTL_LUMO_DECOMPRESS_INIT ||
                       entry.Code == IOCTL_LUMO_CODEC_FRAME;
    EXPECT_EQ(entry.Codec, codec) << std::hex << entry.Code;
  }
}

TEST(LumoIoctlCodes, RefusedCodesCarryTheirStatus) {
  // The lookups are dereferenced directly here, so these three codes have to stay in the table
  // even though the driver refuses them.
  EXPECT_EQ(LumoIoctlFind(0xFFFF2000)->RefuseWith, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LumoIoctlFind(0xFFFF2004)->RefuseWith, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LumoIoctlFind(0xFFFF202C)->RefuseWith, STATUS_NOT_SUPPORTED);
}

TEST(LumoIoctlCodes, BareFormsAndDescriptorOutput) {
  for (ULONG code : {IOCTL_LUMO_PLAY_INIT, IOCTL_LUMO_STREAM_FINI, IOCTL_LUMO_RENDER_FRAME})
    EXPECT_NE(LumoIoctlFind(code)->SizeRule & LUMO_SIZE_OR_BARE, 0) << std::hex << code;
  // The counterpart to the loop above: this request has the same 380 and 44 byte minima as those
  // three, yet must not accept the bare form.
  EXPECT_EQ(LumoIoctlFind(IOCTL_LUMO_SET_PARAMS)->SizeRule & LUMO_SIZE_OR_BARE, 0);
  EXPECT_NE(LumoIoctlFind(IOCTL_LUMO_CODEC_FRAME)->SizeRule & LUMO_SIZE_OUT_MDL, 0);
}

// One size question: would a request with this code and these input and output lengths in bytes be
// accepted?
struct SizeCase {
  ULONG code;
  ULONG in;
  ULONG out;
  bool fits;
};

// Most limits are tried one byte short. Parameter blocks may be longer than their minimum, as with
// 540 bytes against 380, while the scaler input must be exactly 76, so both 75 and 77 fail. Input
// bytes don't make up for missing output: 80 in and 79 out is still too small for the driver info.
TEST(LumoIoctlSizes, MinimaAndExactInput) {
  const SizeCase cases[] = {
      {IOCTL_LUMO_SET_PARAMS, 380, 44, true},
      {IOCTL_LUMO_SET_PARAMS, 540, 48, true},  // the longer block of the board access library
      {IOCTL_LUMO_SET_PARAMS, 379, 44, false},
      {IOCTL_LUMO_SET_PARAMS, 380, 43, false},
      {IOCTL_LUMO_SET_SCALER, 76, 0, true},
      {IOCTL_LUMO_SET_SCALER, 77, 0, false},
      {IOCTL_LUMO_SET_SCALER, 75, 0, false},
      {IOCTL_LUMO_MAP_BUFFERS, 16, 27, false},
      {IOCTL_LUMO_GET_DRIVER_INFO, 0, 80, true},
      {IOCTL_LUMO_GET_DRIVER_INFO, 80, 79, false},
      {IOCTL_LUMO_STREAM_START, 0, 0, true},
      {IOCTL_LUMO_GET_NONDS, 160, 159, false},
  };
  for (const SizeCase& c : cases)
    EXPECT_EQ(LumoIoctlSizesFit(*LumoIoctlFind(c.code), c.in, c.out), c.fits)
        << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out;
}

TEST(LumoModeParamsGroups, OnlyTheExactFullMaskIsPresent) {
  const struct {
    LumoGroup group;
    // A pointer to member lets one loop body set and test the mask of whichever group the row
    // names.
    DWORD LumoModeParams::*mask;
    DWORD full;
  } groups[] = {
      {LumoGroup::Overlay, &LumoModeParams::OverlayMask, 0x3F},
      {LumoGroup::VideoIn, &LumoModeParams::VideoInMask, 0x7FFF},
      {LumoGroup::VideoOut, &LumoModeParams::VideoOutMask, 0x7FFF},
      {LumoGroup::Compression, &LumoModeParams::CompressionMask, 0x1F},
      {LumoGroup::AudioIn, &LumoModeParams::AudioInMask, 0xFFF},
      {LumoGroup::AudioOut, &LumoModeParams::AudioOutMask, 0xFFF},
      {LumoGroup::AudioFormat, &LumoModeParams::AudioFormatMask, 0x1F},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(static_cast<int>(g.group));
    // Value initialisation zeroes every mask, which is the untouched state: nothing present and
    // nothing half filled in.
    LumoModeParams params{};
    EXPECT_FALSE(LumoGroupPresent(params, g.group));
    EXPECT_TRUE(LumoGroupUntouched(params, g.group));
    params.*g.mask = g.full;
    EXPECT_TRUE(LumoGroupPresent(params, g.group));
    EXPECT_FALSE(LumoGroupUntouched(params, g.group));
    // For a full mask of 0x3F these are 0x3E twice (the mask is odd, so both expressions clear bit
    // 0), 0x7F and all ones. Each is a third state, neither present nor untouched, so a caller can
    // tell a damaged group from an omitted one.
    for (DWORD other : {g.full - 1, g.full & ~1u, (g.full << 1) | 1u, 0xFFFFFFFFu}) {
      params.*g.mask = other;
      EXPECT_FALSE(LumoGroupPresent(params, g.group)) << std::hex << other;
      EXPECT_FALSE(LumoGroupUntouched(params, g.group)) << std::hex << other;
    }
    // Setting one group's mask marks no other group.
    params.*g.mask = g.full;
    // Walks the groups by number, which relies on the enumerators running from 0 to
    // LUMO_GROUP_COUNT - 1 without gaps. Two groups sharing a mask field would fail here.
    for (int other = 0; other < LUMO_GROUP_COUNT; ++other) {
      if (static_cast<LumoGroup>(other) == g.group) continue;
      EXPECT_TRUE(LumoGroupUntouched(params, static_cast<LumoGroup>(other))) << other;
    }
  }
}

// 0x7FFE lacks only bit 0 of 0x7FFF. A test for any set bit would wrongly take the group as
// present.
TEST(LumoModeParamsGroups, VideoInMaskOneBitShortIsAbsent) {
  LumoModeParams params{};
  params.VideoInMask = 0x7FFE;
  EXPECT_FALSE(LumoGroupPresent(params, LumoGroup::VideoIn));
  EXPECT_FALSE(LumoGroupUntouched(params, LumoGroup::VideoIn));
}

TEST(LumoModeParamsLayout, AudioFormatBytesLandAtTheirOffsets) {
  LumoModeParams params{};
  // The two bytes differ, so the expected 02 01 at the start also pins the little-endian order.
  params.AudioFormat.wFormatTag = 0x0102;
  params.AudioFormat.nChannels = 2;
  params.AudioFormat.nSamplesPerSec = 44100;
  params.AudioFormat.nAvgBytesPerSec = 176400;
  params.AudioFormat.nBlockAlign = 4;
  params.AudioFormat.wBitsPerSample = 16;
  params.AudioFormat.cbSize = 18;
  params.CaptureAudioChunkSize = 0xA1B2C3D4;
  unsigned char bytes[sizeof params];
  std::memcpy(bytes, &params, sizeof params);
  // 44100 is 0xAC44 and 176400 is 0x2B110, stored low byte first. The format takes 18 bytes, then
  // two zero bytes pad it so that the 4-byte chunk size starts at 0x154 + 20 = 0x168.
  const unsigned char want[] = {0x02, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00,
                                0x04, 0x00, 0x10, 0x00, 0x12, 0x00, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(bytes + 0x154, want, sizeof want), 0);
}

TEST(LumoInterface, GuidBytesAsRegistered) {
  // {9842A4FA-4992-402A-99DE-0633DA71C23D} in memory order.
  const unsigned char want[16] = {0xFA, 0xA4, 0x42, 0x98, 0x92, 0x49, 0x2A, 0x40,
                                  0x99, 0xDE, 0x06, 0x33, 0xDA, 0x71, 0xC2, 0x3D};
  // The first three GUID fields are stored little-endian and the last eight bytes as written, so
  // comparing raw memory catches a swapped field.
  EXPECT_EQ(std::memcmp(&INTERFACE_GUID_LUMOMJPG, want, sizeof want), 0);
}

TEST(LumoInterface, NamesFormatWithTheBoardNumber) {
  char name[32];
  std::snprintf(name, sizeof name, LUMO_USER_NAME_FORMAT, 1);
  EXPECT_STREQ(name, "\\\\.\\Tarn1");
  // The kernel-side constants are compared as they stand, without a number. Wrapping them in
  // u16string compares the text and not the pointers.
  EXPECT_EQ(std::u16string(LUMO_DOS_LINK_PREFIX), u"\\DosDevices\\Tarn");
  EXPECT_EQ(std::u16string(LUMO_DEVICE_NAME), u"\\Device\\Tarn");
}

TEST(LumoStandards, GeometryFollowsTheLineCount) {
  // Indexed by the standard's number. True means 480 lines and a width of 640, false means 576
  // lines and 768, so both sizes keep a 4:3 shape.
  const bool has480[LUMO_STD_COUNT] = {true, false, false, true, false, true, true, true, true};
  for (DWORD standard = 0; standard < LUMO_STD_COUNT; ++standard) {
    EXPECT_EQ(LumoFullWidth(standard), has480[standard] ? 640u : 768u) << standard;
    EXPECT_EQ(LumoFullHeight(standard), has480[standard] ? 480u : 576u) << standard;
  }
  // A number outside the list must fall back to the 576-line geometry.
  EXPECT_EQ(LumoFullHeight(99), 576u);
}

TEST(LumoBoardFlags, SecondVariantIsTheVariantFieldOnly) {
  // Other flags set beside the variant must not disturb the answer, and those flags alone must not
  // produce it. The field is compared as a whole, since testing a single bit would accept 0x30.
  EXPECT_TRUE(LumoIsRimble(LUMO_BOARD_RIMBLE | LUMO_BOARD_AUDIO | LUMO_BOARD_TYPE_VPX));
  EXPECT_FALSE(LumoIsRimble(LUMO_BOARD_AUDIO | LUMO_DECODER_VPX));
  EXPECT_FALSE(LumoIsRimble(0x30));  // both variant bits is not the second variant
}

}  // namespace
