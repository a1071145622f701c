#include <gtest/gtest.h>

#include "StartIO.h"

namespace {

TEST(MergeParams, FoldsTheSettingsIntoTheFlagsOfASettingsAwareBoard) {
  struct Case {
    DWORD agc, videoLoop, vtxLoop, audioLoop, videoOutMode;
    DWORD videoIn, videoOut, audioIn;
  } cases[] = {
      {0, 0, 1, 0, 0, 0x00, 0x00, 0x0},
      {1, 0, 1, 0, 0, 0x40, 0x00, 0x0},
      {0, 1, 1, 0, 0, 0x01, 0x00, 0x0},
      {0, 0, 0, 0, 0, 0x00, 0x80, 0x0},
      {0, 0, 1, 1, 0, 0x00, 0x00, 0x4},
      {0, 0, 1, 0, 1, 0x00, 0x02, 0x0},
      {0, 0, 1, 0, 2, 0x00, 0x00, 0x0},  // only 1 selects 720-pixel output
      {1, 1, 0, 1, 1, 0x41, 0x82, 0x4},
  };
  for (const Case& c : cases) {
    BoardExtension board{};
    board.SettingsAware = 1;
    LumoNonDsSettings s{};
    s.AutomaticGainControl = c.agc;
    s.VideoLoop = c.videoLoop;
    s.VtxLoop = c.vtxLoop;
    s.AudioLoop = c.audioLoop;
    s.VideoOutMode = c.videoOutMode;
    LumoModeParams p{};
    // Every folded bit set beforehand, with neighbours that must stay.
    p.VideoInFlags = 0x41 | 0x10;
    p.VideoOutFlags = 0x82 | 0x01;
    p.AudioInFlags = 0x4 | 0x1;
    MergeParams(&board, &p, &s);
    EXPECT_EQ(p.VideoInFlags, c.videoIn | 0x10);
    EXPECT_EQ(p.VideoOutFlags, c.videoOut | 0x01);
    EXPECT_EQ(p.AudioInFlags, c.audioIn | 0x1);
  }
}

TEST(MergeParams, LeavesTheBlockOfAClientThatIsNotSettingsAware) {
  BoardExtension board{};
  LumoNonDsSettings s{};
  s.AutomaticGainControl = 1;
  LumoModeParams p{};
  p.VideoInFlags = 0x01;
  MergeParams(&board, &p, &s);
  EXPECT_EQ(p.VideoInFlags, 0x01u);
  MergeParams(&board, nullptr, &s);  // no block: nothing to do
}

}  // namespace
