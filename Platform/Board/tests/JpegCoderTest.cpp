/*
 * Tests the JPEG coder by building the codec's table memory, compressing a generated picture with
 * it and examining the resulting field. BuildImage turns an ImageLayout into that memory, Compress
 * reads headers, tables and code budget from it, and the field is then walked marker by marker or
 * decoded back to samples. Since JPEG is lossy, pictures are compared by signal-to-noise ratio,
 * except where two decodings of the same field must agree exactly. Reports carry the number of
 * passes, the final scale factor, truncation and the reason for a failure.
 */
#include "Board/JpegCoder.h"

#include <gtest/gtest.h>

#include <string>

#include "CodecImage.h"
#include "Testing/JpegCheck.h"

namespace {

using namespace SimBoard;
using namespace SimBoardTest;

constexpr int kDefaultQuality = 7500;

// The table memory lives just for this call; the SOF index tells the coder which frame header in
// it to use.
std::vector<uint8_t> Code(const ImageLayout& wanted, const CodecPicture& picture, CodeReport* report = nullptr) {
  const auto memory = BuildImage(wanted);
  return JpegCoder::Compress(memory.data(), wanted.SofIndex, picture, report);
}

std::vector<uint8_t> Markers(const LumoTest::JpegLayout& layout) {
  std::vector<uint8_t> markers;
  for (const auto& s : layout.Segments) markers.push_back(s.Marker);
  return markers;
}

TEST(JpegCoderTest, FieldHasTheCaptureLayoutAndDecodesToThePicture) {
  ImageLayout wanted;
  wanted.Scale = ScaleOf(kDefaultQuality);
  // The budget is in bits, whereas the report gives bytes, hence the factor of 8 here and in the
  // comparisons.
  wanted.BudgetBits = (63500 - 195) * 8;
  const CodecPicture picture = Picture(640, 240);
  CodeReport report;
  std::vector<uint8_t> field = Code(wanted, picture, &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  EXPECT_EQ(report.ScaleFactor, wanted.Scale);  // fits at the first pass
  EXPECT_LE(report.ScanBytes * 8, wanted.BudgetBits);

  const auto layout = LumoTest::WalkJpeg(field);
  ASSERT_EQ(layout.Error, "");
  // SOI, APP0, COM, DQT, SOF0 and SOS. There is no DHT (0xC4), so a decoder has to get the Huffman
  // tables from elsewhere.
  EXPECT_EQ(Markers(layout), (std::vector<uint8_t>{0xD8, 0xE0, 0xFE, 0xDB, 0xC0, 0xDA}));
  EXPECT_EQ(layout.EoiOffset, field.size() - 2);
  const auto& app = layout.Segments[1].Body;
  EXPECT_EQ(std::string(app.begin(), app.begin() + 4), "AVI1");
  EXPECT_EQ(app[4], 0);  // one field per buffer
  const auto& com = layout.Segments[2].Body;
  EXPECT_EQ(std::string(com.begin(), com.begin() + 4), "Tarn");
  // The stream's tables are the loaded ones scaled by the factor.
  const auto& dqt = layout.Segments[3].Body;
  // Two tables of 65 bytes, each an identifier followed by 64 values, so the second begins at
  // index 65.
  ASSERT_EQ(dqt.size(), 130u);
  EXPECT_EQ(dqt[0], 0);
  // The factor is a fixed-point number in which 256 stands for 1.0, and adding 128 rounds to
  // nearest. At a factor of 128, an entry of 17 becomes (2176 + 128) / 256 = 9.
  EXPECT_EQ(dqt[1], (16 * wanted.Scale + 128) / 256);
  EXPECT_EQ(dqt[65], 1);
  EXPECT_EQ(dqt[66], (17 * wanted.Scale + 128) / 256);

  uint32_t length = static_cast<uint32_t>(field.size());
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(field.data(), length));
  field.insert(field.end(), {0xFF, 0xFF, 0xFF});  // padding the code DMA may leave
  length = static_cast<uint32_t>(field.size());
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(field.data(), length));

  DecodeReport decoded;
  const auto back = JpegCoder::Decode(field.data(), field.size(), &decoded);
  ASSERT_TRUE(back) << decoded.Failure;
  EXPECT_EQ(decoded.Warnings, 0);
  ASSERT_EQ(back->Width, 640);
  ASSERT_EQ(back->Height, 240);
  ASSERT_EQ(back->Components, 3);
  EXPECT_GT(LumoTest::Psnr(back->Samples, picture.Samples), 30.0);
}

TEST(JpegCoderTest, SizeFallsAsQualityFalls) {
  const CodecPicture picture = Picture(320, 240);
  // Starts at the largest value so that the first size passes; after that each quality step must
  // give a strictly smaller field.
  size_t previous = SIZE_MAX;
  for (int quality : {10000, 9000, 7500, 5000, 2500, 0}) {
    ImageLayout wanted;
    wanted.Width = 320;
    wanted.Scale = ScaleOf(quality);
    const size_t size = Code(wanted, picture).size();
    EXPECT_LT(size, previous) << "quality " << quality;
    previous = size;
  }
}

TEST(JpegCoderTest, CodeVolumeIsKeptByCoarserTables) {
  const CodecPicture picture = Picture(640, 240);
  ImageLayout wanted;
  wanted.Scale = ScaleOf(10000);  // finest tables: far too much code for the volume
  wanted.BudgetBits = 12000 * 8;
  CodeReport report;
  const auto field = Code(wanted, picture, &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  // The coder tries again with a larger factor until the scan fits, so both the pass count and the
  // factor rise while nothing is cut off.
  EXPECT_GT(report.Passes, 1u);
  EXPECT_GT(report.ScaleFactor, wanted.Scale);
  EXPECT_FALSE(report.Truncated);
  EXPECT_LE(report.ScanBytes * 8, wanted.BudgetBits);
  const auto layout = LumoTest::WalkJpeg(field);
  ASSERT_EQ(layout.Error, "");
  // The tables in the header must carry the factor of the final pass, because a decoder multiplies
  // the coefficients by them.
  EXPECT_EQ(layout.Segments[3].Body[1], (16 * report.ScaleFactor + 128) / 256);
  const auto back = JpegCoder::Decode(field.data(), field.size());
  ASSERT_TRUE(back);
  EXPECT_GT(LumoTest::Psnr(back->Samples, picture.Samples), 20.0);
}

TEST(JpegCoderTest, VolumeTooSmallForAnyTablesCutsTheScanButKeepsEoi) {
  ImageLayout wanted;
  wanted.BudgetBits = 300 * 8;
  CodeReport report;
  const auto field = Code(wanted, Picture(640, 240), &report);
  // Cutting the scan still counts as success; Truncated is what tells it from a normal field.
  ASSERT_TRUE(report.Ok) << report.Failure;
  EXPECT_TRUE(report.Truncated);
  EXPECT_LE(report.ScanBytes, 300u);
  ASSERT_GE(field.size(), 2u);
  EXPECT_EQ(field[field.size() - 2], 0xFF);
  EXPECT_EQ(field[field.size() - 1], 0xD9);
  DecodeReport decoded;
  // The decoder still returns a picture, with the missing part of the scan showing up as warnings.
  EXPECT_TRUE(JpegCoder::Decode(field.data(), field.size(), &decoded));
  EXPECT_GT(decoded.Warnings, 0);
}

// Enable selects the optional segments: 0x10 gives DQT, 0x20 DRI, 0x08 DHT, and the two bits of
// 0xC0 give APP0 and COM. SOI, SOF0 and SOS appear in all four cases.
struct LayoutCase {
  const char* Name;
  int Components;
  bool Subsample420;
  uint8_t Enable;
  std::vector<uint8_t> Markers;
};

class JpegCoderLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JpegCoderLayoutTest, EnabledSegmentsInOrderAndDecodable) {
  const LayoutCase& c = GetParam();
  ImageLayout wanted;
  wanted.Components = c.Components;
  wanted.Subsample420 = c.Subsample420;
  wanted.Enable = c.Enable;
  wanted.Width = 200;  // rounded up to the MCU in the frame header
  wanted.Height = 100;
  const CodecPicture picture = Picture(200, 100, c.Components);
  CodeReport report;
  const auto field = Code(wanted, picture, &report);
  ASSERT_TRUE(report.Ok) << report.Failure;
  const auto layout = LumoTest::WalkJpeg(field);
  ASSERT_EQ(layout.Error, "");
  EXPECT_EQ(Markers(layout), c.Markers);
  const auto back = JpegCoder::Decode(field.data(), field.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Components, c.Components);
  // Grey works in blocks 8 wide, and 200 is already a multiple of 8. With three components the
  // unit is 16 wide, so 200 becomes 208. The height of 100 becomes 104 in each case, 4:2:0
  // included.
  EXPECT_EQ(back->Width, c.Components == 1 ? 200 : 208);
  EXPECT_EQ(back->Height, 104);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegCoderLayoutTest,
    ::testing::Values(
        LayoutCase{"Grey", 1, false, 0xD0, {0xD8, 0xE0, 0xFE, 0xDB, 0xC0, 0xDA}},
        LayoutCase{"Sub420", 3, true, 0xD0, {0xD8, 0xE0, 0xFE, 0xDB, 0xC0, 0xDA}},
        LayoutCase{"RestartsAndTables", 3, false, 0xF8, {0xD8, 0xE0, 0xFE, 0xDD, 0xDB, 0xC4, 0xC0, 0xDA}},
        LayoutCase{"NoAppNoCom", 3, false, 0x10, {0xD8, 0xDB, 0xC0, 0xDA}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(JpegCoderTest, RestartIntervalPutsRestartMarkersInTheScan) {
  ImageLayout wanted;
  wanted.Enable = 0xF0;
  const auto field = Code(wanted, Picture(640, 240));
  const auto layout = LumoTest::WalkJpeg(field);
  ASSERT_EQ(layout.Error, "");
  int restarts = 0;
  // Within coded data a 0xFF is followed by a stuffed zero, so 0xFF with 0xD0 to 0xD7 can only be
  // a restart marker.
  for (size_t i = layout.ScanOffset; i + 1 < layout.EoiOffset; ++i)
    if (field[i] == 0xFF && field[i + 1] >= 0xD0 && field[i + 1] <= 0xD7) ++restarts;
  // 640 / 16 is 40 units per row and 240 / 8 is 30 rows. Markers stand between rows and not after
  // the last, which leaves 29.
  EXPECT_EQ(restarts, 240 / 8 - 1);  // one MCU row per interval of 40 MCUs
}

TEST(JpegCoderTest, MissingOrBrokenHeadersCodeNothing) {
  const CodecPicture picture = Picture(64, 64);
  struct Case {
    const char* Name;
    uint16_t Index;
    uint8_t Value;
  };
  // Each case damages one byte of a fresh image. Offset 0 is the 0xFF that opens a segment, SOF
  // offset 4 is the sample precision, and SOS offset 5 is the first component's identifier.
  for (const Case& c : {Case{"no SOF", CodecIndex::kSof050, 0}, Case{"12-bit precision", CodecIndex::kSof050 + 4, 12},
                        Case{"no SOS", CodecIndex::kSos, 0}, Case{"no DQT", CodecIndex::kDqt, 0},
                        Case{"scan names another component", CodecIndex::kSos + 5, 7}}) {
    auto memory = BuildImage(ImageLayout{});
    memory[c.Index] = c.Value;
    CodeReport report;
    EXPECT_TRUE(JpegCoder::Compress(memory.data(), CodecIndex::kSof050, picture, &report).empty()) << c.Name;
    EXPECT_FALSE(report.Ok) << c.Name;
    EXPECT_FALSE(report.Failure.empty()) << c.Name;
  }
  CodeReport report;
  // A picture without samples is refused in the same way as a bad header.
  EXPECT_TRUE(Code(ImageLayout{}, CodecPicture{}, &report).empty());
  EXPECT_FALSE(report.Ok);
}

TEST(JpegCoderTest, DecompressionUsesTheLoadedHuffmanTablesForAStreamWithout) {
  const CodecPicture picture = Picture(320, 240);
  ImageLayout wanted;
  wanted.Width = 320;
  const auto field = Code(wanted, picture);
  const auto withTables = BuildImage(wanted);
  ImageLayout bare = wanted;
  // Same layout without Huffman tables in the memory; the field carries none either, yet the
  // decoded samples must be identical.
  bare.Huffman = false;
  const auto withoutTables = BuildImage(bare);
  const auto a = JpegCoder::Decompress(withTables.data(), field.data(), field.size());
  const auto b = JpegCoder::Decompress(withoutTables.data(), field.data(), field.size());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Samples, b->Samples);
  // Tables that are not the stream's own give a different picture: they are really used.
  auto wrong = withTables;
  // Past the marker and length (4 bytes) and the table's class byte with its 16 counts (17 bytes)
  // come the symbols. Swapping the second and third keeps the table well formed but changes what
  // two codes mean.
  std::swap(wrong[CodecIndex::kDht + 4 + 17 + 1], wrong[CodecIndex::kDht + 4 + 17 + 2]);
  DecodeReport report;
  const auto c = JpegCoder::Decompress(wrong.data(), field.data(), field.size(), &report);
  // Misread codes may stop the decoder, alter the picture or merely raise warnings, so any of
  // these passes.
  EXPECT_TRUE(!c || c->Samples != a->Samples || report.Warnings > 0);
}

TEST(JpegCoderTest, GarbageIsRefusedWithoutCrashing) {
  // The frame header declares a length of 3, which includes the two length bytes and leaves a
  // single byte of content, too little for a frame.
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03};
  DecodeReport report;
  EXPECT_FALSE(JpegCoder::Decode(junk.data(), junk.size(), &report));
  EXPECT_FALSE(report.Failure.empty());
  // Null data of size 0 is refused too, and the report may be left out.
  EXPECT_FALSE(JpegCoder::Decode(nullptr, 0));
}

}  // namespace
