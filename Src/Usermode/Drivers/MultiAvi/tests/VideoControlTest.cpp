// The video control block the board's whole-playback record maps to, and back.
#include "VideoControl.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoControl, FromTheBoardsRecord) {
  const struct {
    DWORD standard, outputMode, outputKind;
    WORD width, height, flags;
    DWORD last;
  } rows[] = {
      {1, 0, 7, 768, 576, 0x0000, 0}, {0, 0, 0, 640, 480, 0x1000, 0}, {2, 1, 1, 768, 576, 0x7004, 3},
      {4, 2, 2, 768, 576, 0x2004, 5}, {3, 2, 3, 640, 480, 0x3004, 5}, {8, 9, 4, 640, 480, 0x4000, 0},
      {9, 0, 5, 0, 0, 0x0000, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.standard);
    auto all = KivRecord<KivAllParams>(KIV_ALLP);
    all.dwStandard = 0x10000 | r.standard;  // only the low 16 bits are the standard
    all.dwOutputMode = r.outputMode;
    all.dwOutputKind = r.outputKind;
    CodecVideoControl v{};
    v.wReserved = 9;
    v.dwReserved = 9;
    VideoControlFromAllParams(all, &v);
    EXPECT_EQ(v.wStandard, r.standard);
    EXPECT_EQ(v.wWidth, r.width);
    EXPECT_EQ(v.wHeight, r.height);
    EXPECT_EQ(v.wMode, VCTL_MODE);
    EXPECT_EQ(v.wFlags, r.flags);
    EXPECT_EQ(v.dwLast, r.last);
    EXPECT_EQ(v.wReserved, 0);
    EXPECT_EQ(v.dwReserved, 0u);
  }
}

TEST(VideoControl, BackToTheBoardsRecord) {
  const struct {
    WORD mode, flags;
    DWORD last, outputMode, outputKind, square;
  } rows[] = {
      {3, 0x5004, 3, 1, 0, 7},  // 0x1000 is among the mode-1 flags
      {0, 0x2004, 5, 2, 1, 1}, {1, 0x4004, 7, 1, 4, 1}, {3, 0x0004, 1, 6, 6, 7},
      {3, 0x1004, 2, 0, 6, 7},  // without bit 0 of the last word the output is off
      {3, 0x1000, 3, 0, 6, 7},  // as without the output flag
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    auto all = KivRecord<KivAllParams>(KIV_ALLP);
    all.dwOutputMode = 6;
    all.dwOutputKind = 6;
    all.dwSquare = 7;
    CodecVideoControl v{};
    v.wStandard = 2;
    v.wMode = r.mode;
    v.wFlags = r.flags;
    v.dwLast = r.last;
    AllParamsFromVideoControl(v, &all);
    EXPECT_EQ(all.dwStandard, 2u);
    EXPECT_EQ(all.dwOutputMode, r.outputMode);
    EXPECT_EQ(all.dwOutputKind, r.outputKind);
    EXPECT_EQ(all.dwSquare, r.square);
  }
}

}  // namespace
