// The preview copy reads only inside the overlay mapping and writes only inside the sample.
#include "PreviewCopy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 4 x 3 picture of 2-byte pixels in rows of 12 bytes, each byte its row's number.
struct Overlay {
  PreviewGeometry g{8, 12, 3, false};
  std::vector<BYTE> bytes = std::vector<BYTE>(2 * 12 + 8);
  Overlay() {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i / 12 + 1);
  }
};

TEST(PreviewCopy, RowsArePackedTopDownOrTurnedForABitmap) {
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp);
    Overlay o;
    o.g.bottomUp = bottomUp;
    std::vector<BYTE> sample(24, 0);
    ASSERT_TRUE(CopyPreviewImage(o.g, o.bytes.data(), static_cast<DWORD>(o.bytes.size()), sample.data(), 24));
    for (int row = 0; row < 3; ++row)
      for (int b = 0; b < 8; ++b) EXPECT_EQ(sample[row * 8 + b], bottomUp ? 3 - row : row + 1) << row;
  }
}

TEST(PreviewCopy, AMappingOrSampleTooSmallIsRefusedUntouched) {
  struct Case {
    const char* what;
    DWORD mapBytes, sampleBytes;
    bool copies;
  };
  const Case cases[] = {
      {"the last row ends where the mapping does, short of rows times stride", 32, 24, true},
      {"the mapping is a byte short", 31, 24, false},
      {"the sample is a byte short", 32, 23, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o;
    std::vector<BYTE> sample(24, 0xEE);
    EXPECT_EQ(CopyPreviewImage(o.g, o.bytes.data(), c.mapBytes, sample.data(), c.sampleBytes), c.copies);
    if (!c.copies) EXPECT_EQ(sample, std::vector<BYTE>(24, 0xEE));
  }
  // A stride that walks past a 32-bit mapping size is refused, not wrapped round.
  EXPECT_FALSE(OverlayHolds({8, 0x80000000u, 3, false}, 0xFFFFFFFFu));
}

TEST(PreviewCopy, GeometryComesFromTheOverlayGroup) {
  LumoModeParams p{};
  p.OverlayWindowWidth = 384;
  p.OverlayWindowHeight = 288;
  p.OverlayStride = 768;
  p.OverlayBitsPerPixel = 15;
  p.OverlayPixelFormat = 1;
  PreviewGeometry g = PreviewGeometryOf(p);
  EXPECT_EQ(g.rowBytes, 768u);  // 15 bits take two bytes
  EXPECT_EQ(PreviewImageBytes(g), 221184u);
  EXPECT_TRUE(g.bottomUp);
  p.OverlayPixelFormat = LUMO_OVERLAY_FORMAT_YUV422;
  EXPECT_FALSE(PreviewGeometryOf(p).bottomUp);
}

}  // namespace
