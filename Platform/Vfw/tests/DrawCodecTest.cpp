/*
 * Drives the MJPG drawing codec through the calls a playing program makes: open, query, begin,
 * draw, read or set state, close. The fixture installs the codec in a sandboxed registry and
 * empties the list of drawn frames before each test. Frames are JPEGs encoded from generated
 * pictures; what the codec showed is read back with DrawnFrames and compared with the source by
 * signal-to-noise ratio. Drawing needs an open handle and then a successful Begin, so the drawing
 * tests go through OpenForDrawing, Begin and ICDraw in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Vfw/MjpegDrawCodec/CodecState.h"
#include "Testing/JpegFrames.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"
#include "Vfw/FrameStore.h"
#include "Vfw/InstalledCodecs.h"
#include "Vfw/Vfw.h"

namespace {

constexpr DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Only has to come back unchanged in DrawnFrame::Window, so a recognisable number does.
const HWND kWindow = reinterpret_cast<HWND>(0x4242);

// The default compression gives a format the codec accepts; the refusal test passes another.
BITMAPINFOHEADER MjpgFormat(int width, int height, DWORD compression = kMjpg) {
  return LumoTest::CompressedVideoFormat(width, height, compression);
}

class DrawCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ICOpen finds a codec by its type and handler, so without this entry each open in the tests
    // would return null.
    ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kMjpg, Machine::Vfw::kMjpegDrawCodecModule));
    Machine::Vfw::ClearDrawnFrames();
  }
  void TearDown() override {
    if (hic_) ICClose(hic_);
    // Runs even when a test stops at a failed ASSERT, so a module made to look missing does not
    // stay missing for the next test.
    Machine::Modules::ClearInjections();
  }
  // Keeps the handle in hic_ for TearDown to close. Call it once per test: a second call would
  // overwrite the first handle, which nothing would then close.
  HIC OpenForDrawing() {
    hic_ = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW);
    return hic_;
  }
  // Draws the whole source frame into a 320 by 240 rectangle at the window's origin, at 25/1
  // frames per second. Returns 0 when drawing may start.
  DWORD Begin(BITMAPINFOHEADER* format) {
    return ICDrawBegin(hic_, ICDRAW_HDC, nullptr, kWindow, nullptr, 0, 0, 320, 240, format, 0, 0, format->biWidth,
                       format->biHeight, 25, 1);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so both InstallCodec and
  // the closing of the handle happen inside the sandbox.
  LumoTesting::RegistrySandbox registry_;
  HIC hic_ = nullptr;
};

TEST_F(DrawCodecTest, OpensOnlyAnInstalledVideoCodecInAModeItDraws) {
  struct Case {
    const char* what;
    DWORD type, handler;
    UINT mode;
    bool opens;
  } cases[] = {
      {"draw", ICTYPE_VIDEO, kMjpg, ICMODE_DRAW, true},
      {"query", ICTYPE_VIDEO, kMjpg, ICMODE_QUERY, true},
      {"handler in lower case", ICTYPE_VIDEO, MAKEFOURCC('m', 'j', 'p', 'g'), ICMODE_DRAW, true},
      {"no DV codec installed", ICTYPE_VIDEO, MAKEFOURCC('d', 'v', 's', 'd'), ICMODE_QUERY, false},
      {"not a compressor type", MAKEFOURCC('v', 'i', 'd', 's'), kMjpg, ICMODE_DRAW, false},
      {"compress", ICTYPE_VIDEO, kMjpg, ICMODE_COMPRESS, false},
      {"a mode it does not know", ICTYPE_VIDEO, kMjpg, 16, false},
  };
  // The lower-case row expects success: the handler is matched without regard to case. Handles
  // here are local, so the loop closes them itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HIC hic = ICOpen(c.type, c.handler, c.mode);
    EXPECT_EQ(c.opens, hic != nullptr);
    if (hic) {
      EXPECT_EQ(ICERR_OK, ICClose(hic));
    }
  }
  // Installed under another type's name, the codec itself refuses.
  ASSERT_TRUE(Machine::Vfw::InstallCodec(MAKEFOURCC('v', 'i', 'd', 's'), kMjpg, Machine::Vfw::kMjpegDrawCodecModule));
  EXPECT_EQ(nullptr, ICOpen(MAKEFOURCC('v', 'i', 'd', 's'), kMjpg, ICMODE_DRAW));

  // The registry entry is still there, so this null comes from the failed load. The injection must
  // be cleared before the codec is removed, or the last null would not prove that the removal
  // worked.
  Machine::Modules::InjectMissingLibrary(Machine::Vfw::kMjpegDrawCodecModule);
  EXPECT_EQ(nullptr, ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW)) << "the module is gone";
  Machine::Modules::ClearInjections();
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
  EXPECT_EQ(nullptr, ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW)) << "uninstalled";
}

TEST_F(DrawCodecTest, AClosedHandleIsRefused) {
  HIC hic = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW);
  ASSERT_NE(nullptr, hic);
  ASSERT_EQ(ICERR_OK, ICClose(hic));
  // The old handle value is used again on purpose: both a second close and a message must answer
  // ICERR_BADHANDLE.
  EXPECT_EQ(ICERR_BADHANDLE, ICClose(hic));
  BITMAPINFOHEADER format = MjpgFormat(kWidth, kHeight);
  EXPECT_EQ(ICERR_BADHANDLE, ICSendMessage(hic, ICM_DRAW_QUERY, reinterpret_cast<DWORD_PTR>(&format), 0));
}

TEST_F(DrawCodecTest, InfoSaysItDraws) {
  ASSERT_NE(nullptr, OpenForDrawing());
  ICINFO info{};
  // ICGetInfo returns the number of bytes written, so success is the full structure size and a
  // block one byte short gives 0.
  ASSERT_EQ(static_cast<LRESULT>(sizeof(ICINFO)), ICGetInfo(hic_, &info, sizeof(info)));
  EXPECT_EQ(ICTYPE_VIDEO, info.fccType);
  EXPECT_EQ(kMjpg, info.fccHandler);
  EXPECT_TRUE(info.dwFlags & VIDCF_DRAW);
  EXPECT_EQ(0, ICGetInfo(hic_, &info, sizeof(info) - 1)) << "a short block is not written";
}

TEST_F(DrawCodecTest, ASequenceOfFramesIsDrawnWithItsPixels) {
  ASSERT_NE(nullptr, OpenForDrawing());
  BITMAPINFOHEADER format = MjpgFormat(kWidth, kHeight);
  ASSERT_EQ(ICERR_OK, ICSendMessage(hic_, ICM_DRAW_QUERY, reinterpret_cast<DWORD_PTR>(&format), 0));
  ASSERT_EQ(0u, Begin(&format));
  constexpr int kFrames = 5;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kFrames; ++i) {
    pictures.push_back(LumoTest::RgbTestPicture(kWidth, kHeight, i));
    std::vector<uint8_t> jpeg = LumoTest::EncodeRgbJpeg(pictures.back(), kWidth, kHeight);
    // One header serves the whole sequence, but each JPEG has its own length, so the size is set
    // again before every draw.
    format.biSizeImage = static_cast<DWORD>(jpeg.size());
    ASSERT_EQ(0u, ICDraw(hic_, 0, &format, jpeg.data(), static_cast<DWORD>(jpeg.size()), i));
  }
  std::vector<Machine::Vfw::DrawnFrame> drawn = Machine::Vfw::DrawnFrames();
  ASSERT_EQ(static_cast<size_t>(kFrames), drawn.size());
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kWindow, drawn[i].Window);
    EXPECT_EQ(i, drawn[i].Time);
    // The right edge is Begin's x of 0 plus its width of 320; the picture itself stays 64 by 48.
    EXPECT_EQ(320, drawn[i].Destination.right);
    ASSERT_EQ(kWidth, drawn[i].Width);
    ASSERT_EQ(kHeight, drawn[i].Height);
    // JPEG is lossy, so pixels are compared by ratio, not for equality. Above 30 dB against its
    // own picture and below 25 dB against the next one shows that frames were neither mixed up nor
    // repeated; for the last frame, i = 4, the next is picture 0.
    EXPECT_GT(LumoTest::Psnr(pictures[i], drawn[i].Rgb), 30.0);
    EXPECT_LT(LumoTest::Psnr(pictures[(i + 1) % kFrames], drawn[i].Rgb), 25.0) << "another frame's picture";
  }
  LONG time = -1;
  EXPECT_EQ(ICERR_UNSUPPORTED, ICSendMessage(hic_, ICM_DRAW_GETTIME, reinterpret_cast<DWORD_PTR>(&time), 0))
      << "it keeps no clock: the caller keeps the time";
}

TEST_F(DrawCodecTest, TwoFieldsAreWovenIntoOneFrame) {
  constexpr int kFieldHeight = kHeight;
  ASSERT_NE(nullptr, OpenForDrawing());
  // The format announces 96 lines while each JPEG holds 48, which is how the codec can tell that a
  // buffer carries two fields.
  BITMAPINFOHEADER format = MjpgFormat(kWidth, 2 * kFieldHeight);
  ASSERT_EQ(0u, Begin(&format));
  std::vector<uint8_t> top = LumoTest::RgbTestPicture(kWidth, kFieldHeight, 1);
  std::vector<uint8_t> bottom = LumoTest::RgbTestPicture(kWidth, kFieldHeight, 3);
  std::vector<uint8_t> jpeg = LumoTest::EncodeRgbJpeg(top, kWidth, kFieldHeight);
  // JPEG allows extra 0xFF bytes before a marker, so the codec has to step over them to find the
  // start of the second field.
  jpeg.insert(jpeg.end(), {0xFF, 0xFF});  // fill between the fields
  std::vector<uint8_t> second = LumoTest::EncodeRgbJpeg(bottom, kWidth, kFieldHeight);
  jpeg.insert(jpeg.end(), second.begin(), second.end());
  ASSERT_EQ(0u, ICDraw(hic_, 0, &format, jpeg.data(), static_cast<DWORD>(jpeg.size()), 0));

  std::vector<Machine::Vfw::DrawnFrame> drawn = Machine::Vfw::DrawnFrames();
  ASSERT_EQ(1u, drawn.size());
  ASSERT_EQ(2 * kFieldHeight, drawn[0].Height);
  const size_t stride = kWidth * 3;
  std::vector<uint8_t> lines[2];
  // Sorts the rows by parity: row 0 goes to lines[0], row 1 to lines[1], and so on. Each ends with
  // 48 rows of 192 bytes, the size of one source field, so it can be compared with top or bottom
  // directly.
  for (int y = 0; y < 2 * kFieldHeight; ++y)
    lines[y % 2].insert(lines[y % 2].end(), drawn[0].Rgb.begin() + y * stride, drawn[0].Rgb.begin() + (y + 1) * stride);
  EXPECT_GT(LumoTest::Psnr(top, lines[0]), 30.0) << "the first field on the even lines";
  EXPECT_GT(LumoTest::Psnr(bottom, lines[1]), 30.0);
  // Fails if the fields are woven in the wrong order.
  EXPECT_LT(LumoTest::Psnr(bottom, lines[0]), 25.0);
}

TEST_F(DrawCodecTest, FramesItCannotDrawAreReportedAndNotShown) {
  std::vector<uint8_t> good = LumoTest::EncodeRgbJpeg(LumoTest::RgbTestPicture(kWidth, kHeight, 0), kWidth, kHeight);
  // Keeps the valid start of the JPEG, so the failure has to be noticed while reading the picture
  // data.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> noise(good.size(), 0x5A);
  // At 24 lines this is exactly half the format's height, so it reads as a first field whose
  // partner is absent.
  std::vector<uint8_t> onlyOneField =
      LumoTest::EncodeRgbJpeg(LumoTest::RgbTestPicture(kWidth, kHeight / 2, 0), kWidth, kHeight / 2);
  std::vector<uint8_t> wider =
      LumoTest::EncodeRgbJpeg(LumoTest::RgbTestPicture(kWidth * 2, kHeight, 0), kWidth * 2, kHeight);
  BITMAPINFOHEADER format = MjpgFormat(kWidth, kHeight);

  ASSERT_NE(nullptr, OpenForDrawing());
  // A good JPEG is used so that the missing Begin is the only reason to refuse. ICERR codes are
  // negative LRESULTs, hence the cast to ICDraw's DWORD.
  EXPECT_EQ(static_cast<DWORD>(ICERR_ERROR), ICDraw(hic_, 0, &format, good.data(), static_cast<DWORD>(good.size()), 0))
      << "drawing has not begun";
  ASSERT_EQ(0u, Begin(&format));
  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the table.
    const std::vector<uint8_t>& data;
    LRESULT result;
  } cases[] = {
      {"not a JPEG", noise, ICERR_ERROR},
      {"cut short", truncated, ICERR_ERROR},
      {"one field of two", onlyOneField, ICERR_BADIMAGESIZE},
      {"another width", wider, ICERR_BADIMAGESIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<DWORD>(c.result),
              ICDraw(hic_, 0, &format, const_cast<uint8_t*>(c.data.data()), static_cast<DWORD>(c.data.size()), 0));
  }
  // Also covers the draw tried before Begin, because the count has been running since SetUp.
  EXPECT_EQ(0u, Machine::Vfw::DrawnFrameCount());
}

TEST_F(DrawCodecTest, RefusesFormatsItCannotDraw) {
  BITMAPINFOHEADER dv = MjpgFormat(720, 576, MAKEFOURCC('d', 'v', 's', 'd'));
  BITMAPINFOHEADER huge = MjpgFormat(10000, 576);
  BITMAPINFOHEADER good = MjpgFormat(kWidth, kHeight);
  ASSERT_NE(nullptr, OpenForDrawing());
  // The first format fails on its compression, the second on its width of 10000. Query and begin
  // must agree on both.
  for (BITMAPINFOHEADER* f : {&dv, &huge}) {
    EXPECT_EQ(ICERR_BADFORMAT, ICSendMessage(hic_, ICM_DRAW_QUERY, reinterpret_cast<DWORD_PTR>(f), 0));
    EXPECT_EQ(static_cast<DWORD>(ICERR_BADFORMAT), Begin(f));
  }
  HIC query = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_QUERY);
  ASSERT_NE(nullptr, query);
  EXPECT_EQ(ICERR_OK, ICSendMessage(query, ICM_DRAW_QUERY, reinterpret_cast<DWORD_PTR>(&good), 0));
  // The same format has just passed the query, so the refusal can only come from the mode the
  // handle was opened in.
  EXPECT_EQ(static_cast<DWORD>(ICERR_UNSUPPORTED),
            ICDrawBegin(query, ICDRAW_FULLSCREEN, nullptr, nullptr, nullptr, 0, 0, 0, 0, &good, 0, 0, kWidth, kHeight,
                        25, 1))
      << "opened only to query";
  // A local handle, which TearDown does not know about.
  ICClose(query);
}

TEST_F(DrawCodecTest, StateBlocksGiveTheWindowAndTheDrawCounts) {
  ASSERT_NE(nullptr, OpenForDrawing());
  BITMAPINFOHEADER format = MjpgFormat(kWidth, kHeight);
  ASSERT_EQ(0u, Begin(&format));
  std::vector<uint8_t> jpeg = LumoTest::EncodeRgbJpeg(LumoTest::RgbTestPicture(kWidth, kHeight, 0), kWidth, kHeight);
  ASSERT_EQ(0u, ICDraw(hic_, 0, &format, jpeg.data(), static_cast<DWORD>(jpeg.size()), 0));
  // With ICDRAW_HURRYUP the codec takes the frame without showing it, so it counts as skipped: one
  // drawn and one skipped are expected below.
  ASSERT_EQ(0u, ICDraw(hic_, ICDRAW_HURRYUP, &format, jpeg.data(), static_cast<DWORD>(jpeg.size()), 1));

  BYTE block[64] = {};
  // A state block has its key at byte 8, the payload length at byte 12 and the payload from byte
  // 16. The counts take 30 bytes, so the block needs 16 + 30 = 46 and 45 is refused.
  std::memcpy(block + 8, &DrawCodecState::kDrawCountsKey, 4);
  ASSERT_EQ(46, ICSendMessage(hic_, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(block), 46));
  DWORD drawn, skipped, payload;
  std::memcpy(&payload, block + 12, 4);
  std::memcpy(&drawn, block + DrawCodecState::kDrawnOffset, 4);
  std::memcpy(&skipped, block + DrawCodecState::kSkippedOffset, 4);
  EXPECT_EQ(30u, payload);
  EXPECT_EQ(1u, drawn);
  EXPECT_EQ(1u, skipped);
  EXPECT_EQ(0, ICSendMessage(hic_, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(block), 45)) << "too short for its key";

  BYTE window[20] = {};
  std::memcpy(window + 8, &DrawCodecState::kWindowKey, 4);
  DWORD other = 0x777;
  std::memcpy(window + 16, &other, 4);
  ASSERT_EQ(20, ICSendMessage(hic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(window), 20));
  // Wipes the value just sent, so that 0x777 can only reappear if the codec stored it.
  std::memset(window + 16, 0, 4);
  ASSERT_EQ(20, ICSendMessage(hic_, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(window), 20));
  std::memcpy(&other, window + 16, 4);
  EXPECT_EQ(0x777u, other);

  BYTE tiny[8];
  // Eight bytes end before the key. The 0xEE fill makes it visible that the codec zeroed them all.
  std::memset(tiny, 0xEE, sizeof(tiny));
  EXPECT_EQ(8, ICSendMessage(hic_, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(tiny), 8));
  EXPECT_EQ(std::vector<BYTE>(8, 0), std::vector<BYTE>(tiny, tiny + 8)) << "a short block comes back zeroed";
  // The full 64 bytes are passed, so length cannot be the reason for the 0.
  std::memcpy(block + 8, "ABCD", 4);
  EXPECT_EQ(0, ICSendMessage(hic_, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(block), 64)) << "an unknown key";
}

}  // namespace
