// The memory-to-memory codec's two bridge units on their own: the front end's still-picture
// snapshot and the still-transfer window refuse to work for a driver that left a step out.
// (Their work for a complete driver sequence is checked through the driver's codec mode.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Board/LumoBoard.h"
#include "Board/SnapshotDma.h"
#include "Board/StillTransfer.h"
#include "CodeTableTest.h"

namespace {

using namespace SimBoard;

constexpr uint32_t kExpansionMode = 0xC000005D;  // expansion, one field per buffer, no go-enable

class StillCodecTest : public SimBoardTest::CodeTableTest {
 protected:
  void SetUp() override { Prepare(BoardPreset::TarnPlus); }

  // A 64 x 8 strip of 32-bit pixels into buffer 3, from the code of slot 0.
  void AskForStrip(uint32_t jpegMode, uint32_t display) {
    Bridge& b = board_->GetBridge();
    Hand(0);
    b.Write32(0x008, 0x4D);  // no decimation, 32-bit bitmap pixels
    b.Write32(0x00C, Phys(mem_->Buffer[3]));
    b.Write32(0x000, 20 << 10 | 83);
    b.Write32(0x004, 2 << 10 | 9);
    b.Write32(0x018, display | 8 << 12 | 64);
    b.Write32(0x014, 0x100 | SnapshotDma::kSnapshot | SnapshotDma::kFrameGrab);
    b.Write32(CodeDma::kJpegMode, jpegMode);
    b.Write32(CodeDma::kJpegProcess, CodeDma::kProcessRunning);
    Machine::Stall(10 * SnapshotDma::kStripTime);
  }
};

TEST_F(StillCodecTest, ASnapshotIsNotTakenWithAStepLeftOut) {
  const struct {
    const char* name;
    uint32_t mode;
    uint32_t display;
    const char* failure;  // null: whichever codec step comes first
  } cases[] = {
      {"codec not set up", kExpansionMode, OverlayDma::kDisplayOn, nullptr},
      {"display off", kExpansionMode, 0, "display off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(mem_->Buffer[3], 0xEE, 64 * 4);
    AskForStrip(c.mode, c.display);
    EXPECT_EQ(board_->Snapshot().Strips(), 0u);
    if (c.failure)
      EXPECT_EQ(board_->Snapshot().LastFailure(), c.failure);
    else
      EXPECT_FALSE(board_->Snapshot().LastFailure().empty());
    EXPECT_TRUE(board_->GetBridge().Stored(SnapshotDma::kStride) & SnapshotDma::kFrameGrab);
    EXPECT_EQ(mem_->Buffer[3][0], 0xEE);
    board_->GetBridge().Write32(CodeDma::kJpegProcess, 0);
  }
}

TEST_F(StillCodecTest, TheStillWindowIsBusyAndCodesNothingUntilTheCodecCompresses) {
  Bridge& b = board_->GetBridge();
  Hand(0);
  b.Write32(StillTransfer::kHActive, 0x10000 | 16);
  b.Write32(StillTransfer::kVActive, 0x10000 | 8);
  b.Write32(CodeDma::kJpegMode, 0xA0000059);
  b.Write32(StillTransfer::kSystemControl, StillTransfer::kTransferOn | 0xFF);  // GPIO lines left inputs
  EXPECT_EQ(b.Read32(StillTransfer::kWindow) & StillTransfer::kBusy, StillTransfer::kBusy);
  for (int i = 0; i < 16 * 8; ++i) b.Write32(StillTransfer::kWindow + 4 * (i % 64), 0x00808080);
  EXPECT_EQ(board_->Still().Pictures(), 0u);
  EXPECT_EQ(board_->Still().LastFailure(), "codec not started");
  EXPECT_EQ(mem_->StatCom[0] & 1, 0u);  // the slot stays the bridge's
}

}  // namespace
