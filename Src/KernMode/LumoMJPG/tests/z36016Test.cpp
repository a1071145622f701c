// The strip controller and codec video window (z36016) on both bridge variants.
#include <gtest/gtest.h>

#include <string>

#include "CodecBoard.h"
#include "Z36060.h"
#include "z36016.h"
#include "z36050.h"

namespace {

using CodecTest::CodecBoard;
using SimBoard::BoardPreset;

// kFirst is the variant with the strip controller and kSecond the one with the ZR36060;
// board.Second() tells them apart in the tests.
constexpr BoardPreset kFirst = BoardPreset::TarnPlus;         // VPX decoder
constexpr BoardPreset kSecond = BoardPreset::TarnPlusRimble;  // VPX decoder

// The order matters: the enumerators index the table of expected mode bytes in the window test.
enum class Use { Capture, Play, Compress, FastDecomp };

// Plain values, so a case can list a window in braces. The defaulted comparison covers all five
// fields.
struct Window {
  ULONG X, Y, Width, Height, Scaling;
  bool operator==(const Window&) const = default;
};

// GoogleTest finds this through the namespace of Window and prints readable windows when a
// comparison fails. std::dec puts the stream back to decimal for what is printed next.
std::ostream& operator<<(std::ostream& os, const Window& w) {
  return os << "x " << w.X << " y " << w.Y << " w " << w.Width << " h " << w.Height << " scaling 0x" << std::hex
            << w.Scaling << std::dec;
}

// The window as programmed: the strip controller's indirect registers, or the ZR36060's
// active area (start and end, high byte first) with its scaling register.
Window Programmed(CodecBoard& board) {
  if (!board.Second()) {
    auto& s = board.Strip();
    return {s.Pair(Z016_X_START), s.Pair(Z016_Y_START), s.Pair(Z016_WIDTH), s.Pair(Z016_HEIGHT),
            s.Indirect(Z016_SCALING)};
  }
  // Joins two neighbouring byte registers, high byte first: 0x02 and 0x80 give 0x280, which is
  // 640.
  auto be = [&](uint16_t i) { return static_cast<ULONG>(board.At(i) << 8 | board.At(i + 1)); };
  // The chip holds start and end, while the cases list start and size, so the start is subtracted.
  // A capture at x 133 (16 + 0x75) that ends at 773 comes out as width 640.
  const ULONG y = be(0x42), x = be(0x46);
  return {x, y, be(0x48) - x, be(0x44) - y, board.At(Z060_SCALING)};
}

// W and H are the image size, w and h the window on the screen, and x and y its offset. Fields 0
// means both fields lie in one buffer, 1 a single field. Result is 1 for success and 0 for a
// refused set-up, the opposite sense of the decoder calls.
struct WindowCase {
  const char* Name;
  BoardPreset Preset;
  Use Purpose;
  ULONG Standard;
  bool Mode720;
  ULONG W, H, w, h;
  LONG x, y;
  ULONG Fields;
  ULONG Result;
  Window Expected;
};

class Z016WindowTest : public ::testing::TestWithParam<WindowCase> {};

// Example PlayQuarter: the 160-wide window doubles to 320, centring in 640 gives (640 - 320) / 2 =
// 160, and the table offset 0x1F makes x 191. Example CaptureFrameHalved: with both fields in the
// buffer, height 480 and y offset 20 become 240 and 10. Example CaptureQuarterWidth: 300 doubles
// to 600 and is rounded up to 608.
TEST_P(Z016WindowTest, WindowScalingAndResult) {
  const WindowCase& c = GetParam();
  Machine::ResetForTest();
  CodecBoard board(c.Preset);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  LumoModeParams p = CodecBoard::Params();
  // Input and output get the same standard, so one column in the cases serves capture and playback
  // alike.
  p.VideoInStandard = p.VideoOutStandard = c.Standard;
  p.VideoInFlags = c.Mode720 ? LUMO_VIN_FLAG_720 : 0;
  p.VideoOutFlags = c.Mode720 ? LUMO_VOUT_FLAG_720 : 0;
  p.Width = c.W;
  p.Height = c.H;
  p.WindowWidth = c.w;
  p.WindowHeight = c.h;
  p.XOffset = static_cast<DWORD>(c.x);
  p.YOffset = static_cast<DWORD>(c.y);
  p.Fields = c.Fields;
  ULONG result = 0;
  switch (c.Purpose) {
    case Use::Capture: result = Z016_SetupCapture(b, &p); break;
    case Use::Play: result = Z016_SetupPlay(b, &p); break;
    case Use::Compress: result = Z016_SetupCompress(b, &p); break;
    case Use::FastDecomp: result = Z016_SetupFastDecomp(b, &p); break;
  }
  ASSERT_EQ(result, c.Result);
  // A refused set-up has no expected window; those cases carry an empty one that must not be
  // compared.
  if (c.Result == 0) return;
  EXPECT_EQ(Programmed(board), c.Expected);
  if (board.Second()) {
    EXPECT_EQ(board.At(Z060_VIDEO_CONTROL), c.Purpose == Use::FastDecomp ? 0x48 : 0x44);
    EXPECT_EQ(board.At(Z060_VIDEO_POLARITY), 0x23);
    EXPECT_TRUE(board.C060().FrameLineHigh());  // frame line off
    // Exactly one table load per set-up: none would leave the codec without its tables, and a
    // second would be wasted time.
    EXPECT_EQ(board.C060().TableLoads(), 1u);
  } else {
    EXPECT_EQ(board.Strip().Indirect(Z016_FIXED), 4);
    // In the order of Use: capture, play, compress, fast decompression. Play and fast
    // decompression share 0x51.
    const UCHAR modes[] = {0xD1, 0x51, 0x81, 0x51};
    EXPECT_EQ(board.Strip().Mode(), modes[static_cast<int>(c.Purpose)]);
  }
}

// Offsets by variant and standard, the centring and the halving; expected windows as programmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Z016WindowTest,
    ::testing::Values(
        // Capture, first variant.
        WindowCase{"CaptureHalfNtsc", kFirst, Use::Capture, 0, false, 320, 240, 320, 240, 8, 0, 1, 1, {16, 0, 640, 240, 0x31}},
        WindowCase{"CaptureQuarterHeight", kFirst, Use::Capture, 0, false, 320, 120, 320, 240, 0, 0, 1, 1, {0, 0, 640, 240, 0x35}},
        WindowCase{"CaptureQuarterWidth", kFirst, Use::Capture, 0, false, 150, 240, 300, 240, 0, 0, 1, 1, {0, 0, 608, 240, 0xB1}},
        WindowCase{"CaptureFrameHalved", kFirst, Use::Capture, 0, false, 640, 480, 640, 480, 0, 20, 0, 1, {0, 10, 640, 240, 0x01}},
        WindowCase{"CaptureTooTall", kFirst, Use::Capture, 1, false, 768, 576, 768, 600, 0, 0, 0, 0, {}},
        WindowCase{"CaptureTooWide", kFirst, Use::Capture, 1, false, 800, 288, 800, 288, 0, 0, 1, 0, {}},
        WindowCase{"Capture720Line", kFirst, Use::Capture, 1, true, 720, 288, 720, 288, 0, 0, 1, 1, {0, 0, 720, 288, 0x01}},
        WindowCase{"CaptureOddSizeRounded", kFirst, Use::Capture, 1, false, 700, 283, 700, 283, 0, 0, 1, 1, {0, 0, 704, 288, 0x01}},
        // Capture, second variant: the ZR36060's active area with its offsets.
        WindowCase{"CaptureHalfNtsc060", kSecond, Use::Capture, 0, false, 320, 240, 320, 240, 8, 0, 1, 1, {16 + 0x75, 0x0D, 640, 240, 0x01}},
        WindowCase{"CapturePal060", kSecond, Use::Capture, 1, false, 768, 288, 768, 288, 0, 2, 1, 1, {0x99, 2 + 0x10, 768, 288, 0x00}},
        WindowCase{"CaptureQuarter060", kSecond, Use::Capture, 0, false, 150, 100, 300, 240, 0, 0, 1, 1, {0x75, 0x0D, 608, 240, 0x07}},
        // Playback: centring, then the offsets of the table.
        WindowCase{"Play704On720", kFirst, Use::Play, 1, true, 704, 576, 704, 576, 0, 0, 0, 1, {8 + 0x15, 7, 704, 288, 0x01}},
        WindowCase{"PlayPal768", kFirst, Use::Play, 1, false, 768, 288, 768, 288, 0, 0, 1, 1, {0x08, 7, 768, 288, 0x01}},
        WindowCase{"PlayHalfNtsc", kFirst, Use::Play, 0, false, 320, 240, 320, 240, 0, 0, 1, 1, {0x1F, 4, 640, 240, 0x31}},
        WindowCase{"PlayNtsc720Centred", kFirst, Use::Play, 0, true, 640, 200, 640, 200, 0, 0, 1, 1, {40 + 0x0F, 20 + 4, 640, 200, 0x01}},
        WindowCase{"PlayQuarter", kFirst, Use::Play, 0, false, 160, 60, 160, 240, 0, 0, 1, 1, {320 / 2 + 0x1F, 4, 320, 240, 0xB5}},
        WindowCase{"Play704On720Second", kSecond, Use::Play, 1, true, 704, 288, 704, 288, 0, 0, 1, 1, {8 + 0x84, 16, 704, 288, 0x00}},
        WindowCase{"PlayNtscSecond", kSecond, Use::Play, 0, false, 640, 240, 640, 240, 0, 0, 1, 1, {0x76, 12, 640, 240, 0x00}},
        WindowCase{"PlayNtsc720Second", kSecond, Use::Play, 0, true, 720, 240, 720, 240, 0, 0, 1, 1, {0x7A, 12, 720, 240, 0x00}},
        WindowCase{"PlayQuarterSecond", kSecond, Use::Play, 0, false, 160, 60, 160, 240, 0, 0, 1, 1, {320 / 2 + 0x76, 12, 320, 240, 0x06}},
        WindowCase{"PlayPalSecond", kSecond, Use::Play, 1, false, 768, 288, 768, 288, 0, 0, 1, 1, {0x9A, 16, 768, 288, 0x00}},
        // Memory to codec and back: half the height for two fields in a buffer.
        WindowCase{"CompressBothFields", kFirst, Use::Compress, 0, false, 640, 480, 640, 480, 0, 0, 0, 1, {1, 0, 640, 240, 0x05}},
        WindowCase{"CompressOneField", kFirst, Use::Compress, 0, false, 640, 240, 640, 240, 0, 0, 1, 1, {1, 0, 640, 240, 0x05}},
        WindowCase{"CompressSecond", kSecond, Use::Compress, 0, false, 640, 480, 640, 480, 0, 0, 0, 1, {3, 3, 640, 240, 0x00}},
        WindowCase{"FastDecomp", kFirst, Use::FastDecomp, 0, false, 640, 240, 640, 240, 0, 0, 1, 1, {0, 1, 640, 240, 0x05}},
        WindowCase{"FastDecompWideSecond", kSecond, Use::FastDecomp, 0, false, 640, 480, 640, 480, 0, 0, 0, 1, {0x16, 4, 640, 240, 0x00}},
        WindowCase{"FastDecompNarrowSecond", kSecond, Use::FastDecomp, 0, false, 448, 240, 448, 240, 0, 0, 1, 1, {0x16, 3, 448, 240, 0x00}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Z016Test, GreyWindowUsesTheNarrowMcu) {
  Machine::ResetForTest();
  CodecBoard board(kFirst);
  LumoModeParams p = CodecBoard::Params();
  p.ColorSpace = LUMO_COLORSPACE_GREY;
  // Negative offsets are expected to become 0, and the size is rounded up, not down: 700 to 704
  // and 283 to 288.
  Z016_SetWindow(board.Ext(), &p, -5, -3, 700, 283, FALSE);
  EXPECT_EQ(Programmed(board), (Window{0, 0, 704, 288, 0}));
  Z016_SetWindow(board.Ext(), &p, 4, 2, 700, 283, TRUE);  // halving doubles the MCU
  EXPECT_EQ(Programmed(board), (Window{4, 2, 704, 288, 0}));
  p.ColorSpace = 0;
  // In colour with halving the width goes in steps of 32. 700 becomes 704 (22 * 32), which a step
  // of 16 would give too.
  Z016_SetWindow(board.Ext(), &p, 0, 0, 700, 283, TRUE);
  EXPECT_EQ(board.Strip().Pair(Z016_WIDTH), 704);
  // 710 tells the steps apart: a step of 16 would give 720, the step of 32 gives 736 (23 * 32).
  Z016_SetWindow(board.Ext(), &p, 0, 0, 710, 283, TRUE);
  EXPECT_EQ(board.Strip().Pair(Z016_WIDTH), 736);
}

TEST(Z016Test, ModeRegisterByUseAndFormat) {
  Machine::ResetForTest();
  CodecBoard board(kFirst);
  LumoModeParams p = CodecBoard::Params();
  struct Case {
    ULONG ColorSpace, Subsampling;
    Z016Use Purpose;
    UCHAR Mode;
  };
  // The low two bits depend on the format: colour space 0 gives 1 or 2 after the subsampling,
  // colour space 1 gives 3 with either. The high bits depend on the use: 0xD0 for capture, 0x50
  // for play and 0x80 for compress.
  for (const Case& c : {Case{0, 1, Z016Use::Capture, 0xD1}, Case{0, 2, Z016Use::Capture, 0xD2},
                        Case{1, 2, Z016Use::Capture, 0xD3}, Case{0, 1, Z016Use::Play, 0x51},
                        Case{1, 1, Z016Use::Play, 0x53}, Case{0, 2, Z016Use::Compress, 0x82},
                        Case{0, 1, Z016Use::Compress, 0x81}}) {
    p.ColorSpace = c.ColorSpace;
    p.VerticalSubsampling = c.Subsampling;
    // The same board serves all cases, so the call has to replace the whole mode byte; bits left
    // from the case before would show.
    Z016_SetMode(board.Ext(), &p, c.Purpose);
    EXPECT_EQ(board.Strip().Mode(), c.Mode);
  }
}

TEST(Z016Test, InitOnTheFirstVariantOnly) {
  Machine::ResetForTest();
  {
    // The inner block ends the life of this board before the one of the second variant is built.
    CodecBoard board(kFirst);
    EXPECT_EQ(Z016_Init(board.Ext()), 0u);
    EXPECT_EQ(board.Strip().Mode(), 0xD1);
    // Indirect registers 0 to 9 in order after the init, those at zero included.
    const UCHAR expected[] = {1, 4, 0, 0, 0, 0, 0, 0, 0xF0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(board.Strip().Indirect(i), expected[i]) << i;
    EXPECT_EQ(board.Strip().Goes(), 1u);
  }
  CodecBoard board(kSecond);
  // The log size is taken before both calls. Z016_Init still reports success (0) on this variant,
  // but neither it nor Z016_Go may touch the codec.
  const size_t before = board.C060().BusWrites().Size();
  EXPECT_EQ(Z016_Init(board.Ext()), 0u);
  Z016_Go(board.Ext());
  EXPECT_EQ(board.C060().BusWrites().Size(), before);
}

TEST(Z016Test, FastDecompressionLeavesTheIndexAtOne) {
  Machine::ResetForTest();
  CodecBoard board(kFirst);
  LumoModeParams p = CodecBoard::Params();
  EXPECT_EQ(Z016_SetupFastDecomp(board.Ext(), &p), 1u);
  // The last write of the set-up has to be the one that selects index 1, as any later indirect
  // write would move the index away.
  EXPECT_EQ(board.Strip().Index(), 1);
  const auto writes = board.Strip().Writes().Entries();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().Where, Z016_REG_INDEX);
  EXPECT_EQ(writes.back().Value, 1u);
}

TEST(Z016Test, SecondVariantReportsTheTableLoad) {
  Machine::ResetForTest();
  CodecBoard board(kSecond);
  CoderInit(board.Ext());
  LumoModeParams p = CodecBoard::Params();
  // With the load stuck, capture and playback set-up have to pass the failure on as 0 instead of
  // reporting a window that never came into effect.
  board.C060().SetLoadStuck(true);
  EXPECT_EQ(Z016_SetupCapture(board.Ext(), &p), 0u);
  EXPECT_EQ(Z016_SetupPlay(board.Ext(), &p), 0u);
  board.C060().SetLoadStuck(false);
  // Waits out the load left over from the failed set-ups, so the two calls below start with an
  // idle codec.
  EXPECT_EQ(WaitLoad060(board.Ext()), 1u);
  EXPECT_EQ(Z016_SetupCompress(board.Ext(), &p), 1u);
  EXPECT_EQ(Z016_SetupFastDecomp(board.Ext(), &p), 1u);
}

}  // namespace
