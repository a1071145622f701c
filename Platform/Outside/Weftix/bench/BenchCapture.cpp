// Writes the bench's capture file through our writers: MJPEG frames of 720 x 576 and PCM sound,
// OpenDML only, until the file holds `bytes`. Kept apart from the reader's code: the writers'
// header blocks have the names of the reader's own.
#include "BenchCapture.h"

#include <vector>

#include "AviStreamWriter.h"
#include "CaptureFileWriter.h"
#include "WriterTestSupport.h"

namespace {

constexpr int kDistinctFrames = 16;
constexpr DWORD kOpenDmlOnly = 2;

}  // namespace

bool WriteBenchCapture(const std::string& machinePath, ULONGLONG bytes) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kDistinctFrames; ++i) frames.push_back(WriterTest::MakeJpegFrame(i, 720, 576, 95));
  size_t average = 0;
  for (const auto& f : frames) average += f.size() / kDistinctFrames;
  const DWORD tonePerFrame = WriterTest::ToneFramesPerVideoFrame(40000);
  const std::vector<uint8_t> tone = WriterTest::MakeTone(tonePerFrame);
  const int count = static_cast<int>(bytes / (average + tone.size() + 64) + 1);

  CCaptureFileWriter front;
  if (front.Open(machinePath.c_str(), 40000) < 0) return false;
  DWORD choice = kOpenDmlOnly;
  front.WriteSpecial(kFccSpecialOdml, &choice);
  std::vector<uint8_t> format = WriterTest::MjpgFormat(720, 576);
  BUFFERHDR vf = WriterTest::Lend(format.data(), format.size());
  WAVEFORMATEX wfx = WriterTest::PcmFormat();
  BUFFERHDR af = WriterTest::Lend(&wfx, sizeof wfx);
  DWORD video = 0, audio = 0;
  if (front.AddStream(&video, kTwoccDc, &vf, 0, 0) < 0 || front.AddStream(&audio, kTwoccWb, &af, 0, 0) < 0) return false;
  for (int i = 0; i < count; ++i) {
    const auto& f = frames[static_cast<size_t>(i % kDistinctFrames)];
    BUFFERHDR v = WriterTest::Lend(f.data(), f.size(), CHUNK_KEYFRAME);
    BUFFERHDR a = WriterTest::Lend(tone.data(), tone.size(), CHUNK_AUDIO);
    if (front.Write(video, &v) < 0 || front.Write(audio, &a) < 0) return false;
  }
  return front.Close() >= 0;
}

