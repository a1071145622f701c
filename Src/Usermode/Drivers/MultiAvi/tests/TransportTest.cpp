// The transport commands as an MCI client meets them: captures written by our writers (frame n
// shows the picture of MakeJpegFrame(n)) played through RavoAx.dll to a started board, to the
// draw codec and wave-out, and to the DV device, in simulated machine time; what each output got,
// and when, shows which frames were played.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "ChannelFixture.h"
#include "DvOutput.h"
#include "Kernel/MachineClock.h"
#include "KivClient.h"
#include "MciAviInstance.h"
#include "Mm/Mci.h"
#include "Mm/WaveOut.h"
#include "User/WinBase.h"
#include "User/WinUser.h"
#include "Vfw/FrameStore.h"

namespace {

using ChannelTest::kFrame;
using WeftixTest::Bytes;

constexpr REFERENCE_TIME kFieldPeriod = 200000;  // 20 ms, 625 lines

class TransportTest : public ChannelTest::PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    StartMachine();
    MmMci::RegisterSystemDrivers();
    MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");
  }
  void TearDown() override {
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    PlayTest::TearDown();
  }
  // What the machine has besides the codec and wave-out, set up before the MCI layer's entries.
  virtual void StartMachine() {}

  std::string Send(const std::string& command, HWND callback = nullptr) {
    char answer[128] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), answer, sizeof(answer), callback);
    return error ? "error " + std::to_string(error) : answer;
  }
  // Opens one of our files as "movie"; its device id, 0 on failure.
  MCIDEVICEID Open(const std::string& file) {
    const std::string path = drive.Path(file);
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = "ravoavi";
    open.lpstrElementName = path.c_str();
    open.lpstrAlias = "movie";
    const MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS,
                                           reinterpret_cast<DWORD_PTR>(&open));
    EXPECT_EQ(0u, error) << file;
    return error ? 0 : open.wDeviceID;
  }
  // Lets machine time pass until the movie stands still, at most `ms`.
  bool WaitStopped(DWORD ms = 60000) {
    for (DWORD waited = 0; Send("status movie mode") != "stopped"; waited += 10) {
      if (waited >= ms) return false;
      Sleep(10);
    }
    return true;
  }
};

// The pictures at the board's video output, runs of one picture collapsed, with the field each
// appeared in first.
struct BoardPicture {
  std::vector<uint8_t> samples;
  uint64_t field;
};

std::vector<BoardPicture> BoardPictures(KivTest::StartedBoard& board) {
  std::vector<BoardPicture> shown;
  for (const auto& field : board.Board().Output().Fields())
    if (field.Picture && (shown.empty() || shown.back().samples != field.Picture->Samples))
      shown.push_back({field.Picture->Samples, field.Field});
  return shown;
}

class BoardTransportTest : public TransportTest {
 protected:
  void StartMachine() override {
    board = std::make_unique<KivTest::StartedBoard>(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
    ASSERT_TRUE(board->Started());
  }
  void TearDown() override {
    TransportTest::TearDown();
    board.reset();
  }
  std::unique_ptr<KivTest::StartedBoard> board;
};

TEST_F(BoardTransportTest, APlayShowsEveryFrameInOrderOnTimeAndPlaysTheSoundAtTheCodec) {
  constexpr int kFrames = 30;
  Write("a.avi", kFrames);
  ASSERT_NE(0u, Open("a.avi"));
  board->Board().Output().Clear();
  const size_t playedBefore = board->Board().Audio()->Played().size();

  EXPECT_EQ("", Send("play movie wait"));
  EXPECT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));

  const std::vector<BoardPicture> shown = BoardPictures(*board);
  ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> jpeg = WriterTest::MakeJpegFrame(n);
    EXPECT_EQ(SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size())->Samples, shown[n].samples) << n;
    // A frame lasts two fields.
    if (n > 0) EXPECT_EQ(shown[n - 1].field + kFrame / kFieldPeriod, shown[n].field) << n;
  }

  // The codec plays high byte first.
  const std::vector<uint8_t> played = board->Board().Audio()->Played();
  const std::vector<uint8_t> tone = WriterTest::MakeTone(kFrames * WriterTest::ToneFramesPerVideoFrame(40000));
  const size_t count = played.size() - playedBefore;
  ASSERT_GT(count, tone.size() / 2) << "the sound of the play reached the codec";
  ASSERT_LE(count, tone.size());
  for (size_t i = 0; i + 1 < count; i += 2) {
    ASSERT_EQ(played[playedBefore + i], tone[i + 1]) << i;
    ASSERT_EQ(played[playedBefore + i + 1], tone[i]) << i;
  }
}

}  // namespace
