// The capture loop: polls the driver's video and audio buffers as the system's capture clients
// do, turns fields into samples, writes them to the file and hands every buffer back at once.
// It ends when the wanted stretch of video and audio is in the file, or at the first failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BoardClient.h"
#include "CaptureFile.h"
#include "DemoOptions.h"

namespace CaptureDemo {

struct CaptureTarget {
  FieldMode Fields = FieldMode::Frames;
  uint32_t Frames = 0;             // frame periods the video must cover
  uint32_t AudioSampleFrames = 0;  // 0: no audio
  DWORD AudioBlockAlign = 4;
};

struct CaptureStats {
  double Seconds = 0;  // machine time since the start
  uint32_t Frames = 0;
  uint32_t Dropped = 0;
  uint64_t VideoBytes = 0;
  uint64_t AudioBytes = 0;
  uint32_t AudioSampleFrames = 0;
};

class CaptureLoop {
 public:
  static constexpr DWORD kPollMs = 10;
  static constexpr DWORD kTwoFieldPollMs = 5;
  // Without a complete field for this long the board is taken as stalled.
  static constexpr DWORD kNoFieldTimeoutMs = 2000;
  // How long audio may trail the video at the end.
  static constexpr DWORD kAudioTrailMs = 2000;

  CaptureLoop(BoardClient& board, CaptureFile& file, const CaptureTarget& target)
      : board_(board), file_(file), target_(target) {}

  // `progress` is called about once a second of machine time.
  bool Run(const std::function<void(const CaptureStats&)>& progress, std::string* error);
  const CaptureStats& Stats() const { return stats_; }
  // A copy of the last sample written.
  const std::vector<BYTE>& LastSample() const { return last_; }
  // After a time-out: the board signalled no frame either, so it would not finish a stop.
  bool BoardSilent() const { return silent_; }
  // Set when the audio fell short at the end; the video is complete.
  const std::string& Warning() const { return warning_; }

 private:
  bool VideoDone() const { return stats_.Frames > 0 && covered_ >= target_.Frames; }
  bool AudioDone() const { return stats_.AudioSampleFrames >= target_.AudioSampleFrames; }
  bool DrainAudio(std::string* error);
  // Takes the oldest filled video buffer, if any (`took`: it held a complete field); false
  // only on a failure.
  bool TakeVideo(bool* took, std::string* error);
  bool WriteSample(uint32_t frame, std::string* error);

  BoardClient& board_;
  CaptureFile& file_;
  const CaptureTarget target_;
  CaptureStats stats_;
  std::vector<BYTE> sample_;  // being assembled
  bool pending_ = false;      // two fields: the first is in sample_
  uint32_t pendingFrame_ = 0;
  bool haveFirst_ = false;
  uint32_t firstFrame_ = 0;
  uint32_t lastFrame_ = 0;
  uint32_t covered_ = 0;
  std::vector<BYTE> last_;
  std::string warning_;
  DWORD counterAtField_ = 0;  // the board's frame counter at the last complete field
  bool silent_ = false;
};

}  // namespace CaptureDemo
