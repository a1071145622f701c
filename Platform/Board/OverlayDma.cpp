/*
 * Copies a scaled window of the current video picture into machine memory, field by field. The
 * constructor hooks OnField to the board's field clock; OnField takes geometry and format from the
 * bridge's stored registers, Line samples and encodes one row, and the row goes out by DMA before
 * the next is built. Samples come from the test pattern or from the decoded picture the play
 * engine is showing. The mutex guards just the two results, the field count and the last field
 * number.
 */
#include "Board/OverlayDma.h"

#include <algorithm>

#include "Board/LumoBoard.h"
#include "Board/SnapshotDma.h"
#include "Board/TestPattern.h"
#include "Kernel/PhysicalMemory.h"

namespace SimBoard {

namespace {

constexpr int kSkipShift = 16;

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Studio-range BT.601, in 1/1024 steps.
void ToRgb(const uint8_t s[3], uint8_t rgb[3]) {
  // Adding 512 before the shift by 10 rounds to the nearest step. Luma 16 with neutral chroma
  // gives 0 and luma 235 gives (219 * 1192 + 512) >> 10 = 255; values outside that range
  // overshoot, which is why the results are clamped.
  const int y = (s[0] - 16) * 1192;
  const int cb = s[1] - 128;
  const int cr = s[2] - 128;
  rgb[0] = Clamp((y + 1634 * cr + 512) >> 10);
  rgb[1] = Clamp((y - 833 * cr - 401 * cb + 512) >> 10);
  rgb[2] = Clamp((y + 2066 * cb + 512) >> 10);
}

void Put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

// The input's sample at (x, y) of the field, or the shown picture's at the same place of the
// field's raster.
void SourceSample(uint64_t field, const CodecPicture* shown, int x, int y, uint8_t s[3]) {
  if (!shown || shown->Width <= 0 || shown->Height <= 0) {
    TestPattern::Sample(field, x, y, s);
    return;
  }
  // Scales from the field's raster to the picture's own size: in a picture half as wide as the
  // raster, x = 101 lands on column 50.
  const int px = std::clamp(x * shown->Width / TestPattern::kWidth, 0, shown->Width - 1);
  const int py = std::clamp(y * shown->Height / TestPattern::kHeight, 0, shown->Height - 1);
  s[0] = shown->At(px, py, 0);
  // A picture without three components gets neutral chroma, so it comes out grey.
  s[1] = shown->Components == 3 ? shown->At(px, py, 1) : 128;
  s[2] = shown->Components == 3 ? shown->At(px, py, 2) : 128;
}

}  // namespace

OverlayDma::OverlayDma(LumoBoard& board) : board_(board) {
  // The listener is not removed on destruction, so it keeps a weak reference to the alive flag and
  // tests it before using this.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  board_.Fields().AddListener([this, alive](uint64_t field) {
    auto a = alive.lock();
    if (a && *a) OnField(field);
  });
}

OverlayDma::~OverlayDma() { *alive_ = false; }

OverlayDma::Format OverlayDma::FormatOf(uint8_t code) {
  switch (code) {
    case 0x5D: return Format::Rgb15;
    case 0x55: return Format::Rgb16;
    case 0x44: return Format::Yuv422;
    case 0x4E: return Format::Rgb24;
    case 0x4C: return Format::Rgb32;
    case 0x4D: return Format::Rgb32Alt;
    default: return Format::Unknown;
  }
}

int OverlayDma::BytesPerPixel(Format format) {
  switch (format) {
    case Format::Rgb15:
    case Format::Rgb16:
    case Format::Yuv422: return 2;
    case Format::Rgb24: return 3;
    case Format::Rgb32:
    case Format::Rgb32Alt: return 4;
    case Format::Unknown: break;
  }
  return 0;
}

void OverlayDma::Encode(Format format, const uint8_t ycbcr[3], bool odd, uint8_t* out) {
  uint8_t rgb[3];
  ToRgb(ycbcr, rgb);
  switch (format) {
    // Pure red (255, 0, 0) becomes 31 << 10 = 0x7C00, stored as the bytes 00 7C.
    case Format::Rgb15: Put16(out, static_cast<uint16_t>((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3)); break;
    case Format::Rgb16: Put16(out, static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3)); break;
    case Format::Yuv422:
      out[0] = ycbcr[0];
      out[1] = odd ? ycbcr[2] : ycbcr[1];
      break;
    case Format::Rgb24: out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0]; break;
    case Format::Rgb32: out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0], out[3] = 0; break;
    case Format::Rgb32Alt: out[0] = 0, out[1] = rgb[0], out[2] = rgb[1], out[3] = rgb[2]; break;
    case Format::Unknown: break;
  }
}

std::vector<uint8_t> OverlayDma::Line(uint64_t field, const CodecPicture* shown, Format format, int sourceY,
                                      int sourceX0, int X, int width) const {
  const int bytes = BytesPerPixel(format);
  std::vector<uint8_t> line(static_cast<size_t>(width) * bytes);
  for (int i = 0; i < width; ++i) {
    // Steps through the source by 64 / X: with X = 32, output pixel 10 reads 20 pixels past the
    // start. The clamp repeats the edge column where the window reaches outside the raster.
    const int x = std::clamp(sourceX0 + i * kUnscaled / X, 0, TestPattern::kWidth - 1);
    uint8_t s[3];
    SourceSample(field, shown, x, sourceY, s);
    if (format == Format::Yuv422 && (i & 1)) {
      // The pair shares the even pixel's chroma.
      uint8_t even[3];
      SourceSample(field, shown, std::clamp(sourceX0 + (i - 1) * kUnscaled / X, 0, TestPattern::kWidth - 1),
                   sourceY, even);
      s[1] = even[1];
      s[2] = even[2];
    }
    Encode(format, s, i & 1, &line[static_cast<size_t>(i) * bytes]);
  }
  return line;
}

void OverlayDma::OnField(uint64_t field) {
  Bridge& bridge = board_.GetBridge();
  const uint32_t display = bridge.Stored(kDisplay);
  if (!(display & kDisplayOn)) return;
  // In a snapshot the front end takes the decoded still picture, not the input.
  if (bridge.Stored(kStride) & SnapshotDma::kSnapshot) return;
  const uint32_t scaler = bridge.Stored(kScaler);
  const Format format = FormatOf(static_cast<uint8_t>(scaler));
  const int width = static_cast<int>(display & kCount10);
  const int height = static_cast<int>((display >> kHeightShift) & kCount10);
  // The six-bit field leaves X and Y between 1 and 64, so the divisions by them never meet zero. A
  // field of 0 means full size and 32 means half.
  const int X = kUnscaled - static_cast<int>((scaler >> kXDecimationShift) & kDecimationMask);
  const int Y = kUnscaled - static_cast<int>((scaler >> kYDecimationShift) & kDecimationMask);
  if (format == Format::Unknown || width == 0 || height == 0) return;
  const ActiveStart active = board_.ActiveVideoStart();
  // May be negative when the window starts ahead of active video. With x0 = -3 at full size, the
  // first four output pixels all show column 0.
  const int x0 = static_cast<int>((bridge.Stored(Bridge::kVfeHConfig) >> kStartShift) & kCount10) - active.Pixel;
  const int y0 = static_cast<int>((bridge.Stored(Bridge::kVfeVConfig) >> kStartShift) & kCount10) - active.Line;
  const uint32_t top = bridge.Stored(kTopAddress);
  // The cast keeps the sign: 0xFFF0 is a skip of -16. The stride is computed modulo 2^32, so a
  // skip more negative than the row length makes the rows run downwards in memory.
  const int16_t skip = static_cast<int16_t>(bridge.Stored(kStride) >> kSkipShift);
  // Lines go out in whole 32-bit words.
  const uint32_t lineBytes = static_cast<uint32_t>((width * BytesPerPixel(format) + 3) / 4 * 4);
  const uint32_t stride = lineBytes + skip;
  // Holding the shared pointer through the loop keeps the picture alive and makes all rows come
  // from the same one.
  const std::shared_ptr<const CodecPicture> shown = board_.Play().Showing();
  for (int j = 0; j < height; ++j) {
    const int y = std::clamp(y0 + j * kUnscaled / Y, 0, TestPattern::kHeight - 1);
    const std::vector<uint8_t> line = Line(field, shown.get(), format, y, x0, X, width);
    // A refused write ends the field uncounted; rows already sent stay in memory.
    if (!Machine::DmaWrite(top + j * stride, line.data(), line.size())) return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  ++written_;
  lastField_ = field;
}

uint32_t OverlayDma::FieldsWritten() const {
  std::lock_guard<std::mutex> hold(lock_);
  return written_;
}

uint64_t OverlayDma::LastField() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastField_;
}

}  // namespace SimBoard
