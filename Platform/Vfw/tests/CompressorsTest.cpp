/*
 * Checks the ICOpen, ICSendMessage, ICClose and ICDraw family against a codec that records each
 * message it receives. The fixture installs that codec in a sandboxed registry, a test drives it
 * through the public calls, and the recorded messages are then compared in order. The tests cover
 * module loading and freeing, a refused open, and the packing of draw arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Testing/RegistrySandbox.h"
#include "Vfw/InstalledCodecs.h"
#include "Vfw/Vfw.h"
#include "Vfw/tests/RecordingCodec/RecordingCodec.h"

namespace {

constexpr DWORD kHandler = MAKEFOURCC('R', 'E', 'C', '1');

// Reduces the calls to their message numbers, so a whole sequence can be compared at once.
std::vector<UINT> Messages(const std::vector<RecordingCodec::Call>& calls) {
  std::vector<UINT> msgs;
  for (const auto& c : calls) msgs.push_back(c.Msg);
  return msgs;
}

class CompressorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(codec_.Bound());
    ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kHandler, RecordingCodec::kModule));
  }
  // Declared before the codec binding, so it is built first and destroyed last; SetUp writes the
  // codec's entry only once both exist.
  LumoTesting::RegistrySandbox registry_;
  RecordingCodec::Binding codec_;
};

TEST_F(CompressorsTest, TheModuleIsLoadedForItsFirstInstanceAndFreedWithItsLast) {
  HIC drawing = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_DRAW);
  HIC query = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_QUERY);
  ASSERT_NE(nullptr, drawing);
  ASSERT_NE(nullptr, query);
  std::vector<RecordingCodec::Call> calls = codec_.Calls();
  // Two opens load and enable the module once. This has to be an ASSERT, since the indexes 2 and 3
  // below rely on four recorded calls.
  ASSERT_EQ((std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_OPEN}), Messages(calls));
  EXPECT_EQ(ICMODE_DRAW, calls[2].OpenMode);
  EXPECT_EQ(ICMODE_QUERY, calls[3].OpenMode);
  // What DRV_OPEN returned is the id that later messages must carry.
  const DWORD_PTR drawingId = calls[2].Result, queryId = calls[3].Result;
  ASSERT_NE(drawingId, queryId);

  codec_.Clear();
  EXPECT_EQ(ICERR_OK, ICSendMessage(drawing, ICM_DRAW_START, 0, 0));
  EXPECT_EQ(ICERR_OK, ICSendMessage(query, ICM_DRAW_QUERY, 0, 0));
  ASSERT_EQ(ICERR_OK, ICClose(drawing));
  calls = codec_.Calls();
  // No DRV_DISABLE or DRV_FREE yet: the query instance still holds the module.
  ASSERT_EQ((std::vector<UINT>{ICM_DRAW_START, ICM_DRAW_QUERY, DRV_CLOSE}), Messages(calls));
  EXPECT_EQ(drawingId, calls[0].Id) << "each handle's messages reach its own instance";
  EXPECT_EQ(queryId, calls[1].Id);
  EXPECT_EQ(drawingId, calls[2].Id);

  codec_.Clear();
  ASSERT_EQ(ICERR_OK, ICClose(query));
  EXPECT_EQ((std::vector<UINT>{DRV_CLOSE, DRV_DISABLE, DRV_FREE}), Messages(codec_.Calls()));
}

TEST_F(CompressorsTest, AnOpenTheCodecRefusesLeavesNothingOpen) {
  codec_.RefuseMode(ICMODE_DRAW);
  EXPECT_EQ(nullptr, ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_DRAW));
  // The refused open was the module's only one, so the module is released again. There is no
  // DRV_CLOSE, because no instance was made.
  EXPECT_EQ((std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE}), Messages(codec_.Calls()));
}

TEST_F(CompressorsTest, DrawCallsPassEveryArgumentInItsPlace) {
  HIC hic = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_DRAW);
  ASSERT_NE(nullptr, hic);
  BITMAPINFOHEADER format{};
  format.biSize = sizeof(format);
  format.biSizeImage = 1234;
  // Made-up handle values: the test only compares them and expects them back unchanged.
  const auto palette = reinterpret_cast<HPALETTE>(0x11);
  const auto window = reinterpret_cast<HWND>(0x22);
  const auto dc = reinterpret_cast<HDC>(0x33);
  // The coordinates run from 1 to 8 and the rate and scale differ, so two swapped arguments would
  // show up in the comparisons below.
  ASSERT_EQ(0u, ICDrawBegin(hic, ICDRAW_HDC, palette, window, dc, 1, 2, 3, 4, &format, 5, 6, 7, 8, 25, 2));
  BYTE data[16] = {};
  ASSERT_EQ(0u, ICDraw(hic, ICDRAW_NOTKEYFRAME, &format, data, sizeof(data), 42));

  std::vector<RecordingCodec::Call> begins = codec_.Calls(ICM_DRAW_BEGIN);
  ASSERT_EQ(1u, begins.size());
  const ICDRAWBEGIN& b = begins[0].Begin;
  // The second message parameter carries the block's size, which a codec may check before reading
  // it.
  EXPECT_EQ(static_cast<LPARAM>(sizeof(ICDRAWBEGIN)), begins[0].Param2);
  EXPECT_EQ(ICDRAW_HDC, b.dwFlags);
  EXPECT_EQ(palette, b.hpal);
  EXPECT_EQ(window, b.hwnd);
  EXPECT_EQ(dc, b.hdc);
  EXPECT_EQ((std::vector<INT>{1, 2, 3, 4, 5, 6, 7, 8}),
            (std::vector<INT>{b.xDst, b.yDst, b.dxDst, b.dyDst, b.xSrc, b.ySrc, b.dxSrc, b.dySrc}));
  // The format is expected as the caller's own pointer, not a copy.
  EXPECT_EQ(&format, b.lpbi);
  EXPECT_EQ(25u, b.dwRate);
  EXPECT_EQ(2u, b.dwScale);

  std::vector<RecordingCodec::Call> draws = codec_.Calls(ICM_DRAW);
  ASSERT_EQ(1u, draws.size());
  const ICDRAW& d = draws[0].Draw;
  EXPECT_EQ(static_cast<LPARAM>(sizeof(ICDRAW)), draws[0].Param2);
  EXPECT_EQ(ICDRAW_NOTKEYFRAME, d.dwFlags);
  EXPECT_EQ(&format, d.lpFormat);
  EXPECT_EQ(data, d.lpData);
  // 16 bytes, the length of the array and not of a pointer to it.
  EXPECT_EQ(sizeof(data), d.cbData);
  EXPECT_EQ(42, d.lTime);
  ICClose(hic);
}

}  // namespace
