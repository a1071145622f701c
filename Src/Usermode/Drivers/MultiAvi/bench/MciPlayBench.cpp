// A 60-second PAL capture with audio, written by our writers, opened through the MCI layer and
// played to a started board on simulated time. Every frame carries its number in the picture,
// every sound frame its index, so the board model's video output and audio codec tell which
// frame and which sound appeared when.
//
// On time: the slots are counted from the field on which frame 0 first appeared, one frame
// period (two fields at 25 frames a second) each; frame n is on time when it is shown on both
// fields of slot n and on none before. A frame first shown in a later slot, or in part of its
// own, is late; one never shown is skipped; one shown on more fields than a frame period (as
// when the next is missing) is repeated, the last frame excepted, which the output holds after
// the end.
//
// Prints the breakdown, the real time the play took, and last "mci-play ratio: X" = frames on
// time / frames in the file (1.0: every frame on time).
#include <gtest/gtest.h>  // the started board comes from the library tests' support

#include <chrono>
#include <cstdio>
#include <string>

#include "Board/AudioCodec.h"
#include "CachedFile.h"
#include "KivClient.h"
#include "Mm/Mci.h"
#include "PlayMaterial.h"
#include "RegEntry.h"
#include "Testing/ScratchDrive.h"
#include "User/WinBase.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kFramesPerSecond = 25;
constexpr int kFrames = kSeconds * kFramesPerSecond;
constexpr int kFieldsPerFrame = 2;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Fail(const char* what, MCIERROR error = 0) {
  std::fprintf(stderr, "mci-play: %s (%u)\n", what, error);
  std::puts("mci-play ratio: 0");
  return 1;
}

}  // namespace

int main() {
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  if (!board.Started()) return Fail("the board did not start");
  LumoTesting::ScratchDrive drive;
  DWORD zero = 0, size = sizeof zero;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  MmMci::RegisterSystemDrivers();
  MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");

  const Clock::time_point made = Clock::now();
  const std::string path = drive.Path("capture.avi");
  if (PlayMaterial::WriteRecording({{path, kFrames}}) != 0) return Fail("the capture could not be written");
  const double makeSeconds = SecondsSince(made);

  char answer[64] = {};
  if (MCIERROR e = mciSendStringA(("open " + path + " type ravoavi alias movie").c_str(), answer, sizeof answer, nullptr))
    return Fail("open", e);
  board.Board().Output().Clear();
  const std::vector<uint8_t>::size_type playedBefore = board.Board().Audio()->Played().size();

  const DWORD startTick = timeGetTime();
  const Clock::time_point started = Clock::now();
  const MCIERROR played = mciSendStringA("play movie wait", nullptr, 0, nullptr);
  const double playSeconds = SecondsSince(started);
  const DWORD simulatedMs = timeGetTime() - startTick;
  mciSendStringA("close movie", nullptr, 0, nullptr);
  if (played) return Fail("play", played);
  // The output keeps its latest fields only; the whole play must be among them.
  if (board.Board().Output().Count() > SimBoard::VideoOutput::kKeptFields) return Fail("the play outran the field record");

  const PlayMaterial::Timeline t =
      PlayMaterial::Analyse(board.Board().Output().Fields(), PlayMaterial::Run(0, kFrames), kFieldsPerFrame);
  std::vector<uint8_t> bytes = board.Board().Audio()->Played();
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(playedBefore));
  const std::vector<uint16_t> sound = PlayMaterial::RampValues(bytes);
  const size_t unbroken = PlayMaterial::FirstBreak(sound);
  const size_t soundTotal = static_cast<size_t>(kFrames) * PlayMaterial::SoundFramesPerFrame();

  std::printf("mci-play: %d frames (%d s PAL with audio), written in %.2f s; played in %.2f real s for %.2f simulated s\n",
              kFrames, kSeconds, makeSeconds, playSeconds, simulatedMs / 1000.0);
  std::printf("mci-play: %s\n", PlayMaterial::Describe(t).c_str());
  std::printf("mci-play: sound %zu of %zu sound frames at the codec, first %d, unbroken for %zu\n", sound.size(),
              soundTotal, sound.empty() ? -1 : sound.front(), unbroken);
  std::printf("mci-play ratio: %.4f\n", static_cast<double>(t.onTime) / kFrames);
  return 0;
}
