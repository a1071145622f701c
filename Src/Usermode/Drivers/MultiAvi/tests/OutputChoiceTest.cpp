// The outputs the video stream's handler chooses, with the fall-backs when a board, the DV
// hardware or wave-out cannot be used.
#include "OutputChoice.h"

#include <gtest/gtest.h>

#include "BoardAudioOut.h"
#include "BoardVideoOut.h"
#include "DvAudioOut.h"
#include "DvOutput.h"
#include "DvVideoOut.h"
#include "KivClient.h"
#include "Mm/WaveOut.h"
#include "RingHost.h"
#include "User/VersionApi.h"
#include "WaveAudioOut.h"

namespace {

// VideoKind and AudioKind reduce the outputs to these values, so that one table row can state both
// choices.
enum class Chosen { None, Board, Dv, Wave };

// An output that is neither the board's nor DV's is reported as Wave. No row expects Wave for
// video, so such an output fails the comparison.
Chosen VideoKind(IVideoOut* out) {
  if (!out) return Chosen::None;
  if (dynamic_cast<CBoardVideoOut*>(out)) return Chosen::Board;
  return dynamic_cast<CDvVideoOut*>(out) ? Chosen::Dv : Chosen::Wave;
}

Chosen AudioKind(IAudioOut* out) {
  if (!out) return Chosen::None;
  if (dynamic_cast<CBoardAudioOut*>(out)) return Chosen::Board;
  if (dynamic_cast<CDvAudioOut*>(out)) return Chosen::Dv;
  return dynamic_cast<CWaveAudioOut*>(out) ? Chosen::Wave : Chosen::None;
}

TEST(OutputChoice, TheVideoHandlerChoosesAndUnavailableDevicesFallBack) {
  // The board stays started for all rows, so the fall-back in the non-NT row comes from the
  // reported version alone.
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  const struct {
    const char* handler;
    bool nt, dv;
    UINT waveDevices;
    Chosen video, audio;
  } rows[] = {
      {"MJPG", true, true, 1, Chosen::Board, Chosen::Board},
      {"mjpg", true, false, 1, Chosen::Board, Chosen::Board},
      {"MJPG", false, true, 1, Chosen::None, Chosen::Wave},  // the board library needs NT
      {"dvsd", false, true, 1, Chosen::Dv, Chosen::Dv},
      {"dvsd", true, false, 2, Chosen::None, Chosen::Wave},
      {"cvid", true, true, 1, Chosen::None, Chosen::Wave},
      {"\0\0\0\0", true, true, 1, Chosen::None, Chosen::Wave},  // no video stream
      {"cvid", true, true, 0, Chosen::None, Chosen::None},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.handler << " nt " << r.nt << " dv " << r.dv << " wave " << r.waveDevices);
    // Only rows without NT change the version. The reset at the end of the loop body gives the
    // next row the default system again.
    if (!r.nt) UserVersion::SetVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
    SimDv::DvOutput::Instance().SetPresent(r.dv);
    MmWaveOut::SetDeviceCount(r.waveDevices);
    // All four characters are read by index, so the row without a video stream spells out four
    // zero bytes.
    const DWORD handler = MAKEFOURCC(r.handler[0], r.handler[1], r.handler[2], r.handler[3]);
    {
      // The host is declared before the outputs are chosen, so it outlives them.
      RingTest::RecordingHost host;
      EXPECT_EQ(VideoKind(ChooseRingVideoOut(&host, handler).get()), r.video);
      EXPECT_EQ(AudioKind(ChooseAudioOut(&host, handler).get()), r.audio);
    }
    UserVersion::ResetVersion();
  }
  // The device settings outlive the test, so the last row's zero wave devices must not remain.
  SimDv::DvOutput::Instance().SetPresent(true);
  MmWaveOut::SetDeviceCount(1);
}

}  // namespace
