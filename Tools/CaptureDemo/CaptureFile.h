// The AVI file of a capture, written through the capture file writer front: an MJPEG video
// stream and, when asked, a PCM audio stream.
#pragma once

#include <cstdint>
#include <string>

#include "CaptureFileWriter.h"
#include "DemoOptions.h"
#include "Win/MmReg.h"

namespace CaptureDemo {

struct VideoFormat {
  LONG MicroSecPerFrame;
  LONG Width;
  LONG Height;
};

class CaptureFile {
 public:
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // `audio` null: no audio stream.
  bool Open(const std::string& path, AviKind kind, const VideoFormat& video, const WAVEFORMATEX* audio,
            std::string* error);
  bool WriteVideo(const BYTE* data, DWORD length, std::string* error);
  bool WriteAudio(const BYTE* data, DWORD length, std::string* error);
  // Finishes the file: headers and indexes written.
  bool Close(std::string* error);
  bool IsOpen() { return writer_.IsOpen(); }

 private:
  bool Write(DWORD stream, const BYTE* data, DWORD length, WORD kind, std::string* error);

  CCaptureFileWriter writer_;
  DWORD video_ = 0;
  DWORD audio_ = 0;
  bool closedAtLimit_ = false;
};

// A writer result code as text.
std::string WriterError(LONG code);

}  // namespace CaptureDemo
