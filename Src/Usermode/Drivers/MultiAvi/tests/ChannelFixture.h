// What the channel and segment tests share: our writers' captures on a scratch drive, the
// machine's MJPEG draw codec and one wave-out device, and which frame a shown picture is.
#pragma once

#include <vector>

#include "AviSourceTestSupport.h"
#include "ChannelPlayer.h"

namespace ChannelTest {

constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms, the captures' frame period
constexpr DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');

class PlayTest : public WeftixTest::ReaderTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The frame number among [0, limit) whose picture is shown (frame n of a capture is
  // MakeJpegFrame(n)).
  int FrameShown(const ShownFrame& shown, int limit);
  // Every byte the player's wave-out device played.
  static std::vector<BYTE> Played(Player& player);

 private:
  const std::vector<BYTE>& Picture(int number);

  std::vector<std::vector<BYTE>> pictures_;
};

}  // namespace ChannelTest
