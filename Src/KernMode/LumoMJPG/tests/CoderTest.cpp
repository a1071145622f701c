// The codec modules (z36050 and Z36060) against the simulated codecs, on both bridge variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Board/JpegCoder.h"
#include "CodecBoard.h"
#include "Testing/JpegCheck.h"
#include "Z36060.h"
#include "z36050.h"

namespace {

using CodecTest::CodecBoard;
using CodecTest::MsOf;
using SimBoard::BoardPreset;

// The two presets stand for the two bridge variants: kFirst carries the ZR36050, kSecond the
// ZR36060. Tests pick the chip model, the frame header index and the expected register values by
// which preset they hold.
constexpr BoardPreset kFirst = BoardPreset::TarnPlus;
constexpr BoardPreset kSecond = BoardPreset::TarnPlusRimble;

// Copies n bytes of a segment body as text so that tags compare against string literals. The
// iterators are not checked, so from + n must not exceed the body's size.
std::string Text(const std::vector<uint8_t>& body, size_t from, size_t n) {
  return std::string(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// ---------------------------------------------------------------------------------------------
// Quality and code volume
// ---------------------------------------------------------------------------------------------

struct ScaleCase {
  // Becomes the whole BoardFlags word of an otherwise zeroed extension; no mapped board takes part
  // in this calculation.
  ULONG BoardType;
  ULONG Quality;
  ULONG Sf;
};

TEST(CoderScaleFactorTest, CurvesAndTheirLimits) {
  BoardExtension ext{};
  // A higher quality gives a smaller factor: type 4 falls from 745 at quality 0 to 1 at 10000,
  // type 1 from 756 to 51. Type 1 therefore still has room to fall beyond 10000, and the result
  // must stop at 1 rather than pass through zero and wrap. Neighbours such as 6361 and 6362 share
  // a factor because the result is a whole number.
  for (const ScaleCase& c : {ScaleCase{4, 10000, 1}, ScaleCase{4, 0, 745}, ScaleCase{1, 10000, 51}, ScaleCase{1, 0, 756},
                             ScaleCase{4, 7500, 148}, ScaleCase{4, 6362, 215}, ScaleCase{4, 6361, 215},
                             ScaleCase{4, 6350, 216}, ScaleCase{1, 6500, 256}, ScaleCase{1, 6499, 256},
                             ScaleCase{6, 5000, 328},
                             // Above the curves' range (the codec mode passes up to 100000).
                             ScaleCase{4, 10017, 1}, ScaleCase{4, 20000, 1}, ScaleCase{1, 100000, 1},
                             ScaleCase{4, 0xFFFFFFFF, 1}}) {
    ext.BoardFlags = c.BoardType;
    EXPECT_EQ(CoderCalcScaleFactor(&ext, c.Quality), c.Sf) << "type " << c.BoardType << " quality " << c.Quality;
  }
}

struct VolumeCase {
  // 0 asks for the default volume. Otherwise it is the limit for the whole frame, which is halved
  // when Fields is 0 or 3.
  ULONG MaxFrameBytes;
  ULONG Fields;
  ULONG Header;
  // 0 stands for an unknown buffer size, in which case the limit is taken as 0x60000 bytes.
  ULONG BufferSize;
  ULONG Bytes;  // the budget in bytes
};

TEST(CoderCodeVolumeTest, DefaultsFieldsAndBadMaxima) {
  // The limit is split by fields before it is compared with the header. 100000 with Fields 3 gives
  // 50000 - 195, while 300 with Fields 0 gives 150, which is below the 195-byte header and so
  // falls back to 63500 - 195. The buffer limit is split the same way: 0x60000 with Fields 0
  // allows 0x30000.
  for (const VolumeCase& c : {
           VolumeCase{0, 0, 195, 0, 63500 - 195}, VolumeCase{0, 3, 120, 0, 63500 - 120},
           VolumeCase{0, 1, 195, 0, 127000 - 195}, VolumeCase{0, 2, 195, 0x60000, 127000 - 195},
           VolumeCase{100000, 1, 195, 0x60000, 100000 - 195}, VolumeCase{100000, 3, 195, 0x60000, 50000 - 195},
           // At or below the header: the default volume, never a wrapped-around budget.
           VolumeCase{195, 1, 195, 0x60000, 127000 - 195}, VolumeCase{150, 1, 195, 0x60000, 127000 - 195},
           VolumeCase{300, 0, 195, 0x60000, 63500 - 195}, VolumeCase{1, 3, 195, 0, 63500 - 195},
           // Beyond the buffer: the buffer's size (and no overflow in bits).
           VolumeCase{0x50000, 1, 195, 0x30000, 0x30000 - 195}, VolumeCase{0xFFFFFFFF, 1, 195, 0, 0x60000 - 195},
           VolumeCase{0xFFFFFFFF, 0, 195, 0x60000, 0x30000 - 195}}) {
    BoardExtension ext{};
    ext.VideoBufferSize = c.BufferSize;
    LumoModeParams p{};
    p.MaxFrameBytes = c.MaxFrameBytes;
    p.Fields = c.Fields;
    // The routine returns bits, so the limits must be applied before multiplying by 8: 0xFFFFFFFF
    // bytes would not fit a 32-bit count of bits, while 0x60000 bytes are 3145728 bits.
    EXPECT_EQ(CoderCalcCodeVolume(&ext, &p, c.Header), c.Bytes * 8) << c.MaxFrameBytes << " fields " << c.Fields;
  }
}

// ---------------------------------------------------------------------------------------------
// Capture and compression set-up
// ---------------------------------------------------------------------------------------------

class CoderVariantTest : public ::testing::TestWithParam<BoardPreset> {
 protected:
  // Every parameterized test starts with an initialized codec on a freshly reset machine. The
  // reset comes before the board is built, so the board never sees a state left by an earlier
  // test.
  void SetUp() override {
    Machine::ResetForTest();
    board_ = std::make_unique<CodecBoard>(GetParam());
    b_ = board_->Ext();
    // CoderInit reports success as 0, whereas CoderCfg reports a configured codec as 1.
    ASSERT_EQ(CoderInit(b_), 0u);
  }
  bool Second() const { return GetParam() == kSecond; }
  // Only the frame header sits at a different index on the two chips; the tests read the other
  // segments at the same index on both.
  uint16_t SofIndex() const { return Second() ? CODER_SOF_INDEX060 : CODER_SOF_INDEX050; }
  // Takes a fresh snapshot of the codec memory on each call, so it shows the state after the
  // latest set-up. A missing segment is recorded as a failure and an empty one is returned.
  LumoTest::JpegSegment Segment(uint16_t index) {
    const auto memory = board_->Memory();
    auto s = LumoTest::SegmentAt(memory.data(), memory.size(), index);
    EXPECT_TRUE(s) << "no segment at " << index;
    return s.value_or(LumoTest::JpegSegment{});
  }
  // Passes the mode both through the extension and as the argument. Other tests set only the
  // extension's Mode, pass 0 here and still expect 1, so the extension's Mode must always be set
  // first.
  ULONG Configure(const LumoModeParams& p, ULONG mode) {
    b_->Mode = mode;
    return CoderCfg(b_, &p, mode);
  }

  // Owns the mapped board that b_ points into, so b_ must not be used once this is replaced or
  // destroyed.
  std::unique_ptr<CodecBoard> board_;
  BoardExtension* b_ = nullptr;
};

TEST_P(CoderVariantTest, InitWakesTheCodecAndReadsItsVersion) {
  if (Second()) {
    // The CodecBoard constructor has already released reset and sleep, so these checks show that
    // CoderInit leaves the chip running, not that it was the first to wake it.
    EXPECT_FALSE(board_->C060().InReset());
    EXPECT_FALSE(board_->C060().Asleep());
    EXPECT_EQ(b_->CoderId, SimBoard::Zr36060::kDeviceIdValue);
    EXPECT_EQ(b_->CoderRevision, SimBoard::Zr36060::kRevisionValue);
    EXPECT_EQ(board_->At(0x30), 0x48);  // defaults are in
    EXPECT_EQ(board_->At(0x51), 0x08);
    CoderDeinit(b_);
    EXPECT_TRUE(board_->C060().Asleep());
  } else {
    EXPECT_FALSE(board_->C050().InReset());
    EXPECT_TRUE(board_->C050().ClockOn());
    CoderDeinit(b_);
    // The shutdown differs by chip: the ZR36060 goes to sleep, the ZR36050 stays awake.
    EXPECT_FALSE(board_->C050().Asleep());
  }
}

TEST_P(CoderVariantTest, CaptureLoadsTheHeaderTheCaptureSideChecks) {
  const LumoModeParams p = CodecBoard::Params();
  ASSERT_EQ(Configure(p, LUMO_MODE_CAPTURE), 1u);

  const auto sof = Segment(SofIndex());
  EXPECT_EQ(sof.Marker, 0xC0);
  // Precision 8, then height and width high byte first: 0, 240 is 240 lines and 2, 128 is 2 * 256
  // + 128 = 640 samples. Three components of three bytes follow, where 0x21 gives luma twice the
  // horizontal sampling of the 0x11 chroma.
  EXPECT_EQ(sof.Body, (std::vector<uint8_t>{8, 0, 240, 2, 128, 3, 0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1}));
  const auto sos = Segment(CODER_SOS_INDEX);
  EXPECT_EQ(sos.Body, (std::vector<uint8_t>{3, 0, 0x00, 1, 0x11, 2, 0x11, 0x00, 0x3F, 0x00}));
  const auto dri = Segment(CODER_DRI_INDEX);
  EXPECT_EQ(dri.Marker, 0xDD);
  // One restart interval is one row of coding units: in 4:2:2 a unit is 16 samples wide, so 640 /
  // 16 = 40.
  EXPECT_EQ(dri.Body, (std::vector<uint8_t>{0, 40}));
  const auto dqt = Segment(CODER_DQT_INDEX);
  // Both quantization tables share one segment, each as an identifier byte and 64 values: 2 * 65 =
  // 130. The second identifier is therefore at offset 65 and its values start at 66.
  ASSERT_EQ(dqt.Body.size(), 130u);
  EXPECT_EQ(dqt.Body[0], 0);
  EXPECT_TRUE(std::equal(LumoTest::kAnnexKLuma.begin(), LumoTest::kAnnexKLuma.end(), dqt.Body.begin() + 1));
  EXPECT_EQ(dqt.Body[65], 1);
  EXPECT_TRUE(std::equal(LumoTest::kAnnexKChroma.begin(), LumoTest::kAnnexKChroma.end(), dqt.Body.begin() + 66));
  const auto dht = Segment(CODER_DHT_INDEX);
  EXPECT_EQ(dht.Marker, 0xC4);
  EXPECT_TRUE(std::equal(LumoTest::kAnnexKHuffman.begin(), LumoTest::kAnnexKHuffman.end(), dht.Body.begin()));
  const auto app = Segment(CODER_APP_INDEX);
  EXPECT_EQ(app.Marker, 0xE0);
  EXPECT_EQ(Text(app.Body, 0, 4), "AVI1");
  EXPECT_EQ(app.Body[4], 0);
  const auto com = Segment(CODER_COM_INDEX);
  EXPECT_EQ(com.Marker, 0xFE);
  EXPECT_EQ(com.Body, (std::vector<uint8_t>{'T', 'a', 'r', 'n', 1, 0, 0, 1}));

  EXPECT_EQ(CoderHeaderSize(b_), 195u);
  // Params() sets no maximum and one field, so the default of 127000 bytes applies: 126805 * 8 =
  // 1014440 bits. Taking off 1/128 (7925) leaves 1006515, and taking off 5/64 of that (78633)
  // leaves 927882 for the data volume. Each division truncates, so the order of the steps matters.
  const ULONG budget = (127000 - 195) * 8;
  const ULONG trimmed = budget - budget / 128;
  EXPECT_EQ(board_->Be32At(CODER_TCV_NET), budget);
  EXPECT_EQ(board_->Be32At(CODER_TCV_DATA), trimmed - trimmed * 5 / 64);
  // Quality 7500 gives 148 on board type 4, which fits the low byte and leaves the high byte 0.
  EXPECT_EQ(board_->At(CODER_SF_HI), 0);
  EXPECT_EQ(board_->At(CODER_SF_LO), 148);
  for (uint16_t i = CODER_AF; i < CODER_AF + 3; ++i) EXPECT_EQ(board_->At(i), 0xFF);
  for (uint16_t i = CODER_ACCOUNTS; i <= CODER_ACCOUNTS_END; ++i) EXPECT_EQ(board_->At(i), 0) << i;
  EXPECT_EQ(board_->At(CODER_MODE), CODER_MODE_COMPRESS);
  EXPECT_EQ(board_->At(CODER_MARKERS_EN), CODER_MARKERS_FIELD);
  EXPECT_EQ(board_->At(CODER_MBCV), 0xFF);  // board type 4
  EXPECT_EQ(board_->At(CODER_HARDWARE), Second() ? 0x01 : 0x40);
  if (Second()) {
    EXPECT_EQ(board_->C060().TableLoads(), 1u);
  } else {
    EXPECT_EQ(board_->At(CODER_INT_REQ1), 3);
    // The test itself never starts the codec, so this single start comes from within the set-up.
    EXPECT_EQ(board_->C050().Starts(), 1u);  // the table take-in
  }
}

TEST_P(CoderVariantTest, CapturedFieldIsRealJpeg) {
  const LumoModeParams p = CodecBoard::Params();
  ASSERT_EQ(Configure(p, LUMO_MODE_CAPTURE), 1u);
  const SimBoard::CodecPicture picture{640, 240, 3, LumoTest::TestPicture(640, 240, 3)};
  SimBoard::CodeReport report;
  const auto field = board_->Compress(picture, &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  uint32_t length = static_cast<uint32_t>(field.size());
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(field.data(), length));
  // The default volume includes the header: 126805 bytes of budget plus 195 bytes of header make
  // 127000.
  EXPECT_LE(field.size(), 127000u);
  const auto back = SimBoard::JpegCoder::Decode(field.data(), field.size());
  ASSERT_TRUE(back);
  EXPECT_GT(LumoTest::Psnr(back->Samples, picture.Samples), 30.0);
}

// A frame header of another precision is one the codec cannot code: the coding set-up fails
// rather than starting a capture that never delivers a field.
TEST_P(CoderVariantTest, APrecisionOtherThan8BitsFailsTheSetUp) {
  for (ULONG mode : {LUMO_MODE_CAPTURE, LUMO_MODE_COMPRESS}) {
    // The last value does not fit the one-byte precision of a frame header, so it must be judged
    // before it is cut down to a byte.
    for (DWORD bits : {0u, 12u, 0x4EC1E4DFu}) {
      LumoModeParams p = CodecBoard::Params();
      p.BitsPerSample = bits;
      EXPECT_EQ(Configure(p, mode), 0u) << mode << " " << bits;
    }
  }
}

TEST_P(CoderVariantTest, MarkerSegmentsGoInInOrder) {
  const LumoModeParams p = CodecBoard::Params();
  // CoderInit may already have written to the codec, so the search below starts at this mark.
  const size_t mark = board_->CodecWrites().Size();
  Configure(p, LUMO_MODE_CAPTURE);
  const auto writes = board_->CodecWrites().Entries();
  // Returns the position of the first write to an index, or the size of the log when there was
  // none. A segment that was never written thus sorts behind all that were.
  auto firstWrite = [&](uint32_t index) {
    for (size_t i = mark; i < writes.size(); ++i)
      if (writes[i].Where == index) return i;
    return writes.size();
  };
  const size_t order[] = {firstWrite(SofIndex()), firstWrite(CODER_SOS_INDEX), firstWrite(CODER_DRI_INDEX),
                          firstWrite(CODER_DQT_INDEX), firstWrite(CODER_DHT_INDEX), firstWrite(CODER_APP_INDEX),
                          firstWrite(CODER_COM_INDEX), firstWrite(CODER_TCV_NET)};
  EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));
  // is_sorted accepts equal positions, so a run of missing segments at the end would pass it.
  // Requiring the last entry to be a real write, together with the sorting, proves that the
  // earlier ones were written too.
  EXPECT_LT(order[7], writes.size());
}

TEST_P(CoderVariantTest, ScaleFactorFollowsQuality) {
  // Replaces only the type bits and keeps the board's other flags.
  b_->BoardFlags = (b_->BoardFlags & ~LUMO_BOARD_TYPE_MASK) | 1;
  CoderSetQuality(b_, 0);
  // The factor is split over two registers: 756 is 2 * 256 + 244, so unlike 148 it needs the high
  // byte.
  EXPECT_EQ(board_->At(CODER_SF_HI) << 8 | board_->At(CODER_SF_LO), 756);
  CoderSetQuality(b_, 50000);
  EXPECT_EQ(board_->At(CODER_SF_HI) << 8 | board_->At(CODER_SF_LO), 1);
}

struct HeaderCase {
  const char* Name;
  ULONG ColorSpace, Subsampling, Fields, Width, Height;
  // The expected frame header body, with the window size already rounded up to whole coding units.
  std::vector<uint8_t> Sof;
  ULONG Header;
  // The first four bytes of the comment segment: "Tarn" in the cases with Fields 0 and 1, "Lumo"
  // in those with 2 and 3.
  std::string Tag;
  // The byte after "AVI1" in the application segment: 1 in the cases with Fields 0 and 3, 0 in
  // those with 1 and 2.
  uint8_t Polarity;
  ULONG Restart;
};

class CoderHeaderTest : public ::testing::TestWithParam<std::tuple<BoardPreset, HeaderCase>> {};

TEST_P(CoderHeaderTest, SegmentsByFormatAndFields) {
  Machine::ResetForTest();
  const auto& [preset, c] = GetParam();
  CodecBoard board(preset);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  LumoModeParams p = CodecBoard::Params();
  p.ColorSpace = c.ColorSpace;
  p.VerticalSubsampling = c.Subsampling;
  p.Fields = c.Fields;
  // Width and Height stay at the 640 and 240 of Params(), so the expected headers prove that the
  // coded size comes from the window.
  p.WindowWidth = c.Width;
  p.WindowHeight = c.Height;
  b->Mode = LUMO_MODE_COMPRESS;
  ASSERT_EQ(CoderCfg(b, &p, 0), 1u);
  const auto m = board.Memory();
  const auto sof = LumoTest::SegmentAt(m.data(), m.size(), board.Second() ? CODER_SOF_INDEX060 : CODER_SOF_INDEX050);
  ASSERT_TRUE(sof);
  EXPECT_EQ(sof->Body, c.Sof);
  EXPECT_EQ(CoderHeaderSize(b), c.Header);
  const auto app = LumoTest::SegmentAt(m.data(), m.size(), CODER_APP_INDEX);
  const auto com = LumoTest::SegmentAt(m.data(), m.size(), CODER_COM_INDEX);
  const auto dri = LumoTest::SegmentAt(m.data(), m.size(), CODER_DRI_INDEX);
  ASSERT_TRUE(app && com && dri);
  EXPECT_EQ(app->Body[4], c.Polarity);
  EXPECT_EQ(Text(com->Body, 0, 4), c.Tag);
  EXPECT_EQ(dri->Body[0] << 8 | dri->Body[1], static_cast<int>(c.Restart));
  // Fields 0 and 3 put two fields in a frame, so each gets half of the 127000-byte default.
  const ULONG fallback = (c.Fields == 0 || c.Fields == 3) ? 63500 : 127000;
  EXPECT_EQ(board.Be32At(CODER_TCV_NET), (fallback - c.Header) * 8);
  // The header decodes with a picture of its size.
  const SimBoard::CodecPicture picture{static_cast<int>(c.Width), static_cast<int>(c.Height),
                                       c.ColorSpace == 1 ? 1 : 3,
                                       LumoTest::TestPicture(c.Width, c.Height, c.ColorSpace == 1 ? 1 : 3)};
  const auto field = board.Compress(picture);
  const auto back = SimBoard::JpegCoder::Decode(field.data(), field.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Components, c.ColorSpace == 1 ? 1 : 3);
}

// Sizes round up to the coding unit. Grey uses 8 x 8 units, so 300 x 100 becomes 304 x 104 with
// 304 / 8 = 38 units per restart. 4:2:2 uses 16 x 8 units, so 100 x 50 becomes 112 x 56 with 112 /
// 16 = 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoderHeaderTest,
    ::testing::Combine(
        ::testing::Values(kFirst, kSecond),
        ::testing::Values(
            HeaderCase{"Grey", 1, 1, 1, 300, 100, {8, 0, 104, 1, 48, 1, 0, 0x11, 0}, 120, "Tarn", 0, 38},
            HeaderCase{"Frame422", 0, 1, 0, 640, 480, {8, 1, 224, 2, 128, 3, 0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1}, 195,
                       "Tarn", 1, 40},
            HeaderCase{"Sub420", 0, 2, 2, 352, 288, {8, 1, 32, 1, 96, 3, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1}, 195,
                       "Lumo", 0, 22},
            HeaderCase{"BothFieldsLumo", 0, 1, 3, 100, 50, {8, 0, 56, 0, 112, 3, 0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1},
                       195, "Lumo", 1, 7})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).Name) + (std::get<0>(info.param) == kSecond ? "Second" : "First");
    });

// ---------------------------------------------------------------------------------------------
// Playback and decompression
// ---------------------------------------------------------------------------------------------

TEST_P(CoderVariantTest, PlayLoadsOnlyTheHuffmanTables) {
  const LumoModeParams p = CodecBoard::Params();
  ASSERT_EQ(Configure(p, LUMO_MODE_PLAY), 1u);
  const auto dht = Segment(CODER_DHT_INDEX);
  EXPECT_EQ(dht.Body.size(), 416u);
  EXPECT_EQ(board_->At(SofIndex()), 0);  // no frame header
  EXPECT_EQ(board_->At(CODER_MODE), 0);
  EXPECT_EQ(board_->At(CODER_MARKERS_EN), 0);
  EXPECT_EQ(board_->At(CODER_INT_REQ0), 0);
  if (Second()) {
    EXPECT_EQ(board_->At(CODER_HARDWARE), 1);
    EXPECT_EQ(board_->C060().TableLoads(), 0u);  // the window set-up loads them
  } else {
    EXPECT_EQ(board_->At(CODER_HARDWARE), 0x40);
    EXPECT_EQ(board_->C050().Starts(), 1u);
    // The mode register ends at 0, so the table load shows only in the log: the write before the
    // last must have selected the load mode for expansion.
    const auto modes = board_->CodecWrites().At(CODER_MODE);
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes[modes.size() - 2].Value, CODER_MODE_LOAD_EXPAND);
  }
  // A field without tables of its own decodes with the loaded ones.
  const auto field = [&] {
    // The field is coded on a second board of the same variant, so the playback set-up under test
    // keeps its registers and tables.
    LumoModeParams cp = CodecBoard::Params();
    CodecBoard other(GetParam());
    CoderInit(other.Ext());
    other.Ext()->Mode = LUMO_MODE_CAPTURE;
    CoderCfg(other.Ext(), &cp, 0);
    return other.Compress({640, 240, 3, LumoTest::TestPicture(640, 240, 3)});
  }();
  ASSERT_FALSE(field.empty());
  const auto back = Second() ? board_->C060().DecompressField(field.data(), field.size())
                             : board_->C050().DecompressField(field.data(), field.size());
  EXPECT_TRUE(back);
}

TEST_P(CoderVariantTest, ModesWithoutCodecWorkOnlyReset) {
  const LumoModeParams p = CodecBoard::Params();
  for (ULONG mode : {LUMO_MODE_CAPTURE_FRAME, LUMO_MODE_RENDER, LUMO_MODE_NONE}) {
    const size_t before = board_->CodecWrites().Size();
    // 0 here means that the mode needs no codec; it is the same value a failed set-up returns.
    EXPECT_EQ(Configure(p, mode), 0u) << mode;
    if (Second()) {
      // The reset pulse and the default registers, nothing else.
      EXPECT_EQ(board_->CodecWrites().Size() - before, 17u) << mode;
    } else {
      EXPECT_EQ(board_->CodecWrites().Size(), before) << mode;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Waits and status
// ---------------------------------------------------------------------------------------------

TEST(Coder050WaitTest, ReadyWaitEndsWithinItsBound) {
  Machine::ResetForTest();
  CodecBoard board(kFirst);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  // On the ZR36050 0 means ready and 1 means timed out. On the ZR36060 the same call returns 1 for
  // ready, so callers cannot read the result without knowing the variant.
  EXPECT_EQ(CoderWaitReady(b), 0u);
  // The chip must be set to stick before it is started, so that the start leaves it busy for good.
  board.C050().SetStuck(SimBoard::Zr36050::Stuck::Busy);
  CoderStart(b);
  ULONG result = 0;
  const double ms = MsOf([&] { result = CoderWaitReady(b); });
  EXPECT_EQ(result, 1u);
  EXPECT_GE(ms, 49.0);  // the millisecond clock truncates
  EXPECT_LT(ms, 60.0);
  // The set-up does not judge its own waits: it goes on and reports configured.
  LumoModeParams p = CodecBoard::Params();
  b->Mode = LUMO_MODE_CAPTURE;
  EXPECT_EQ(CoderCfg(b, &p, 0), 1u);
  board.C050().SetStuck(SimBoard::Zr36050::Stuck::Ready);
  const double cfgMs = MsOf([&] { EXPECT_EQ(CoderCfg(b, &p, 0), 1u); });
  EXPECT_GE(cfgMs, 49.0);
  EXPECT_LT(cfgMs, 100.0);
  // This register holds its final value, so the set-up ran on to its later steps although a wait
  // had timed out.
  EXPECT_EQ(board.At(CODER_MARKERS_EN), CODER_MARKERS_FIELD);
}

TEST(Coder060WaitTest, IdleAndLoadTimeOuts) {
  Machine::ResetForTest();
  CodecBoard board(kSecond);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  EXPECT_EQ(IsCoderIdle(b), 1u);
  EXPECT_EQ(CoderWaitReady(b), 1u);
  EXPECT_EQ(StartLoadTables060(b), 1u);
  EXPECT_EQ(board.C060().TableLoads(), 1u);

  board.C060().SetLoadStuck(true);
  // Starts at the opposite of the expected result, so the 0 below can only come from the call.
  ULONG result = 1;
  double ms = MsOf([&] { result = StartLoadTables060(b); });
  EXPECT_EQ(result, 0u);
  EXPECT_GE(ms, 99.0);
  EXPECT_LT(ms, 110.0);
  board.C060().SetLoadStuck(false);
  EXPECT_EQ(WaitLoad060(b), 1u);

  board.C060().SetIdleStuck(true);
  // Taken after the stuck load above, so the comparison below covers only the attempt made while
  // the codec is not idle.
  const uint32_t loads = board.C060().TableLoads();
  ms = MsOf([&] { result = StartLoadTables060(b); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(board.C060().TableLoads(), loads);  // a busy codec gets no new header
  EXPECT_GE(ms, 49.0);  // the millisecond clock truncates
  EXPECT_LT(ms, 60.0);
  ms = MsOf([&] { result = IsCoderIdle(b); });
  EXPECT_EQ(result, 0u);
  EXPECT_GE(ms, 49.0);  // the millisecond clock truncates
  EXPECT_LT(ms, 60.0);
  // Start-up gives up on idle after its bound and still reports success.
  ms = MsOf([&] { result = CoderInit(b); });
  EXPECT_EQ(result, 0u);
  EXPECT_GE(ms, 149.0);
  EXPECT_LT(ms, 170.0);
  // So does the set-up: the load result is the window set-up's to report.
  LumoModeParams p = CodecBoard::Params();
  b->Mode = LUMO_MODE_CAPTURE;
  // The codec is still held busy from above, so the table load inside the set-up cannot succeed,
  // and yet the result is 1.
  EXPECT_EQ(CoderCfg(b, &p, 0), 1u);
}

struct StatusCase {
  ULONG Mode;
  uint8_t Bits;  // set in the model; the idle bit comes on top
  ULONG Good;
};

TEST(Coder060StatusTest, JudgedByMode) {
  Machine::ResetForTest();
  CodecBoard board(kSecond);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  // In the capture modes the report is bad when bits 0x01 and 0x08 are both set: 0x09 gives 0,
  // either one alone gives 1. In compress and decompress it is bad when 0x04 is set without 0x01:
  // 0x04 gives 0, 0x05 gives 1. The remaining modes report good for the same bits.
  for (const StatusCase& c : {StatusCase{LUMO_MODE_CAPTURE, 0x09, 0}, StatusCase{LUMO_MODE_CAPTURE, 0x01, 1},
                              StatusCase{LUMO_MODE_CAPTURE, 0x08, 1}, StatusCase{LUMO_MODE_CAPTURE_FRAME, 0x0D, 0},
                              StatusCase{LUMO_MODE_COMPRESS, 0x04, 0}, StatusCase{LUMO_MODE_COMPRESS, 0x0C, 0},
                              StatusCase{LUMO_MODE_COMPRESS, 0x05, 1}, StatusCase{LUMO_MODE_DECOMPRESS, 0x04, 0},
                              StatusCase{LUMO_MODE_DECOMPRESS, 0x09, 1}, StatusCase{LUMO_MODE_PLAY, 0x0D, 1},
                              StatusCase{1, 0x09, 1}, StatusCase{LUMO_MODE_RENDER, 0x09, 1},
                              StatusCase{LUMO_MODE_NONE, 0x04, 1}}) {
    b->Mode = c.Mode;
    board.C060().SetStatusBits(c.Bits);
    ULONG status = 0xFFFF;
    EXPECT_EQ(Vexil_CoderReport(b, &status), c.Good) << "mode " << c.Mode << " bits " << int(c.Bits);
    // The caller gets the raw status, idle bit included, whichever way it was judged.
    EXPECT_EQ(status, static_cast<ULONG>(c.Bits | SimBoard::Zr36060::kIdleBit));
  }
}

TEST(Coder050StatusTest, StatusRegisterWithoutBit5) {
  Machine::ResetForTest();
  CodecBoard board(kFirst);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  // 0x23 is bits 5, 1 and 0. The report must drop bit 5, leaving 0x03; the expected 0x07 also
  // holds bit 2, which is not set here.
  board.C050().SetStatusBits(0x23);
  ULONG status = 0;
  EXPECT_EQ(Vexil_CoderReport(b, &status), 1u);
  EXPECT_EQ(status, 0x07u);
}

TEST_P(CoderVariantTest, StartStrobe) {
  CoderStart(b_);
  if (Second()) {
    // The count of exactly one also shows that CoderInit, run in SetUp, issues no start of its
    // own.
    EXPECT_EQ(board_->C060().Starts(), 1u);
  } else {
    EXPECT_EQ(board_->C050().Starts(), 1u);
    EXPECT_EQ(board_->At(CODER_GO), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, CoderVariantTest, ::testing::Values(kFirst, kSecond),
                         [](const auto& info) { return info.param == kSecond ? "Second" : "First"; });

TEST(Coder060AccessTest, DhtWriterSetsTheAddressHighRegisterPerByte) {
  Machine::ResetForTest();
  CodecBoard board(kSecond);
  BoardExtension* b = board.Ext();
  CoderInit(b);
  LumoModeParams p = CodecBoard::Params();
  b->Mode = LUMO_MODE_PLAY;
  // This log records the single accesses on the bus, where 1 is the address-high register and 3
  // the data register, while CodecWrites() records the codec memory index that was written.
  const size_t mark = board.C060().BusWrites().Size();
  CoderCfg(b, &p, 0);
  const auto writes = board.C060().BusWrites().Entries();
  // Address-high writes that come right after a data write: the page set before each table byte.
  size_t pageBeforeByte = 0;
  // Starts one past the mark so that the entry before it also belongs to the set-up.
  for (size_t i = mark + 1; i < writes.size(); ++i)
    if (writes[i].Where == 1 && writes[i - 1].Where == 3) ++pageBeforeByte;
  // The Huffman tables have 416 bytes, so a writer that set the page just once per segment would
  // fall far short of this count.
  EXPECT_GE(pageBeforeByte, 416u);
  EXPECT_EQ(board.C060().Index() >> 8, 0);  // left at page 0
}

}  // namespace
