/*
 * Checks CCodecVideoOut from both sides of the codec. One fixture installs the MJPEG draw codec
 * and looks at the outcome: decoded pictures in the frame store, windows, draw counts and error
 * codes. The other installs a recording codec and looks at the messages and parameters that reach
 * it. Both go through the same life cycle of Open, DrawBegin, Draw and Close, and their samples
 * point at bytes that the test keeps alive.
 */
#include "CodecVideoOut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Vfw/MjpegDrawCodec/CodecState.h"
#include "Vfw/tests/RecordingCodec/RecordingCodec.h"
#include "Testing/JpegFrames.h"
#include "Testing/RegistrySandbox.h"
#include "Vfw/FrameStore.h"
#include "Vfw/InstalledCodecs.h"

namespace {

constexpr DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kDvsd = MAKEFOURCC('d', 'v', 's', 'd');
constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr DWORD kMicroSecPerFrame = 40000;
// What the video channel makes of a suggested buffer size of 70,000 bytes.
constexpr DWORD kChannelSizeImage = 131072;
const HWND kWindow = reinterpret_cast<HWND>(0x5150);

// The image size is the channel's buffer size and not the length of any frame. Draw has to change
// it for the codec and put it back, which several tests check against kChannelSizeImage.
BITMAPINFOHEADER VideoFormat(DWORD compression = kMjpg) {
  BITMAPINFOHEADER f = LumoTest::CompressedVideoFormat(kWidth, kHeight, compression);
  f.biSizeImage = kChannelSizeImage;
  return f;
}

// Frames as the reader hands them out: a BUFFERHDR whose bytes start at pData.
struct Frames {
  // The RGB originals are kept for comparison with what the codec decoded, and the JPEG bytes
  // because the samples only point at them.
  std::vector<std::vector<uint8_t>> pictures, jpegs;
  std::vector<std::unique_ptr<BUFFERHDR>> samples;

  // Earlier samples stay valid as more are added: a growing outer vector moves the inner ones
  // without moving their bytes, and each header has its own allocation.
  BUFFERHDR* Add(std::vector<uint8_t> jpeg) {
    jpegs.push_back(std::move(jpeg));
    samples.push_back(std::make_unique<BUFFERHDR>());
    BUFFERHDR* s = samples.back().get();
    s->cbSize = sizeof(BUFFERHDR);
    s->pData = jpegs.back().data();
    s->cbBuffer = static_cast<DWORD>(jpegs.back().size());
    s->dwLength = static_cast<LONG>(jpegs.back().size());
    return s;
  }
  // pictures[i] and jpegs[i] belong together only as long as nothing is added through Add
  // directly.
  BUFFERHDR* AddPicture(int seed) {
    pictures.push_back(LumoTest::RgbTestPicture(kWidth, kHeight, seed));
    return Add(LumoTest::EncodeRgbJpeg(pictures.back(), kWidth, kHeight));
  }
};

class CodecVideoOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kMjpg, Machine::Vfw::kMjpegDrawCodecModule));
    // The store outlives a single output, so it is emptied here for the frame counts to start at
    // zero.
    Machine::Vfw::ClearDrawnFrames();
  }
  void TearDown() override {
    // Some tests close the output themselves or never get it open, and Close on an output that is
    // not open returns an error.
    if (out_.IsOpen()) out_.Close();
  }
  // Open as the video channel does: the output, then its draw flag and the format.
  void OpenLikeTheChannel() {
    ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW, &format_));
    ASSERT_TRUE(out_.IsOpen());
    ICINFO info{};
    out_.GetInfo(&info, sizeof(info));
    ASSERT_TRUE(info.dwFlags & VIDCF_DRAW);
    ASSERT_EQ(0, out_.DrawQuery(&format_));
  }
  // Needs OpenLikeTheChannel first. Rate 25 over scale 1 is 40 ms a frame, in step with
  // kMicroSecPerFrame. The destination of 336 by 268 differs from the 96 by 64 source, so the two
  // can be told apart.
  long Begin() {
    return out_.DrawBegin(ICDRAW_HDC, nullptr, kWindow, nullptr, 0, 0, 336, 268, &format_, 0, 0, kWidth, kHeight,
                          25, 1);
  }
  // Declared before the output so that it is destroyed after it.
  LumoTesting::RegistrySandbox registry_;
  CCodecVideoOut out_;
  BITMAPINFOHEADER format_ = VideoFormat();
};

TEST_F(CodecVideoOutTest, AvailableWithAnMjpegOrADvCodec) {
  struct Case {
    const char* what;
    std::vector<DWORD> installed;
    BOOL available;
  } cases[] = {
      {"MJPEG", {kMjpg}, TRUE},
      {"DV only", {kDvsd}, TRUE},
      {"neither", {}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp installed the MJPEG codec, so each case first removes it and then installs just what
    // it lists. The DV codec is removed at the end of the round, or it would still count in the
    // \"neither\" case.
    Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
    for (DWORD handler : c.installed)
      ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, handler, Machine::Vfw::kMjpegDrawCodecModule));
    EXPECT_EQ(c.available, out_.IsAvailable());
    Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kDvsd);
  }
}

TEST_F(CodecVideoOutTest, ASequenceOfFramesArrivesDecodedInTheFrameStore) {
  OpenLikeTheChannel();
  ASSERT_EQ(0, Begin());
  EXPECT_EQ(kWindow, out_.Window());
  ASSERT_EQ(0, out_.DrawStart());
  constexpr int kFrames = 6;
  Frames frames;
  for (int i = 0; i < kFrames; ++i) {
    // Times are in 100 ns units, hence the factor 10: frame 3 is at 3 * 40000 * 10 = 1200000, or
    // 120 ms.
    CRefTime time = static_cast<LONGLONG>(i) * kMicroSecPerFrame * 10;
    ASSERT_EQ(0, out_.Draw(0, &format_, frames.AddPicture(i), i, &time));
    EXPECT_EQ(kChannelSizeImage, format_.biSizeImage) << "the channel's format is left as it was";
  }
  EXPECT_EQ(0, out_.DrawRenderBuffer(nullptr));

  std::vector<Machine::Vfw::DrawnFrame> drawn = Machine::Vfw::DrawnFrames();
  ASSERT_EQ(static_cast<size_t>(kFrames), drawn.size());
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i, drawn[i].Time) << "the frame index is the codec time";
    EXPECT_EQ(kWindow, drawn[i].Window);
    ASSERT_EQ(static_cast<size_t>(kWidth * kHeight * 3), drawn[i].Rgb.size());
    EXPECT_GT(LumoTest::Psnr(frames.pictures[i], drawn[i].Rgb), 30.0);
    // A good match with its own picture is not enough if the pictures resemble each other, so each
    // frame must also differ clearly from the next one. The modulo compares the last frame with
    // picture 0.
    EXPECT_LT(LumoTest::Psnr(frames.pictures[(i + 1) % kFrames], drawn[i].Rgb), 25.0);
  }

  // It keeps no clock: the channel falls back to the machine's.
  CRefTime now;
  EXPECT_EQ(ICERR_UNSUPPORTED, out_.DrawGetTime(&now, kMicroSecPerFrame));

  BYTE counts[DrawCodecState::kDrawCountsSize] = {};
  // The key in the header selects which state block is asked for, so it has to be in place before
  // the call. The fields are copied with memcpy because the block is a plain byte array without a
  // type or alignment of its own.
  std::memcpy(counts + offsetof(DrawCodecState::Header, Key), &DrawCodecState::kDrawCountsKey, 4);
  // Success is the number of bytes answered here, not 0 as with the draw calls.
  ASSERT_EQ(46, out_.GetState(counts, sizeof(counts)));
  DWORD drawnCount;
  std::memcpy(&drawnCount, counts + DrawCodecState::kDrawnOffset, 4);
  EXPECT_EQ(static_cast<DWORD>(kFrames), drawnCount);

  EXPECT_EQ(0, out_.DrawStop());
  EXPECT_EQ(0, out_.DrawFlush());
  EXPECT_EQ(0, out_.DrawEnd());
  EXPECT_EQ(0, out_.Close());
  EXPECT_FALSE(out_.IsOpen());
}

TEST_F(CodecVideoOutTest, TheWindowMovesAndChangesThroughTheCodec) {
  OpenLikeTheChannel();
  ASSERT_EQ(0, Begin());
  RECT screen{40, 30, 200, 150};
  ASSERT_EQ(0, out_.DrawWindow(&screen, TRUE, FALSE));
  BYTE hwnd[DrawCodecState::kWindowSize] = {};
  // The block is a header carrying the window key, followed directly by the new handle as four
  // bytes.
  std::memcpy(hwnd + offsetof(DrawCodecState::Header, Key), &DrawCodecState::kWindowKey, 4);
  DWORD other = 0x6160;
  std::memcpy(hwnd + sizeof(DrawCodecState::Header), &other, 4);
  ASSERT_EQ(20, out_.SetState(hwnd, sizeof(hwnd)));

  Frames frames;
  ASSERT_EQ(0, out_.Draw(0, &format_, frames.AddPicture(0), 0, nullptr));
  std::vector<Machine::Vfw::DrawnFrame> drawn = Machine::Vfw::DrawnFrames();
  ASSERT_EQ(1u, drawn.size());
  // DrawBegin gave kWindow, so this value proves that the later SetState won. Likewise the
  // destination's right edge is 200 from DrawWindow, not the 336 given at the beginning.
  EXPECT_EQ(reinterpret_cast<HWND>(0x6160), drawn[0].Window);
  EXPECT_EQ(200, drawn[0].Destination.right);
  EXPECT_EQ(150, drawn[0].Destination.bottom);
}

TEST_F(CodecVideoOutTest, WithoutACodecOpenFails) {
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
  EXPECT_FALSE(out_.IsAvailable());
  // Open gives the same -100 for a missing codec, a refused mode and an unknown handler, so the
  // return value alone does not tell a caller the cause.
  EXPECT_EQ(-100, out_.Open(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW, &format_));
  EXPECT_FALSE(out_.IsOpen());
  Frames frames;
  EXPECT_EQ(ICERR_BADHANDLE, out_.Draw(0, &format_, frames.AddPicture(0), 0, nullptr)) << "nothing to draw with";
  EXPECT_EQ(ICERR_BADHANDLE, out_.Close());

  // With the codec back in place, the next failure can only come from the mode.
  ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kMjpg, Machine::Vfw::kMjpegDrawCodecModule));
  EXPECT_EQ(-100, out_.Open(ICTYPE_VIDEO, kMjpg, ICMODE_COMPRESS, &format_)) << "a mode the codec refuses";
  EXPECT_EQ(-100, out_.Open(ICTYPE_VIDEO, kDvsd, ICMODE_DRAW, &format_)) << "no DV codec";
  EXPECT_FALSE(out_.IsOpen());
}

TEST_F(CodecVideoOutTest, ACodecRefusingTheFormatIsReported) {
  BITMAPINFOHEADER dv = VideoFormat(kDvsd);
  // Open succeeds even with a format the codec cannot draw; the refusal first shows in DrawQuery.
  // That is why the channel's sequence asks before it begins.
  ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW, &dv));
  EXPECT_EQ(ICERR_BADFORMAT, out_.DrawQuery(&dv));
  EXPECT_EQ(ICERR_BADFORMAT, out_.DrawBegin(ICDRAW_FULLSCREEN, nullptr, nullptr, nullptr, 0, 0, 0, 0, &dv, 0, 0,
                                            kWidth, kHeight, 25, 1));
  Frames frames;
  EXPECT_EQ(ICERR_ERROR, out_.Draw(0, &dv, frames.AddPicture(0), 0, nullptr)) << "drawing never began";
  EXPECT_EQ(0u, Machine::Vfw::DrawnFrameCount());
}

TEST_F(CodecVideoOutTest, AFrameTheCodecCannotDecodeIsReportedAndTheNextStillDraws) {
  OpenLikeTheChannel();
  ASSERT_EQ(0, Begin());
  Frames frames;
  BUFFERHDR* good = frames.AddPicture(0);
  // The first third of a valid JPEG, so it starts like a proper frame and then breaks off.
  std::vector<uint8_t> damaged(frames.jpegs[0].begin(), frames.jpegs[0].begin() + frames.jpegs[0].size() / 3);
  BUFFERHDR* cut = frames.Add(std::move(damaged));
  // A complete JPEG of 48 by 64, which can be decoded but does not match the 96 by 64 format.
  BUFFERHDR* wrongSize = frames.Add(LumoTest::EncodeRgbJpeg(LumoTest::RgbTestPicture(kWidth / 2, kHeight, 0),
                                                            kWidth / 2, kHeight));

  EXPECT_EQ(ICERR_ERROR, out_.Draw(0, &format_, cut, 0, nullptr));
  EXPECT_EQ(ICERR_BADIMAGESIZE, out_.Draw(0, &format_, wrongSize, 1, nullptr));
  EXPECT_EQ(kChannelSizeImage, format_.biSizeImage) << "restored after a failed draw too";
  EXPECT_EQ(0u, Machine::Vfw::DrawnFrameCount());
  // The good sample was added first and its pointer has outlived two further additions. Its time
  // of 2 in the store shows that neither failed frame, 0 or 1, left a picture behind.
  ASSERT_EQ(0, out_.Draw(0, &format_, good, 2, nullptr));
  ASSERT_EQ(1u, Machine::Vfw::DrawnFrameCount());
  EXPECT_EQ(2, Machine::Vfw::DrawnFrames()[0].Time);
}

// The same calls against a codec that records what reaches it.
class CodecMessagesTest : public ::testing::Test {
 protected:
  static constexpr DWORD kHandler = MAKEFOURCC('R', 'E', 'C', '1');
  void SetUp() override {
    // The recorder must be bound before the output opens the codec, or there would be no calls to
    // examine.
    ASSERT_TRUE(codec_.Bound());
    ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kHandler, RecordingCodec::kModule));
  }
  void TearDown() override {
    if (out_.IsOpen()) out_.Close();
  }
  LumoTesting::RegistrySandbox registry_;
  // Stands before the output, so the output is destroyed first while the recorder still exists.
  RecordingCodec::Binding codec_;
  CCodecVideoOut out_;
  BITMAPINFOHEADER format_ = VideoFormat();
};

TEST_F(CodecMessagesTest, DrawingOpensInTheBoardCodecsModeFirst) {
  // Only a request for ICMODE_DRAW is tried in the board mode first, with plain drawing as the
  // fallback. Other modes go to the codec unchanged and are asked once.
  struct Case {
    const char* what;
    DWORD mode;
    DWORD refused;
    std::vector<DWORD> asked;
  } cases[] = {
      {"the board mode taken", ICMODE_DRAW, 0, {CCodecVideoOut::kBoardDrawMode}},
      {"the board mode refused", ICMODE_DRAW, CCodecVideoOut::kBoardDrawMode,
       {CCodecVideoOut::kBoardDrawMode, ICMODE_DRAW}},
      {"not drawing", ICMODE_QUERY, 0, {ICMODE_QUERY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codec_.RefuseMode(c.refused);
    // Drops what the previous round recorded, so that only this Open's attempts are compared.
    codec_.Clear();
    ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kHandler, c.mode, &format_));
    std::vector<DWORD> asked;
    for (const auto& call : codec_.Calls(DRV_OPEN)) asked.push_back(call.OpenMode);
    EXPECT_EQ(c.asked, asked);
    EXPECT_EQ(0, out_.Close());
  }
}

TEST_F(CodecMessagesTest, DrawLendsTheSampleAndItsLengthForTheCallOnly) {
  ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kHandler, ICMODE_DRAW, &format_));
  std::vector<uint8_t> bytes(5000, 0xAB);
  BUFFERHDR sample{};
  sample.pData = bytes.data();
  // Buffer size, offset and length all differ, so using the wrong one shows up: cbBuffer would
  // report 6000 bytes, and adding dwOffset would move the pointer by 16.
  sample.cbBuffer = 6000;
  sample.dwOffset = 16;
  sample.dwLength = 5000;
  CRefTime unused = 123456789;
  ASSERT_EQ(0, out_.Draw(ICDRAW_PREROLL, &format_, &sample, 17, &unused));
  std::vector<RecordingCodec::Call> draws = codec_.Calls(ICM_DRAW);
  ASSERT_EQ(1u, draws.size());
  EXPECT_EQ(ICDRAW_PREROLL, draws[0].Draw.dwFlags);
  EXPECT_EQ(bytes.data(), draws[0].Draw.lpData) << "the sample's bytes start at pData";
  EXPECT_EQ(5000u, draws[0].Draw.cbData);
  // Recorded during the call, when the format briefly says 5000; after the call it is 131072
  // again.
  EXPECT_EQ(5000u, draws[0].SizeImage) << "the format says the frame's size while the codec reads it";
  EXPECT_EQ(17, draws[0].Draw.lTime) << "the frame index, not the time";
  EXPECT_EQ(kChannelSizeImage, format_.biSizeImage);
}

TEST_F(CodecMessagesTest, EachCallSendsItsCodecMessage) {
  ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kHandler, ICMODE_DRAW, &format_));
  RECT screen{1, 2, 3, 4};
  BYTE block[20] = {};
  struct Case {
    const char* what;
    // The calls capture by reference, so the addresses the codec receives can be compared with
    // those of the locals.
    std::function<long()> call;
    UINT msg;
    LPARAM p1, p2;
  } cases[] = {
      {"query", [&] { return out_.DrawQuery(&format_); }, ICM_DRAW_QUERY, reinterpret_cast<LPARAM>(&format_), 0},
      {"get state", [&] { return out_.GetState(block, 20); }, ICM_GETSTATE, reinterpret_cast<LPARAM>(block), 20},
      {"set state", [&] { return out_.SetState(block, 20); }, ICM_SETSTATE, reinterpret_cast<LPARAM>(block), 20},
      {"end", [&] { return out_.DrawEnd(); }, ICM_DRAW_END, 0, 0},
      {"flush", [&] { return out_.DrawFlush(); }, ICM_DRAW_FLUSH, 0, 0},
      {"start", [&] { return out_.DrawStart(); }, ICM_DRAW_START, 0, 0},
      {"stop", [&] { return out_.DrawStop(); }, ICM_DRAW_STOP, 0, 0},
      {"render buffer", [&] { return out_.DrawRenderBuffer(nullptr); }, ICM_DRAW_RENDERBUFFER, 0, 0},
      {"window", [&] { return out_.DrawWindow(&screen, TRUE, TRUE); }, ICM_DRAW_WINDOW,
       reinterpret_cast<LPARAM>(&screen), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call, so the single recorded message must be the one this call sent. The
    // window message carries 16 as its second parameter, the size of a RECT of four LONGs.
    codec_.Clear();
    EXPECT_EQ(0, c.call());
    std::vector<RecordingCodec::Call> calls = codec_.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.msg, calls[0].Msg);
    EXPECT_EQ(c.p1, calls[0].Param1);
    EXPECT_EQ(c.p2, calls[0].Param2);
  }
}

TEST_F(CodecMessagesTest, BeginPassesRateAndScaleAndTheTimeIsInFrames) {
  ASSERT_EQ(0, out_.Open(ICTYPE_VIDEO, kHandler, ICMODE_DRAW, &format_));
  const auto window = reinterpret_cast<HWND>(0x77);
  // Rate and scale must arrive unreduced: 30000 over 1001 is a period of 33366.67 microseconds,
  // which the time query below takes rounded to 33367.
  ASSERT_EQ(0, out_.DrawBegin(ICDRAW_FULLSCREEN, nullptr, window, nullptr, 0, 0, 0, 0, &format_, 0, 0, kWidth,
                              kHeight, 30000, 1001));
  std::vector<RecordingCodec::Call> begins = codec_.Calls(ICM_DRAW_BEGIN);
  ASSERT_EQ(1u, begins.size());
  EXPECT_EQ(30000u, begins[0].Begin.dwRate);
  EXPECT_EQ(1001u, begins[0].Begin.dwScale);
  EXPECT_EQ(window, begins[0].Begin.hwnd);
  EXPECT_EQ(window, out_.Window());

  CRefTime now;
  ASSERT_EQ(0, out_.DrawGetTime(&now, 33367));
  // The codec answers in frames and the output converts to 100 ns units: a codec time of 3 would
  // give 3 * 33367 * 10 = 1001010.
  EXPECT_EQ(RecordingCodec::kDrawTime * 33367LL * 10, static_cast<LONGLONG>(now));
}

}  // namespace
