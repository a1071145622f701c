/*
 * Makes the input for the writer tests and runs whole captures with it. Pictures and sound are
 * computed from a frame number or a sample position alone, so the same arguments give the same
 * content again. WriteCapture ties the pieces together: it opens a CCaptureFileWriter, applies the
 * plan's options, adds the streams, writes pictures and sound in turn and closes, while it gathers
 * counts and the first error. Other helpers read finished files back or run command line tools on
 * them and split their output.
 */
#include "WriterTestSupport.h"

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Win/WinGdi.h"

namespace WriterTest {

// The order of the libjpeg calls matters. The colour space must be set before jpeg_set_defaults,
// the sampling factors after it, since it resets them, and the comment marker must go between
// jpeg_start_compress and the first row. That comment carries the frame number, so a frame can be
// recognised in a finished file.
std::vector<uint8_t> MakeJpegFrame(int number, int width, int height, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // 4:2:2, as the board's codec samples.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  char comment[32];
  int n = std::snprintf(comment, sizeof comment, "Tarn frame %d", number);
  jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), static_cast<unsigned>(n));
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Eight vertical bars, with a block 47 pixels wide that moves 7 pixels per frame and wraps
      // at the width. The largest sums are 215, 231 and 207, so no colour wraps in its byte.
      int bar = (x * 8 / width);
      bool block = std::abs(x - (number * 7) % width) < 24 && std::abs(y - height / 2) < 24;
      row[x * 3 + 0] = static_cast<JSAMPLE>(block ? 255 : (bar & 1) * 200 + (y & 15));
      row[x * 3 + 1] = static_cast<JSAMPLE>(block ? 255 : (bar & 2) * 100 + ((x + number) & 31));
      row[x * 3 + 2] = static_cast<JSAMPLE>(block ? 0 : (bar & 4) * 50 + ((x * y + number) & 7));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> frame(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated this buffer because `out` was null, and jpeg_destroy_compress does not
  // free it.
  std::free(out);
  return frame;
}

// `first` is the position in the whole tone, so chunks join without a jump: 10 frames from 0 and
// 10 from 10 equal 20 from 0. Each channel gets the same sample.
std::vector<uint8_t> MakeTone(DWORD frames, DWORD first) {
  std::vector<uint8_t> pcm(static_cast<size_t>(frames) * kToneBlockAlign);
  for (DWORD i = 0; i < frames; ++i) {
    double t = static_cast<double>(first + i) / kToneRate;
    auto s = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * t)));
    for (int c = 0; c < kToneChannels; ++c) std::memcpy(&pcm[i * kToneBlockAlign + c * 2], &s, 2);
  }
  return pcm;
}

std::vector<uint8_t> MjpgFormat(int width, int height) {
  std::vector<uint8_t> format(kMjpgFormatBytes, 0);
  // Only the header is filled in. biSize names the whole block, and what follows the header stays
  // zero.
  BITMAPINFOHEADER bih{};
  bih.biSize = kMjpgFormatBytes;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = kFccMjpg;
  bih.biSizeImage = static_cast<DWORD>(width * height * 3);
  std::memcpy(format.data(), &bih, sizeof bih);
  return format;
}

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = static_cast<WORD>(channels * 2);
  wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
  wfx.cbSize = 0;
  return wfx;
}

// Nothing is copied: the header only points at the caller's bytes, which must outlive it.
BUFFERHDR Lend(const void* data, size_t length, WORD kind) {
  BUFFERHDR h{};
  h.cbSize = sizeof h;
  h.pData = static_cast<LPBYTE>(const_cast<void*>(data));
  h.cbBuffer = static_cast<DWORD>(length);
  h.dwLength = static_cast<LONG>(length);
  h.wFlags = kind;
  return h;
}

std::vector<uint8_t> ReadHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives 0 when the four bytes do not lie wholly inside the data, so a 0 may also mean "past the
// end".
uint32_t U32At(const std::vector<uint8_t>& b, uint64_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

uint16_t U16At(const std::vector<uint8_t>& b, uint64_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

bool HaveTool(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string Quote(const std::string& path) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun RunTool(const std::string& command) {
  ToolRun run;
  char errName[] = "/tmp/writer-tool-err-XXXXXX";
  // popen delivers only standard output, so the error text goes through a temporary file. mkstemp
  // is used just to reserve its name.
  int fd = mkstemp(errName);
  if (fd < 0) return run;
  close(fd);
  std::string cmd = command + " 2>" + errName;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  // pclose waits for the command to end, so the error file is complete when it is read below. A
  // command that did not exit normally gives -1.
  int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errName);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(errName);
  return run;
}

std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. If a key comes twice, the
    // later line wins.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    kv[line.substr(0, eq)] = value;
  }
  return kv;
}

}  // namespace WriterTest

#include "AviStreamWriter.h"
#include "CaptureFileWriter.h"

namespace WriterTest {

DWORD ToneFramesPerVideoFrame(LONG usPerFrame) {
  // The product is formed in 64 bits, and the fraction is cut: at a rate of 48000, 33367 us would
  // give 1601, not 1601.6.
  return static_cast<DWORD>(static_cast<ULONGLONG>(kToneRate) * static_cast<ULONGLONG>(usPerFrame) / 1000000u);
}

CaptureResult WriteCapture(const CapturePlan& wanted) {
  CaptureResult result;
  // Keeps the first negative status only. Later calls still run, so one refused chunk does not end
  // the capture.
  auto note = [&result](LONG r) {
    if (r < 0 && result.status == 0) result.status = r;
    return r;
  };
  CCaptureFileWriter front;
  if (note(front.Open(wanted.path.c_str(), wanted.usPerFrame)) < 0) {
    result.setUpStatus = result.status;
    return result;
  }
  // The threshold exists only for the AVI writer; with another writer the cast gives null and the
  // plan's value is passed over.
  if (auto* avi = dynamic_cast<CAviStreamWriter*>(front.GetWriter())) {
    if (wanted.splitThreshold) avi->SetSplitThreshold(wanted.splitThreshold);
  }
  if (wanted.odml >= 0) {
    DWORD choice = static_cast<DWORD>(wanted.odml);
    // A plan value of 3 stands for passing no data at all, and a negative one skips the call.
    note(front.WriteSpecial(kFccSpecialOdml, wanted.odml == 3 ? nullptr : &choice));
  }
  std::vector<uint8_t> format = MjpgFormat(wanted.width, wanted.height);
  BUFFERHDR vf = Lend(format.data(), format.size());
  DWORD video = 0, audio = 0;
  note(front.AddStream(&video, kTwoccDc, &vf, 0, 0));
  WAVEFORMATEX wfx = PcmFormat();
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  if (wanted.withAudio) note(front.AddStream(&audio, kTwoccWb, &af, 0, 0));
  // Taken before the first chunk, so a caller can tell a failed set-up from a failed write.
  result.setUpStatus = result.status;
  DWORD tonePerFrame = ToneFramesPerVideoFrame(wanted.usPerFrame);
  DWORD toneOffered = 0;
  auto putAudio = [&]() {
    // The tone runs on whether or not a chunk went in, as captured sound does.
    const DWORD first = wanted.firstSound + toneOffered;
    std::vector<uint8_t> tone =
        wanted.makeSound ? wanted.makeSound(tonePerFrame, first) : MakeTone(tonePerFrame, first);
    toneOffered += tonePerFrame;
    BUFFERHDR h = Lend(tone.data(), tone.size(), CHUNK_AUDIO);
    // Only sound that went in is counted, though toneOffered has already moved on. If the second
    // chunk is refused, the third still starts at twice tonePerFrame and the file has a gap.
    if (note(front.Write(audio, &h)) < 0) return;
    result.audioSampleFrames += tonePerFrame;
    result.audioBytes += static_cast<DWORD>(tone.size());
    ++result.audioChunks;
  };
  // Sound ahead of the first picture is one chunk extra: 10 frames then offer 11 audio chunks.
  if (wanted.withAudio && wanted.audioFirst) putAudio();
  for (int i = 0; i < wanted.frames; ++i) {
    if (wanted.beforeFrame) wanted.beforeFrame(i);
    const int number = wanted.firstFrame + i;
    std::vector<uint8_t> jpeg = wanted.makeFrame ? wanted.makeFrame(number) : MakeJpegFrame(number);
    BUFFERHDR h = Lend(jpeg.data(), jpeg.size(), CHUNK_KEYFRAME);
    if (note(front.Write(video, &h)) >= 0) ++result.videoFrames;
    if (wanted.withAudio) putAudio();
  }
  if (wanted.beforeClose) wanted.beforeClose();
  note(front.Close());
  return result;
}

}  // namespace WriterTest
