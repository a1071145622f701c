// Material for the writer tests: captured-style JPEG frames, a PCM tone, the stream formats the
// capture server hands over, buffer headers, file access and the outside tools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BufferHdr.h"
#include "StreamFileWriter.h"
#include "Win/MmReg.h"

namespace WriterTest {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr DWORD kToneRate = 44100;
constexpr WORD kToneChannels = 2;
constexpr DWORD kToneBlockAlign = 4;
constexpr DWORD kMjpgFormatBytes = 68;
constexpr FOURCC kFccMjpg = mmioFOURCC('M', 'J', 'P', 'G');

// A JPEG field as the board compresses it: a moving test pattern with the frame number in it,
// 4:2:2, with the board's "Tarn" comment segment.
std::vector<uint8_t> MakeJpegFrame(int number, int width = kWidth, int height = kHeight, int quality = 80);
// 16-bit stereo 1 kHz tone, `frames` sample frames from `first` on.
std::vector<uint8_t> MakeTone(DWORD frames, DWORD first = 0);

// The 68-byte video format (BITMAPINFOHEADER and the JPEG tail) and the 18-byte audio format.
std::vector<uint8_t> MjpgFormat(int width = kWidth, int height = kHeight);
WAVEFORMATEX PcmFormat(DWORD rate = kToneRate, WORD channels = kToneChannels);

// A header lending `data` to a writer.
BUFFERHDR Lend(const void* data, size_t length, WORD kind = CHUNK_KEYFRAME);

std::vector<uint8_t> ReadHostFile(const std::string& hostPath);
uint32_t U32At(const std::vector<uint8_t>& b, uint64_t at);
uint16_t U16At(const std::vector<uint8_t>& b, uint64_t at);

// Outside tools.
bool HaveTool(const std::string& name);
struct ToolRun {
  int status = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};
ToolRun RunTool(const std::string& command);
// "key=value" lines (ffprobe's default and flat writers) into a map; later keys win.
std::map<std::string, std::string> KeyValues(const std::string& text);
std::string Quote(const std::string& path);

}  // namespace WriterTest

namespace WriterTest {

// A capture written through the writer front as the capture server does it: video frames made
// by MakeJpegFrame, each followed by one video frame's worth of the tone.
struct CapturePlan {
  std::string path;          // machine path
  LONG usPerFrame = 40000;
  int frames = 50;
  bool withAudio = true;
  bool audioFirst = false;   // one audio buffer ahead of the first frame
  int odml = -1;             // -1: AVI 1.0; else the "odml" choice (3 = NULL parameter)
  LONGLONG splitThreshold = 0;  // 0: the real one
  // The frames and the sound: MakeJpegFrame and MakeTone unless set. A recording split over
  // several files goes on where the last one ended: its first frame number and sound frame.
  int width = kWidth, height = kHeight;  // of the video format
  std::function<std::vector<uint8_t>(int number)> makeFrame;
  std::function<std::vector<uint8_t>(DWORD frames, DWORD first)> makeSound;
  int firstFrame = 0;
  DWORD firstSound = 0;
  // Called before video frame n is written, and before the file is closed (faults to arm).
  std::function<void(int)> beforeFrame;
  std::function<void()> beforeClose;
};
// What the writer reported written: failed writes are not counted.
struct CaptureResult {
  LONG status = 0;  // first failure, else 0
  LONG setUpStatus = 0;  // first failure of Open and AddStream, else 0
  int videoFrames = 0;
  int audioChunks = 0;
  DWORD audioSampleFrames = 0;
  DWORD audioBytes = 0;
};
CaptureResult WriteCapture(const CapturePlan& wanted);
DWORD ToneFramesPerVideoFrame(LONG usPerFrame);

}  // namespace WriterTest
