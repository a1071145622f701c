// The road's module functions on their own: the playback geometry of a format and a frame's
// comment tag, the geometry cache, and where a frame lands in the buffer table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "PlayRoad.h"
#include "RenderDefaults.h"

namespace {

// The buffer table stores addresses as DWORDs, so the pointers passed here must fit in 32 bits.
DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// Returns a block with the playback defaults for PAL. The field order, mode and frame period that
// come back with it are dropped, since each test supplies what it needs.
LumoParamsBlock PalBlock() {
  LumoParamsBlock block{};
  LumoDriverInfo info{};
  info.Version = 1;
  LONG order = 0, mode = 0;
  DWORD period = 0;
  DefaultPlayModeParams(&block, &info, &order, &mode, &period, 0);
  return block;
}

BITMAPINFOHEADER Format(LONG width, LONG height) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof(b);
  b.biWidth = width;
  b.biHeight = height;
  return b;
}

// A frame with a comment segment at `at` whose payload begins with `tag`.
std::vector<BYTE> TaggedFrame(size_t at, const char* tag) {
  std::vector<BYTE> frame(64, 0);
  frame[0] = 0xFF, frame[1] = 0xD8;
  // The marker FF FE is followed by a big-endian length of 8, which counts its own two bytes. With
  // `at` equal to 2 the length is in bytes 4 and 5 and the tag in bytes 6 to 9.
  frame[at] = 0xFF, frame[at + 1] = 0xFE, frame[at + 2] = 0, frame[at + 3] = 8;
  std::memcpy(&frame[at + 4], tag, 4);
  return frame;
}

// One row gives the format and tag that go in and the geometry expected back. The block sizes can
// be larger than the format; the offsets then centre the picture in the block.
struct GeometryCase {
  const char* name;
  LONG width, height;
  const char* tag;  // null: untagged
  LONG fieldOrder;
  DWORD fields, blockWidth, blockHeight, xOffset, yOffset;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, FollowsTheFormatAndTheFramesTag) {
  const GeometryCase c = GetParam();
  LumoParamsBlock block = PalBlock();
  const BITMAPINFOHEADER format = Format(c.width, c.height);
  // An untagged case still gets a comment segment, with other text in it, so it is the tag's text
  // that counts and not the presence of a comment.
  const std::vector<BYTE> frame = TaggedFrame(2, c.tag ? c.tag : "Lumo");
  // Starting from a value that no case expects shows that the call really writes the order.
  LONG order = -1;
  ASSERT_EQ(ComputePlayGeometry(&block, &format, &order, frame.data(), static_cast<UINT>(frame.size()), TRUE), S_OK);
  EXPECT_EQ(order, c.fieldOrder);
  const LumoModeParams& p = block.Params;
  EXPECT_EQ(p.Fields, c.fields);
  EXPECT_EQ(p.Width, c.blockWidth);
  EXPECT_EQ(p.Height, c.blockHeight);
  EXPECT_EQ(p.XOffset, c.xOffset);
  EXPECT_EQ(p.YOffset, c.yOffset);
  EXPECT_EQ(p.WindowWidth, static_cast<DWORD>(c.width));
  EXPECT_EQ(p.WindowHeight, static_cast<DWORD>(c.height));
}

// SmallCentred shows the centring in both directions: (384 - 352) / 2 is 16 and (288 - 240) / 2 is
// 24. The 720 wide cases leave (768 - 720) / 2, which is 24, on the left.
INSTANTIATE_TEST_SUITE_P(
    Pal, Geometry,
    ::testing::Values(GeometryCase{"HalfTagged", 384, 288, "Tarn", 0, 1, 384, 288, 0, 0},
                      GeometryCase{"HalfUntagged", 384, 288, nullptr, 1, 2, 384, 288, 0, 0},
                      GeometryCase{"Wide720Tagged", 720, 576, "Tarn", 0, 0, 768, 576, 24, 0},
                      GeometryCase{"Wide720Untagged", 720, 576, nullptr, 1, 3, 768, 576, 24, 0},
                      GeometryCase{"SmallCentred", 352, 240, nullptr, 1, 2, 384, 288, 16, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, AFormatLargerThanTheStandardIsRefusedAndLeavesTheBlock) {
  LumoParamsBlock block = PalBlock();
  // The whole block is compared byte for byte, so a refusal after a partial update would show.
  const LumoParamsBlock before = block;
  const BITMAPINFOHEADER format = Format(800, 600);
  LONG order = 0;
  EXPECT_EQ(ComputePlayGeometry(&block, &format, &order, nullptr, 0, TRUE), E_UNEXPECTED);
  EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
}

TEST(Geometry, OnlyTheFirstCommentWithinTheFirstHundredBytesCounts) {
  LumoParamsBlock block = PalBlock();
  const BITMAPINFOHEADER format = Format(384, 288);
  LONG order = 0;
  std::vector<BYTE> late(200, 0);
  // The marker is well inside the 200 bytes passed in, so it is ignored for its position and not
  // because the data ends.
  late[120] = 0xFF, late[121] = 0xFE;
  std::memcpy(&late[124], "Tarn", 4);
  ComputePlayGeometry(&block, &format, &order, late.data(), static_cast<UINT>(late.size()), TRUE);
  EXPECT_EQ(order, 1);
  // A frame that ends inside the tag is untagged, and nothing past it is read.
  std::vector<BYTE> cut = TaggedFrame(2, "Tarn");
  // The tag fills bytes 6 to 9, so a length of 8 leaves only its first two characters.
  ComputePlayGeometry(&block, &format, &order, cut.data(), 8, TRUE);
  EXPECT_EQ(order, 1);
}

TEST(ParamCache, SendsTheBlockOnlyWhenTheGeometryChanged) {
  // The cache belongs to the module and outlives a test, so it is emptied first; otherwise the
  // first result would depend on what ran before.
  ClearParamCache();
  LumoParamsBlock block = PalBlock();
  EXPECT_EQ(UpdateParamCache(&block), 1);
  EXPECT_EQ(UpdateParamCache(&block), 0);
  block.Params.Quality = 100;  // not geometry
  EXPECT_EQ(UpdateParamCache(&block), 0);
  block.Params.XOffset = 8;
  EXPECT_EQ(UpdateParamCache(&block), 1);
  EXPECT_EQ(UpdateParamCache(nullptr), 0);
  ClearParamCache();
  EXPECT_EQ(UpdateParamCache(&block), 1);
}

// Builds a small table of four 64-byte buffers, all free, in the form the driver's map describes.
// The headers and the map hold plain addresses of the fixture's own arrays.
class Slots : public ::testing::Test {
 protected:
  static constexpr DWORD kCount = 4, kSize = 64;
  void SetUp() override {
    for (DWORD i = 0; i < kCount; ++i) headers_[i] = {LUMO_BUFFER_FREE, 0, 0, Address(buffers_[i])};
    map_.VideoBufferCount = kCount;
    map_.VideoBufferSize = kSize;
    map_.VideoHeaders = Address(headers_);
  }
  // Sets the states from entry 0 onwards and leaves any entries not named alone. The list must not
  // be longer than kCount.
  void States(std::initializer_list<DWORD> states) {
    DWORD i = 0;
    for (DWORD s : states) headers_[i++].State = s;
  }
  LumoBufferHeader headers_[kCount]{};
  BYTE buffers_[kCount][kSize]{};
  LumoBufferMap map_{};
  const BYTE frame_[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// Entry 0 is free and the position starts there, yet the frame goes to entry 3, after the filled
// run, so that it is queued last. The old sequence number 7 becomes the stamp, and the counter
// moves on to 8.
TEST_F(Slots, AFrameGoesBehindTheQueuedRunWithItsLengthAndStamp) {
  States({LUMO_BUFFER_FREE, LUMO_BUFFER_FILLED, LUMO_BUFFER_FILLED, LUMO_BUFFER_FREE});
  LONG sequence = 7, position = 0;
  ASSERT_EQ(PutFrameInSlot(&map_, frame_, sizeof(frame_), &sequence, &position), S_OK);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(sequence, 8);
  EXPECT_EQ(headers_[3].State, LUMO_BUFFER_FILLED);
  EXPECT_EQ(headers_[3].Length, sizeof(frame_));
  EXPECT_EQ(headers_[3].Stamp, 7u);
  EXPECT_EQ(std::memcmp(buffers_[3], frame_, sizeof(frame_)), 0);
}

// Entries 2 and 3 are filled, so the search passes the end of the table and takes entry 0, the
// first free one after the wrap.
TEST_F(Slots, TheSearchWrapsToTheStartOfTheTable) {
  States({LUMO_BUFFER_FREE, LUMO_BUFFER_FREE, LUMO_BUFFER_FILLED, LUMO_BUFFER_FILLED});
  LONG sequence = 0, position = 2;
  ASSERT_EQ(PutFrameInSlot(&map_, frame_, sizeof(frame_), &sequence, &position), S_OK);
  EXPECT_EQ(position, 0);
}

TEST_F(Slots, AFullTableRefusesAndOnlyMovesThePosition) {
  States({LUMO_BUFFER_FILLED, LUMO_BUFFER_FILLED, LUMO_BUFFER_FILLED, LUMO_BUFFER_FILLED});
  LONG sequence = 5, position = 2;
  EXPECT_EQ(PutFrameInSlot(&map_, frame_, sizeof(frame_), &sequence, &position), E_FAIL);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(sequence, 5);
  for (const auto& h : headers_) EXPECT_EQ(h.Length, 0u);
}

// The frame has 65 bytes for a buffer of 64. The buffers lie next to each other in memory, so a
// copy one byte too long would show in the first byte of buffer 1.
TEST_F(Slots, AFrameLargerThanABufferIsRefusedUnwritten) {
  std::vector<BYTE> big(kSize + 1, 0xAB);
  LONG sequence = 0, position = 0;
  EXPECT_EQ(PutFrameInSlot(&map_, big.data(), static_cast<UINT>(big.size()), &sequence, &position), E_FAIL);
  EXPECT_EQ(headers_[0].State, LUMO_BUFFER_FREE);
  EXPECT_EQ(buffers_[1][0], 0);
}

TEST_F(Slots, ReleaseGivesTheEntryBackAndRestoresThePosition) {
  LONG sequence = 3, position = 1;
  ASSERT_EQ(PutFrameInSlot(&map_, frame_, sizeof(frame_), &sequence, &position), S_OK);
  // The last argument is the position to go back to. The sequence also returns, from 4 to 3, so
  // the next frame gets the stamp that was given up.
  ASSERT_EQ(ReleaseSlot(&map_, &sequence, &position, 1), S_OK);
  EXPECT_EQ(sequence, 3);
  EXPECT_EQ(position, 1);
  for (const auto& h : headers_) EXPECT_EQ(h.State, LUMO_BUFFER_FREE);
}

}  // namespace
