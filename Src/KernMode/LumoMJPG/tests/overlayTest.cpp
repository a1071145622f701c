// The overlay against the simulated bridge: the front-end registers it programs for capture
// and playback geometries on both line systems, refused requests, decimation and display
// format, the skip of an unchanged request, the display switch at field boundaries, and the
// target address checked against the caller's overlay mappings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DmaBoard.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Process.h"
#include "Testing/MappedBoard.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "overlay.h"

namespace {

using SimBoard::BoardPreset;

constexpr ULONG kTarget = 0x00345000;
constexpr ULONG kOtherTarget = 0x00346000;
constexpr ULONG kThreshold = 0x08000000;
constexpr ULONG kWindowBits = 0x000FFFFF;
constexpr ULONG kDecimationBits = 0x00FFFF00;
// The overlay's registers, 0x000-0x024.
constexpr ULONG kOverlayRegs[] = {0x000, 0x004, 0x008, 0x00C, 0x010, 0x014, 0x018, 0x01C, 0x020, 0x024};

// One overlay request: which group gives the geometry is the board mode's choice, so the other
// group always names the other line system (and the other 720-pixel setting).
struct Request {
  DWORD Standard;
  bool Wide;
  DWORD ImageWidth, ImageHeight, CropX, CropY, WindowWidth, WindowHeight;
  DWORD BitsPerPixel, PixelFormat, Flags, Stride;
};

LumoModeParams BlockFor(ULONG mode, const Request& r) {
  LumoModeParams p{};
  p.OverlayEnable = 1;
  p.OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p.OverlayPixelFormat = r.PixelFormat;
  p.OverlayImageWidth = r.ImageWidth;
  p.OverlayImageHeight = r.ImageHeight;
  p.OverlayStride = r.Stride;
  p.OverlayCropX = r.CropX;
  p.OverlayCropY = r.CropY;
  p.OverlayWindowWidth = r.WindowWidth;
  p.OverlayWindowHeight = r.WindowHeight;
  p.OverlayBitsPerPixel = r.BitsPerPixel;
  p.OverlayFlags = r.Flags;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  const DWORD other = r.Standard == LUMO_STD_PAL ? LUMO_STD_NTSC : LUMO_STD_PAL;
  const bool playback = mode == LUMO_MODE_PLAY || mode == LUMO_MODE_RENDER;
  p.VideoInStandard = playback ? other : r.Standard;
  p.VideoOutStandard = playback ? r.Standard : other;
  p.VideoInFlags = (playback ? !r.Wide : r.Wide) ? LUMO_VIN_FLAG_720 : 0;
  p.VideoOutFlags = (playback ? r.Wide : !r.Wide) ? LUMO_VOUT_FLAG_720 : 0;
  return p;
}

// PAL capture of a half-size picture in packed YUV: the request most tests start from.
constexpr Request kPalHalf = {LUMO_STD_PAL, false, 384, 288, 0, 0, 384, 288, 16, LUMO_OVERLAY_FORMAT_YUV422, 0, 768};

class OverlayBoard : public ::testing::Test {
 protected:
  void Start(BoardPreset preset, ULONG mode) {
    board_.reset();
    Machine::ResetForTest();
    board_ = std::make_unique<LumoTesting::MappedBoard>(preset);
    b_ = board_->Ext();
    b_->Mode = mode;
    b_->OverlayThreshold = kThreshold;
  }

  SimBoard::Bridge& Bridge() { return board_->Bridge(); }
  SimBoard::FieldClock& Fields() { return board_->Board().Fields(); }
  ULONG Reg(ULONG offset) { return Bridge().Stored(offset); }

  std::vector<ULONG> OverlayRegs() {
    std::vector<ULONG> values;
    for (ULONG offset : kOverlayRegs) values.push_back(Reg(offset));
    return values;
  }
  void Mark() { mark_ = Bridge().Writes().Size(); }
  size_t WritesSinceMark() { return Bridge().Writes().Size() - mark_; }

  std::unique_ptr<LumoTesting::MappedBoard> board_;
  BoardExtension* b_ = nullptr;
  size_t mark_ = 0;
};

// --- register values --------------------------------------------------------------------------

struct RegisterCase {
  const char* Name;
  BoardPreset Preset;
  ULONG Mode;
  Request In;
  ULONG Horizontal;  // 0x000 bits 0-19
  ULONG Vertical;    // 0x004 bits 0-19
  ULONG Decimation;  // 0x008 bits 8-23
  ULONG Format;      // 0x008 bits 0-7
  ULONG Skip;        // 0x014
  ULONG Display;     // 0x018
};

// Expected values worked out by hand from the active picture (W x Hf), the start offsets of the
// board and source, X = image width x 64 / W and Y = image height x 64 / Hf rounded up.
const RegisterCase kRegisterCases[] = {
    // 768 x 288, other decoders (2, 2): X 32, Y 64.
    {"PalCaptureVpxHalfSize", BoardPreset::TarnPlus, LUMO_MODE_CAPTURE, kPalHalf,
     2 << 10 | 769, 2 << 10 | 289, 0x380000, 0x44, 0x100, 0x08120180},
    // 640 x 240, SAA7110 (55, 12), RGB555.
    {"NtscCaptureSaa7110", BoardPreset::Tarn, LUMO_MODE_CAPTURE,
     {LUMO_STD_NTSC, false, 320, 240, 0, 0, 320, 240, 15, 1, 0, 640},
     55 << 10 | 694, 12 << 10 | 251, 0x380000, 0x5D, 0x100, 0x080F0140},
    // 720 x 288, SAA7110 (89, 16): X 36, Y 56, crop on both axes, 24 bits with 40 bytes skipped.
    {"Pal720CaptureSaa7110Cropped", BoardPreset::Tarn, LUMO_MODE_CAPTURE,
     {LUMO_STD_PAL, true, 400, 250, 40, 25, 320, 200, 24, 2, 0, 1000},
     160 << 10 | 727, 44 << 10 | 271, 0x170800, 0x4E, 40 << 16 | 0x100, 0x080C8140},
    // 720 x 240 on 525 lines, SAA7110 (89, 12), 32 bits.
    {"Ntsc720CaptureSaa7110", BoardPreset::Tarn, LUMO_MODE_CAPTURE_FRAME,
     {LUMO_STD_NTSC, true, 720, 240, 0, 0, 720, 240, 32, 3, 0, 2880},
     89 << 10 | 808, 12 << 10 | 251, 0x100000, 0x4C, 0x100, 0x080F02D0},
    // The second NTSC setting has 525 lines: 640 x 240, other decoders (2, 0).
    {"NtscAltCaptureVpx", BoardPreset::TarnPlus, LUMO_MODE_CAPTURE,
     {LUMO_STD_NTSC_ALT, false, 640, 240, 0, 0, 640, 240, 16, 6, 0, 1280},
     2 << 10 | 641, 0 << 10 | 239, 0x100000, 0x44, 0x100, 0x080F0280},
    // A frame-high window is shown one field at a time: 576 lines of 576 become 288 of 288.
    {"PalFrameWindowIsHalved", BoardPreset::TarnPlus, LUMO_MODE_CAPTURE,
     {LUMO_STD_PAL, false, 768, 576, 0, 0, 768, 576, 16, 6, 0, 1536},
     2 << 10 | 769, 2 << 10 | 289, 0x100000, 0x44, 0x100, 0x08120300},
    // And its crop y with it: 560 lines cropped by 8 become 280 cropped by 4.
    {"PalFrameWindowCropIsHalved", BoardPreset::TarnPlus, LUMO_MODE_CAPTURE,
     {LUMO_STD_PAL, false, 768, 576, 32, 8, 704, 560, 16, 6, 0, 1408},
     34 << 10 | 737, 6 << 10 | 285, 0x100000, 0x44, 0x100, 0x081182C0},
    // First variant playback (51, 5) on 525 lines, the second 32-bit layout.
    {"NtscPlayFirstVariant", BoardPreset::TarnPlus, LUMO_MODE_PLAY,
     {LUMO_STD_NTSC, false, 640, 240, 0, 0, 640, 240, 32, 3, LUMO_OVERLAY_FLAG_RGB32_ALT, 2560},
     51 << 10 | 690, 5 << 10 | 244, 0x100000, 0x4D, 0x100, 0x080F0280},
    // First variant playback (28, 8) at 768 on 625 lines, RGB565.
    {"PalPlayFirstVariant", BoardPreset::Tarn, LUMO_MODE_PLAY,
     {LUMO_STD_PAL, false, 768, 288, 0, 0, 768, 288, 16, 1, 0, 1536},
     28 << 10 | 795, 8 << 10 | 295, 0x100000, 0x55, 0x100, 0x08120300},
    // First variant playback at 720 on 525 lines (41, 5): X 32, Y 32.
    {"Ntsc720RenderFirstVariant", BoardPreset::TarnPlus, LUMO_MODE_RENDER,
     {LUMO_STD_NTSC, true, 360, 120, 0, 0, 360, 120, 16, 6, 0, 720},
     41 << 10 | 760, 5 << 10 | 244, 0x382000, 0x44, 0x100, 0x08078168},
    // Second variant playback at 720: 69 on 625 lines, 59 on 525 (v 16 and 12).
    {"Pal720RenderSecondVariant", BoardPreset::TarnPlusRimble, LUMO_MODE_RENDER,
     {LUMO_STD_PAL, true, 360, 144, 0, 0, 360, 144, 16, 6, 0, 720},
     69 << 10 | 788, 16 << 10 | 303, 0x382000, 0x44, 0x100, 0x08090168},
    {"Ntsc720PlaySecondVariantCropped", BoardPreset::TarnPlusRimble, LUMO_MODE_PLAY,
     {LUMO_STD_NTSC, true, 720, 240, 8, 0, 704, 240, 16, 6, 0, 1428},
     67 << 10 | 770, 12 << 10 | 251, 0x100000, 0x44, 20 << 16 | 0x100, 0x080F02C0},
    // Second variant playback at 768 (86, 16).
    {"PalPlaySecondVariant", BoardPreset::VelaPlusRimble, LUMO_MODE_PLAY,
     {LUMO_STD_PAL, false, 768, 288, 0, 0, 768, 288, 16, 6, 0, 1536},
     86 << 10 | 853, 16 << 10 | 303, 0x100000, 0x44, 0x100, 0x08120300},
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.Name; }

class OverlayRegisterTest : public OverlayBoard, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(OverlayRegisterTest, ProgramsTheFrontEnd) {
  const RegisterCase& c = GetParam();
  Start(c.Preset, c.Mode);
  // What is not the overlay's stays: sync polarity, the front end's pixel format.
  Vexil_WriteReg(b_, VEXIL_VFE_HCONFIG, VEXIL_VFE_SYNC_POLARITY | 0x12345);
  Vexil_WriteReg(b_, VEXIL_VFE_VCONFIG, VEXIL_VFE_SYNC_POLARITY | 0x54321);
  Vexil_WriteReg(b_, VEXIL_VFE_SCALER, VEXIL_VFE_PIXEL_CAPTURE | 0xFFFFFF);
  for (ULONG offset : {VEXIL_MASK_TOP, VEXIL_MASK_BOTTOM, VEXIL_OVERLAY_CONTROL}) Vexil_WriteReg(b_, offset, 0xFFFF);
  const LumoModeParams block = BlockFor(c.Mode, c.In);

  ASSERT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  EXPECT_EQ(Reg(VEXIL_VFE_HCONFIG), VEXIL_VFE_SYNC_POLARITY | c.Horizontal);
  EXPECT_EQ(Reg(VEXIL_VFE_VCONFIG), VEXIL_VFE_SYNC_POLARITY | c.Vertical);
  EXPECT_EQ(Reg(VEXIL_VFE_SCALER), VEXIL_VFE_PIXEL_CAPTURE | c.Decimation | c.Format);
  EXPECT_EQ(Reg(VEXIL_DISP_TOP), kTarget);
  EXPECT_EQ(Reg(VEXIL_DISP_BOTTOM), kTarget);
  EXPECT_EQ(Reg(VEXIL_DISP_STRIDE), c.Skip);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG), c.Display);  // the display bit stays off
  EXPECT_EQ(Reg(VEXIL_MASK_TOP), 0u);
  EXPECT_EQ(Reg(VEXIL_MASK_BOTTOM), 0u);
  EXPECT_EQ(Reg(VEXIL_OVERLAY_CONTROL), 0u);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
}

INSTANTIATE_TEST_SUITE_P(Geometries, OverlayRegisterTest, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- refusals -----------------------------------------------------------------------------------

struct RefusedCase {
  const char* Name;
  std::function<void(BoardExtension*, LumoModeParams&)> Change;
};

const RefusedCase kRefusedCases[] = {
    {"BlockIdNot5", [](BoardExtension*, LumoModeParams& p) { p.OverlayBlockId = 4; }},
    {"WindowWiderThanThePicture",
     [](BoardExtension*, LumoModeParams& p) { p.OverlayImageWidth = p.OverlayWindowWidth = 770; }},
    {"WindowTallerThanAFieldAfterHalving",
     [](BoardExtension*, LumoModeParams& p) {
       p.VideoInStandard = LUMO_STD_NTSC;  // Hf 240: 600 lines become 300
       p.OverlayImageHeight = p.OverlayWindowHeight = 600;
     }},
    {"CropXPushesTheWindowOutOfTheImage", [](BoardExtension*, LumoModeParams& p) { p.OverlayCropX = 1; }},
    {"CropYPushesTheWindowOutOfTheImage",
     [](BoardExtension*, LumoModeParams& p) {
       p.OverlayWindowHeight = 280;
       p.OverlayCropY = 5;
     }},
    {"ImageWidth0", [](BoardExtension*, LumoModeParams& p) { p.OverlayImageWidth = 0; }},
    {"ImageHeight0", [](BoardExtension*, LumoModeParams& p) { p.OverlayImageHeight = 0; }},
    // An empty window would give a window end before its start.
    {"WindowWidth0", [](BoardExtension*, LumoModeParams& p) { p.OverlayWindowWidth = 0; }},
    {"WindowHeight0", [](BoardExtension*, LumoModeParams& p) { p.OverlayWindowHeight = 0; }},
    // The front end cannot scale up: the decimation would leave 1-64.
    {"ImageWiderThanThePicture", [](BoardExtension*, LumoModeParams& p) { p.OverlayImageWidth = 800; }},
    {"ImageTallerThanAField", [](BoardExtension*, LumoModeParams& p) { p.OverlayImageHeight = 400; }},
    // Sums and products that wrap in 32 bits.
    {"CropXWrapsTheSum", [](BoardExtension*, LumoModeParams& p) { p.OverlayCropX = 0x80000000; }},
    {"ImageWidthWrapsTheScale", [](BoardExtension*, LumoModeParams& p) { p.OverlayImageWidth = 0x04000001; }},
    {"Depth8", [](BoardExtension*, LumoModeParams& p) { p.OverlayBitsPerPixel = 8; }},
    {"Depth0", [](BoardExtension*, LumoModeParams& p) { p.OverlayBitsPerPixel = 0; }},
    {"Depth31", [](BoardExtension*, LumoModeParams& p) { p.OverlayBitsPerPixel = 31; }},
    {"Depth24StrideShorterThanALine",
     [](BoardExtension*, LumoModeParams& p) {
       p.OverlayBitsPerPixel = 24;
       p.OverlayStride = 384 * 3 - 1;
     }},
    {"StrideBeyondTheSkipField", [](BoardExtension*, LumoModeParams& p) { p.OverlayStride = 768 + 0x10000; }},
    {"CompressMode", [](BoardExtension* b, LumoModeParams&) { b->Mode = LUMO_MODE_COMPRESS; }},
    {"DecompressMode", [](BoardExtension* b, LumoModeParams&) { b->Mode = LUMO_MODE_DECOMPRESS; }},
    {"UnknownMode", [](BoardExtension* b, LumoModeParams&) { b->Mode = 1; }},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.Name; }

class OverlayRefusedTest : public OverlayBoard, public ::testing::WithParamInterface<RefusedCase> {};

// Refused before anything is written: the last good programming stays in the registers and
// still counts as the programming in force.
TEST_P(OverlayRefusedTest, WritesNothingAndKeepsThePreviousProgramming) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  LumoModeParams good = BlockFor(LUMO_MODE_CAPTURE, kPalHalf);
  ASSERT_EQ(OverlaySetup(b_, &good, kTarget), OVERLAY_DONE);
  const std::vector<ULONG> before = OverlayRegs();

  LumoModeParams bad = good;
  GetParam().Change(b_, bad);
  Mark();
  EXPECT_EQ(OverlaySetup(b_, &bad, kOtherTarget), OVERLAY_REFUSED);
  EXPECT_EQ(WritesSinceMark(), 0u);
  EXPECT_EQ(OverlayRegs(), before);

  b_->Mode = LUMO_MODE_CAPTURE;
  EXPECT_EQ(OverlaySetup(b_, &good, kTarget), OVERLAY_DONE);
  EXPECT_EQ(WritesSinceMark(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, OverlayRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OverlayBoard, NothingSetUpAnswersDoneWithoutProgramming) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_NONE);
  const LumoModeParams block = BlockFor(LUMO_MODE_CAPTURE, kPalHalf);
  Mark();
  EXPECT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  EXPECT_EQ(WritesSinceMark(), 0u);
  // Even a block id the other modes refuse is looked at first.
  LumoModeParams wrongId = block;
  wrongId.OverlayBlockId = 0;
  EXPECT_EQ(OverlaySetup(b_, &wrongId, kTarget), OVERLAY_REFUSED);
}

// --- playback for a client that did not announce itself --------------------------------------------

TEST_F(OverlayBoard, PlaybackForAPlainClientShowsTheWholePictureInTheWindow) {
  // 768 x 288 cropped by 100 x 20 into a 384 x 144 window, first variant at 625 lines (28, 8).
  const Request cropped = {LUMO_STD_PAL, false, 768, 288, 100, 20, 384, 144, 16, 6, 0, 768};
  const struct {
    ULONG Mode;
    ULONG SettingsAware;
    DWORD CompressionMask;
    ULONG Horizontal;
    ULONG Vertical;
    ULONG Decimation;
  } cases[] = {
      // Crop dropped, image = window: X 32, Y 32.
      {LUMO_MODE_PLAY, 0, LUMO_MASK_COMPRESSION, 28 << 10 | 795, 8 << 10 | 295, 0x382000},
      {LUMO_MODE_RENDER, 0, LUMO_MASK_COMPRESSION, 28 << 10 | 795, 8 << 10 | 295, 0x382000},
      // As asked: X 64, Y 64, the crop moves the start.
      {LUMO_MODE_PLAY, 1, LUMO_MASK_COMPRESSION, 128 << 10 | 511, 28 << 10 | 171, 0x100000},
      {LUMO_MODE_PLAY, 0, 0, 128 << 10 | 511, 28 << 10 | 171, 0x100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " aware " << c.SettingsAware << " mask " << c.CompressionMask);
    Start(BoardPreset::TarnPlus, c.Mode);
    b_->SettingsAware = c.SettingsAware;
    LumoModeParams block = BlockFor(c.Mode, cropped);
    block.CompressionMask = c.CompressionMask;
    ASSERT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
    EXPECT_EQ(Reg(VEXIL_VFE_HCONFIG) & kWindowBits, c.Horizontal);
    EXPECT_EQ(Reg(VEXIL_VFE_VCONFIG) & kWindowBits, c.Vertical);
    EXPECT_EQ(Reg(VEXIL_VFE_SCALER) & kDecimationBits, c.Decimation);
  }
}

TEST_F(OverlayBoard, PlaybackForAPlainClientHalvesAFrameWindow) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_PLAY);
  LumoModeParams block = BlockFor(LUMO_MODE_PLAY, {LUMO_STD_PAL, false, 768, 576, 0, 0, 768, 576, 16, 6, 0, 1536});
  block.CompressionMask = LUMO_MASK_COMPRESSION;
  ASSERT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  EXPECT_EQ(Reg(VEXIL_VFE_VCONFIG) & kWindowBits, 8u << 10 | 295);
  EXPECT_EQ(Reg(VEXIL_VFE_SCALER) & kDecimationBits, 0x100000u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG), kThreshold | 288 << 12 | 768);
}

// --- the unchanged request ------------------------------------------------------------------------

TEST_F(OverlayBoard, AnUnchangedRequestProgramsNothing) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  LumoModeParams block = BlockFor(LUMO_MODE_CAPTURE, kPalHalf);
  ASSERT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  Mark();
  EXPECT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  EXPECT_EQ(WritesSinceMark(), 0u);
  // Words the programming does not depend on.
  block.OverlayEnable = 2;
  block.VideoOutStandard = LUMO_STD_NTSC;
  EXPECT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
  EXPECT_EQ(WritesSinceMark(), 0u);
  // A frame-high request that halves to the one in force is that one.
  LumoModeParams frame = block;
  frame.OverlayImageHeight = frame.OverlayWindowHeight = 576;
  EXPECT_EQ(OverlaySetup(b_, &frame, kTarget), OVERLAY_DONE);
  EXPECT_EQ(WritesSinceMark(), 0u);
}

TEST_F(OverlayBoard, TheGroupAsProgrammedIsKeptInTheCurrentParameters) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  LumoModeParams frame = BlockFor(LUMO_MODE_CAPTURE, {LUMO_STD_PAL, false, 768, 576, 0, 8, 704, 560, 16, 6, 0, 1408});
  frame.OverlayTarget = 0x7F120000;
  ASSERT_EQ(OverlaySetup(b_, &frame, kTarget), OVERLAY_DONE);
  const LumoModeParams& kept = b_->CurrentParams;
  EXPECT_EQ(kept.OverlayImageWidth, 768u);
  EXPECT_EQ(kept.OverlayImageHeight, 288u);
  EXPECT_EQ(kept.OverlayWindowWidth, 704u);
  EXPECT_EQ(kept.OverlayWindowHeight, 280u);
  EXPECT_EQ(kept.OverlayCropY, 4u);
  EXPECT_EQ(kept.OverlayStride, 1408u);
  EXPECT_EQ(kept.OverlayTarget, 0x7F120000u);  // the caller's address, as sent
  EXPECT_EQ(kept.OverlayMask, 0u);              // masks are the command machine's
  EXPECT_EQ(kept.VideoInStandard, 0u);          // only the overlay group

  LumoModeParams refused = frame;
  refused.OverlayBitsPerPixel = 8;
  refused.OverlayWindowWidth = 640;
  EXPECT_EQ(OverlaySetup(b_, &refused, kTarget), OVERLAY_REFUSED);
  EXPECT_EQ(kept.OverlayWindowWidth, 704u);
  EXPECT_EQ(kept.OverlayBitsPerPixel, 16u);
}

TEST_F(OverlayBoard, EachWordOfTheProgrammingCountsAsAChange) {
  // Room on every side, so that each word can change on its own.
  const Request slack = {LUMO_STD_PAL, false, 384, 288, 0, 0, 352, 240, 16, LUMO_OVERLAY_FORMAT_YUV422, 0, 768};
  constexpr ULONG kOnlyWritten = 0xFFFFFFFF;
  const struct {
    const char* Name;
    DWORD Bits;
    std::function<void(BoardExtension*, LumoModeParams&, ULONG&)> Change;
    ULONG Offset;  // a register whose value the new programming changes
  } cases[] = {
      {"image width", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayImageWidth = 360; }, VEXIL_VFE_HCONFIG},
      {"image height", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayImageHeight = 280; }, VEXIL_VFE_VCONFIG},
      {"crop x", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayCropX = 8; }, VEXIL_VFE_HCONFIG},
      {"crop y", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayCropY = 4; }, VEXIL_VFE_VCONFIG},
      {"window width", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayWindowWidth = 320; }, VEXIL_DISP_CONFIG},
      {"window height", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayWindowHeight = 200; }, VEXIL_DISP_CONFIG},
      {"pixel format", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayPixelFormat = 1; }, VEXIL_VFE_SCALER},
      {"depth", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayBitsPerPixel = 15; }, VEXIL_VFE_SCALER},
      // Beyond the geometry: where and how the lines are written.
      {"target", 16, [](BoardExtension*, LumoModeParams&, ULONG& t) { t = kOtherTarget; }, VEXIL_DISP_TOP},
      {"stride", 16, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayStride = 800; }, VEXIL_DISP_STRIDE},
      {"flags", 32, [](BoardExtension*, LumoModeParams& p, ULONG&) { p.OverlayFlags = LUMO_OVERLAY_FLAG_RGB32_ALT; }, VEXIL_VFE_SCALER},
      {"standard", 16,
       [](BoardExtension*, LumoModeParams& p, ULONG&) {
         p.VideoInStandard = LUMO_STD_SECAM;
         p.VideoInFlags = LUMO_VIN_FLAG_720;
       },
       VEXIL_VFE_HCONFIG},
      {"source", 16,
       [](BoardExtension* b, LumoModeParams& p, ULONG&) {
         b->Mode = LUMO_MODE_PLAY;
         p.VideoOutStandard = LUMO_STD_PAL;
         p.VideoOutFlags = 0;
       },
       VEXIL_VFE_HCONFIG},
      // The front end written for a decoded picture in between.
      {"front end reused", 16,
       [](BoardExtension* b, LumoModeParams&, ULONG&) {
         b->ImageWidth = b->WindowWidth = 640;
         b->ImageHeight = 480;
         b->WindowHeight = 240;
         b->BitmapDepth = 16;
         ASSERT_EQ(Vexil_SetupMasterDIB(b, 0x00500000), 0u);
       },
       VEXIL_DISP_TOP},
      {"forgotten", 16, [](BoardExtension* b, LumoModeParams&, ULONG&) { OverlayForget(b); }, kOnlyWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
    LumoModeParams block = BlockFor(LUMO_MODE_CAPTURE, slack);
    block.OverlayBitsPerPixel = c.Bits;
    block.OverlayStride = c.Bits * 384 / 8;
    ASSERT_EQ(OverlaySetup(b_, &block, kTarget), OVERLAY_DONE);
    ULONG target = kTarget;
    c.Change(b_, block, target);
    const ULONG before = c.Offset == kOnlyWritten ? 0 : Reg(c.Offset);
    Mark();
    ASSERT_EQ(OverlaySetup(b_, &block, target), OVERLAY_DONE);
    EXPECT_GT(WritesSinceMark(), 0u);
    if (c.Offset != kOnlyWritten) {
      EXPECT_NE(Reg(c.Offset), before);
    }
    EXPECT_EQ(Reg(VEXIL_DISP_TOP), target);
    // Programmed again, the same request is skipped again.
    Mark();
    EXPECT_EQ(OverlaySetup(b_, &block, target), OVERLAY_DONE);
    EXPECT_EQ(WritesSinceMark(), 0u);
  }
}

// --- decimation and display format ----------------------------------------------------------------

TEST_F(OverlayBoard, DecimationAndItsFilter) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  const struct {
    ULONG X, Y, Field;
  } cases[] = {
      {64, 64, 0x100000},
      {33, 64, 31 << 14 | 0x100000},
      {32, 16, 48 << 8 | 32 << 14 | 0x300000},
      {31, 1, 63 << 8 | 33 << 14 | 0x500000},
      {30, 64, 34 << 14 | 0x700000},
      {23, 64, 41 << 14 | 0x700000},
      {22, 64, 42 << 14 | 0x900000},
      {1, 1, 63 << 8 | 63 << 14 | 0x900000},
  };
  for (const auto& c : cases) {
    Vexil_WriteReg(b_, VEXIL_VFE_SCALER, 0xAB0000CD);
    EXPECT_EQ(OverlaySetDecimation(b_, c.X, c.Y), 1u);
    EXPECT_EQ(Reg(VEXIL_VFE_SCALER), 0xAB0000CD | c.Field) << c.X << " " << c.Y;
  }
  // Outside 1-64 the field would spill into its neighbours.
  for (auto [x, y] : {std::pair<ULONG, ULONG>{0, 64}, {65, 64}, {64, 0}, {64, 65}}) {
    Mark();
    EXPECT_EQ(OverlaySetDecimation(b_, x, y), 0u) << x << " " << y;
    EXPECT_EQ(WritesSinceMark(), 0u);
  }
}

TEST_F(OverlayBoard, DisplayFormatByDepth) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  b_->OverlayThreshold = 50u << 24;
  const struct {
    DWORD Bits, Format, Flags;
    ULONG Byte;  // 0: refused
  } cases[] = {
      {15, 1, 0, 0x5D}, {16, 6, 0, 0x44}, {16, 1, 0, 0x55}, {16, 4, 0, 0x55}, {24, 2, 0, 0x4E},
      {32, 3, 0, 0x4C}, {32, 3, LUMO_OVERLAY_FLAG_RGB32_ALT, 0x4D}, {24, 2, LUMO_OVERLAY_FLAG_RGB32_ALT, 0x4E},
      {8, 6, 0, 0}, {0, 6, 0, 0}, {12, 6, 0, 0}, {17, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits, format " << c.Format << ", flags " << c.Flags);
    LumoModeParams group{};
    group.OverlayBitsPerPixel = c.Bits;
    group.OverlayPixelFormat = c.Format;
    group.OverlayFlags = c.Flags;
    group.OverlayStride = 400 * 4 + 12;
    Vexil_WriteReg(b_, VEXIL_VFE_SCALER, 0x01234500);
    b_->OverlayDisplay = 1;
    Mark();
    const ULONG done = OverlaySetDisplayFormat(b_, &group, kTarget, 400, 200);
    if (c.Byte == 0) {
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(WritesSinceMark(), 0u);
      continue;
    }
    ASSERT_EQ(done, 1u);
    EXPECT_EQ(Reg(VEXIL_VFE_SCALER), 0x01234500 | c.Byte);
    const ULONG lineBytes = (c.Bits + 1) / 2 * 2 * 400 / 8;  // whole words at these sizes
    EXPECT_EQ(Reg(VEXIL_DISP_STRIDE), (group.OverlayStride - lineBytes) << 16 | 0x100);
    EXPECT_EQ(Reg(VEXIL_DISP_CONFIG), 50u << 24 | 200 << 12 | 400);
    EXPECT_EQ(Reg(VEXIL_DISP_TOP), kTarget);
    EXPECT_EQ(Reg(VEXIL_DISP_BOTTOM), kTarget);
    EXPECT_EQ(b_->OverlayDisplay, 0u);
  }
}

TEST_F(OverlayBoard, LineBytesRoundToWholeWords) {
  Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
  // 15 bits count as 16; a line ends on a 32-bit word.
  const struct {
    DWORD Bits;
    ULONG Width;
    DWORD Stride;
    ULONG Skip;  // 0xFFFFFFFF: refused
  } cases[] = {
      {15, 1, 4, 0}, {16, 3, 8, 0}, {24, 1, 4, 0}, {24, 3, 12, 0}, {24, 5, 16, 0},
      {24, 5, 15, 0xFFFFFFFF}, {32, 1, 3, 0xFFFFFFFF}, {32, 10, 0xFFFF + 40, 0xFFFF}, {32, 10, 0x10000 + 40, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits x " << c.Width << ", stride " << c.Stride);
    LumoModeParams group{};
    group.OverlayBitsPerPixel = c.Bits;
    group.OverlayStride = c.Stride;
    const ULONG done = OverlaySetDisplayFormat(b_, &group, kTarget, c.Width, 10);
    if (c.Skip == 0xFFFFFFFF) {
      EXPECT_EQ(done, 0u);
      continue;
    }
    ASSERT_EQ(done, 1u);
    EXPECT_EQ(Reg(VEXIL_DISP_STRIDE), c.Skip << 16 | 0x100);
  }
}

// --- the display switch at field boundaries ---------------------------------------------------------

class OverlayDisplayTest : public OverlayBoard {
 protected:
  void SetUp() override {
    Start(BoardPreset::TarnPlus, LUMO_MODE_CAPTURE);
    // In the middle of a field, so that the first boundary is not the answer for every edge.
    const auto now = Fields().Now();
    Machine::Stall(Fields().FieldStartTime(now.Field + 1) - Machine::Peek() + 5 * Machine::kMillisecond);
  }
  Machine::Time LastDisplayWrite() { return Bridge().Writes().At(VEXIL_DISP_CONFIG).back().Time; }
  // Just after the field indicator rose: the start of an odd field.
  void ExpectAtOddFieldStart(Machine::Time t) {
    const auto state = Fields().At(t);
    EXPECT_LT(t - state.FieldStart, 100 * Machine::kMicrosecond);
    EXPECT_EQ(state.Field & 1, 1u) << "field " << state.Field;
  }
};

TEST_F(OverlayDisplayTest, OnSwitchesFirstThenWaitsForAFieldPair) {
  const Machine::Time start = Machine::Peek();
  EXPECT_EQ(OverlayEnable(b_, TRUE, TRUE), 1u);
  const Machine::Time end = Machine::Peek();
  EXPECT_EQ(b_->OverlayDisplay, 1u);
  EXPECT_NE(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  EXPECT_LT(LastDisplayWrite() - start, 100 * Machine::kMicrosecond);
  ExpectAtOddFieldStart(end);
  EXPECT_LT(end - start, 3 * SimBoard::FieldClock::kPeriod625);
}

TEST_F(OverlayDisplayTest, OffWaitsForAFieldPairThenSwitches) {
  OverlayEnable(b_, TRUE, FALSE);
  Machine::Stall(5 * Machine::kMillisecond);
  const Machine::Time start = Machine::Peek();
  EXPECT_EQ(OverlayEnable(b_, FALSE, TRUE), 1u);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  const Machine::Time off = LastDisplayWrite();
  EXPECT_GT(off - start, 5 * Machine::kMillisecond);
  ExpectAtOddFieldStart(off);
}

TEST_F(OverlayDisplayTest, WithoutWaitingNoTimePasses) {
  const Machine::Time start = Machine::Peek();
  OverlayEnable(b_, TRUE, FALSE);
  OverlayEnable(b_, FALSE, FALSE);
  EXPECT_LT(Machine::Peek() - start, Machine::kMillisecond);
  EXPECT_EQ(Bridge().Writes().At(VEXIL_DISP_CONFIG).size(), 2u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
}

TEST_F(OverlayDisplayTest, WithoutASignalTheSwitchStillHappensAfterTheBoundedWaits) {
  OverlayEnable(b_, TRUE, FALSE);
  Fields().SetSignal(false);
  const Machine::Time start = Machine::Peek();
  EXPECT_EQ(OverlayEnable(b_, FALSE, TRUE), 1u);
  const Machine::Time took = Machine::Peek() - start;
  EXPECT_GE(took, 200 * Machine::kMillisecond);
  EXPECT_LT(took, 202 * Machine::kMillisecond);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
}

// --- the target in the caller's overlay mapping ---------------------------------------------------

class OverlayConfigureTest : public DmaTest::DmaBoard {
 protected:
  void SetUp() override {
    DmaBoard::SetUp();
    b_->Mode = LUMO_MODE_CAPTURE;
    b_->OverlayThreshold = kThreshold;
    owner_ = NewProcess("viewer");
    Machine::ProcessScope in(owner_);
    auto mapped = MapOverlayArea(&a_);
    ASSERT_EQ(mapped.Status, STATUS_SUCCESS);
    map_ = mapped.Map;
    b_->RequestFileObject = &a_;  // as the command machine carries out a's request
  }
  // PAL half size at an offset into the caller's mapping.
  LumoModeParams BlockAt(ULONG offset) {
    LumoModeParams p = BlockFor(LUMO_MODE_CAPTURE, kPalHalf);
    p.OverlayTarget = map_.UserAddress + offset;
    return p;
  }
  ULONG Physical() const { return b_->OverlayDma.PhysicalAddress.LowPart; }
  SimBoard::Bridge& Bridge() { return board_->Board().GetBridge(); }
  ULONG Reg(ULONG offset) { return Bridge().Stored(offset); }

  DWORD owner_ = 0;
  LumoOverlayMap map_{};
};

TEST_F(OverlayConfigureTest, ATargetInTheCallersMappingIsProgrammedAtItsPhysicalAddress) {
  Machine::ProcessScope in(owner_);
  OverlayEnable(b_, TRUE, FALSE);
  // The last line ends at the end of the area.
  const ULONG last = map_.Size - 288 * 768;
  for (ULONG offset : {0u, 0x1000u, last}) {
    SCOPED_TRACE(offset);
    OverlayForget(b_);
    LumoModeParams block = BlockAt(offset);
    EXPECT_EQ(OverlayConfigure(b_, &block), OVERLAY_DONE);
    EXPECT_EQ(Reg(VEXIL_DISP_TOP), Physical() + offset);
    EXPECT_EQ(Reg(VEXIL_DISP_BOTTOM), Physical() + offset);
    EXPECT_EQ(Reg(VEXIL_VFE_HCONFIG) & kWindowBits, 89u << 10 | 856);  // SAA7110 board at 768, X 32
    // Configured with the display off; switching it on is the caller's.
    EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
    EXPECT_EQ(b_->OverlayDisplay, 0u);
  }
}

TEST_F(OverlayConfigureTest, TheDisplayGoesOffEvenForAnUnchangedRequest) {
  Machine::ProcessScope in(owner_);
  LumoModeParams block = BlockAt(0);
  ASSERT_EQ(OverlayConfigure(b_, &block), OVERLAY_DONE);
  OverlayEnable(b_, TRUE, FALSE);
  const Machine::Time start = Machine::Peek();
  const size_t before = Bridge().Writes().Size();
  EXPECT_EQ(OverlayConfigure(b_, &block), OVERLAY_DONE);
  EXPECT_LT(Machine::Peek() - start, Machine::kMillisecond);  // without waiting for a field
  EXPECT_EQ(Bridge().Writes().Size(), before + 1);             // the display bit only
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
}

TEST_F(OverlayConfigureTest, EnableWord0DoesNothing) {
  Machine::ProcessScope in(owner_);
  OverlayEnable(b_, TRUE, FALSE);
  LumoModeParams block = BlockAt(0);
  block.OverlayEnable = 0;
  block.OverlayBlockId = 0;  // not even looked at
  const size_t before = Bridge().Writes().Size();
  EXPECT_EQ(OverlayConfigure(b_, &block), OVERLAY_DONE);
  EXPECT_EQ(Bridge().Writes().Size(), before);
  EXPECT_EQ(b_->OverlayDisplay, 1u);
}

TEST_F(OverlayConfigureTest, ATargetOutsideTheCallersMappingIsRefusedWithoutTouchingTheBoard) {
  const DWORD stranger = NewProcess("stranger");
  LumoOverlayMap strangerMap{};
  {
    Machine::ProcessScope in(stranger);
    auto mapped = MapOverlayArea(&c_);
    ASSERT_EQ(mapped.Status, STATUS_SUCCESS);
    strangerMap = mapped.Map;
  }
  const ULONG lines = 288 * 768;
  const struct {
    const char* Name;
    DWORD Process;  // 1: the request comes from the other handle
    std::function<void(LumoModeParams&)> Change;
  } cases[] = {
      {"before the mapping", 0, [&](LumoModeParams& p) { p.OverlayTarget = map_.UserAddress - 4; }},
      {"the last line past its end", 0, [&](LumoModeParams& p) { p.OverlayTarget = map_.UserAddress + map_.Size - lines + 4; }},
      {"past its end", 0, [&](LumoModeParams& p) { p.OverlayTarget = map_.UserAddress + map_.Size; }},
      {"no address", 0, [](LumoModeParams& p) { p.OverlayTarget = 0; }},
      {"another handle's mapping", 0, [&](LumoModeParams& p) { p.OverlayTarget = strangerMap.UserAddress; }},
      {"the caller's mapping for another handle's request", 1, [](LumoModeParams&) {}},
      // Room for the lines as asked, before a frame-high window is halved: the caller reads
      // that many lines back.
      {"a frame of lines that does not fit", 0,
       [](LumoModeParams& p) {
         p.OverlayImageHeight = p.OverlayWindowHeight = 576;
         p.OverlayImageWidth = p.OverlayWindowWidth = 768;
         p.OverlayStride = 1536;
       }},
      {"a length beyond 32 bits", 0,
       [](LumoModeParams& p) {
         p.OverlayStride = 0x10000;
         p.OverlayWindowHeight = 0x10000;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Machine::ProcessScope in(owner_);
    b_->RequestFileObject = c.Process == 1 ? &c_ : &a_;
    OverlayEnable(b_, TRUE, FALSE);
    LumoModeParams block = BlockAt(0);
    c.Change(block);
    const size_t before = Bridge().Writes().Size();
    EXPECT_EQ(OverlayConfigure(b_, &block), OVERLAY_REFUSED);
    EXPECT_EQ(Bridge().Writes().Size(), before);
    EXPECT_EQ(b_->OverlayDisplay, 1u);
  }
  {
    Machine::ProcessScope in(stranger);
    EXPECT_EQ(UnmapOverlayArea(&c_, strangerMap.UserAddress, strangerMap.MappingHandle), STATUS_SUCCESS);
  }
  // Once unmapped, the caller's own address is refused too.
  Machine::ProcessScope in(owner_);
  b_->RequestFileObject = &a_;
  ASSERT_EQ(UnmapOverlayArea(&a_, map_.UserAddress, map_.MappingHandle), STATUS_SUCCESS);
  LumoModeParams block = BlockAt(0);
  EXPECT_EQ(OverlayConfigure(b_, &block), OVERLAY_REFUSED);
}

TEST_F(OverlayConfigureTest, ARefusedGeometryLeavesTheDisplayOff) {
  Machine::ProcessScope in(owner_);
  LumoModeParams block = BlockAt(0);
  ASSERT_EQ(OverlayConfigure(b_, &block), OVERLAY_DONE);
  OverlayEnable(b_, TRUE, FALSE);
  LumoModeParams refused = block;
  refused.OverlayBlockId = 4;
  EXPECT_EQ(OverlayConfigure(b_, &refused), OVERLAY_REFUSED);
  EXPECT_EQ(b_->OverlayDisplay, 0u);
  EXPECT_EQ(Reg(VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE, 0u);
  EXPECT_EQ(Reg(VEXIL_DISP_TOP), Physical());
}

}  // namespace
