/*
 * Puts a capture's MJPEG video and optional PCM audio into an AVI file through CCaptureFileWriter.
 * Open creates the file, picks the index style and adds the streams, keeping the stream ids that
 * WriteVideo and WriteAudio pass to the shared Write. Negative writer results become text in the
 * caller's error string and a false return. Reaching the AVI 1.0 size limit also returns false,
 * and Close then has nothing left to do.
 */
#include "CaptureFile.h"

#include <cstdio>

#include "AviStreamWriter.h"
#include "User/WinBase.h"
#include "Win/WinGdi.h"

namespace CaptureDemo {

namespace {

constexpr FOURCC kFccMjpg = mmioFOURCC('M', 'J', 'P', 'G');

// The header only points at the caller's bytes, so they must stay alive while it is in use.
BUFFERHDR Lend(const void* data, DWORD length, WORD kind) {
  BUFFERHDR h{};
  h.cbSize = sizeof h;
  h.pData = static_cast<LPBYTE>(const_cast<void*>(data));
  h.cbBuffer = length;
  h.dwLength = static_cast<LONG>(length);
  h.wFlags = kind;
  return h;
}

}  // namespace

std::string WriterError(LONG code) {
  switch (code) {
    case CFW_E_NOWRITER: return "no writer for this file name";
    case CFW_E_NOTOPEN: return "the file is not open";
    case CFW_E_STREAMTYPE: return "unknown stream type";
    case CFW_E_CHUNKID: return "unknown stream";
    case CFW_E_CREATE: return "the file cannot be created";
    case CFW_E_WRITE: return "a write to the file failed";
    case CFW_S_CLOSED4GB: return "the AVI 1.0 file reached its 4 GB limit and was closed";
    default: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "writer error 0x%08X", static_cast<unsigned>(code));
  return text;
}

bool CaptureFile::Open(const std::string& path, AviKind kind, const VideoFormat& video, const WAVEFORMATEX* audio,
                       std::string* error) {
  LONG r = writer_.Open(path.c_str(), video.MicroSecPerFrame);
  if (r < 0) {
    *error = "opening " + path + ": " + WriterError(r);
    return false;
  }
  // The "odml" choice 0 is AVI 1.0 with 'idx1' only; no choice is OpenDML with 'idx1' too.
  DWORD avi10 = 0;
  r = writer_.WriteSpecial(kFccSpecialOdml, kind == AviKind::Avi10 ? &avi10 : nullptr);
  if (r >= 0) {
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = video.Width;
    bih.biHeight = video.Height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = kFccMjpg;
    // The uncompressed size at 3 bytes a pixel: 720 x 576 gives 1,244,160.
    bih.biSizeImage = static_cast<DWORD>(video.Width * video.Height * 3);
    BUFFERHDR format = Lend(&bih, sizeof bih, 0);
    r = writer_.AddStream(&video_, kTwoccDc, &format, 0, 0);
  }
  // Each step runs only if the one before succeeded, so r keeps the first failure for the message
  // below.
  if (r >= 0 && audio) {
    WAVEFORMATEX wfx = *audio;
    wfx.cbSize = 0;
    BUFFERHDR format = Lend(&wfx, sizeof wfx, 0);
    r = writer_.AddStream(&audio_, kTwoccWb, &format, 0, 0);
  }
  if (r < 0) {
    *error = "setting up " + path + ": " + WriterError(r);
    // The file is already open here, so it is closed before the failure is returned.
    writer_.Close();
    return false;
  }
  return true;
}

bool CaptureFile::Write(DWORD stream, const BYTE* data, DWORD length, WORD kind, std::string* error) {
  BUFFERHDR h = Lend(data, length, kind);
  const LONG r = writer_.Write(stream, &h);
  // This code is not negative, so it needs its own test; the flag lets Close succeed later.
  if (r == CFW_S_CLOSED4GB) closedAtLimit_ = true;
  if (r < 0 || r == CFW_S_CLOSED4GB) {
    // The writer keeps the file readable up to its last whole chunk; a full disk is named.
    *error = r == CFW_E_WRITE && GetLastError() == ERROR_DISK_FULL ? "the disk is full" : WriterError(r);
    return false;
  }
  return true;
}

bool CaptureFile::WriteVideo(const BYTE* data, DWORD length, std::string* error) {
  // Every sample is marked as a key frame, since a JPEG picture decodes without its neighbours.
  return Write(video_, data, length, CHUNK_KEYFRAME, error);
}

bool CaptureFile::WriteAudio(const BYTE* data, DWORD length, std::string* error) {
  return Write(audio_, data, length, CHUNK_AUDIO, error);
}

bool CaptureFile::Close(std::string* error) {
  if (closedAtLimit_ || !writer_.IsOpen()) return true;
  const LONG r = writer_.Close();
  if (r < 0) {
    *error = "finishing the file: " + WriterError(r);
    return false;
  }
  return true;
}

}  // namespace CaptureDemo
