/*
 * Decodes a still picture from code in machine memory and writes a scaled strip of it back as
 * bitmap rows. An observer on the bridge sees the JPEG process start and schedules TakeStrip on
 * the machine clock; TakeStrip has Fault check the registers, fetches and decodes the code, then
 * sends the rows by DMA. Success ends by clearing the frame grab bit and counting the strip, while
 * a detected fault records its reason. The mutex is held just for short accesses to the switch,
 * the count and that text, not across decoding or DMA.
 */
#include "Board/SnapshotDma.h"

#include <algorithm>
#include <vector>

#include "Board/CodeDma.h"
#include "Board/CodeFragments.h"
#include "Board/LumoBoard.h"
#include "Board/OverlayDma.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PhysicalMemory.h"

namespace SimBoard {

namespace {

constexpr uint32_t kProcessActive = 0x00000001;
constexpr uint32_t kModeDirection = CodeDma::kLiveVideo | CodeDma::kCodeToMemory;

// The codec decodes the first picture of the code and stops where its scan ends: at the first
// marker after the scan's data that is neither a stuffed byte nor a restart (a zeroed end
// marker is data to it, what follows is not looked at).
size_t FirstPicture(const std::vector<uint8_t>& code) {
  // Starts after the two-byte start marker and walks the header segments. A segment's big-endian
  // length counts its own two bytes but not the marker, hence the extra 2: length bytes 00 11
  // advance i by 19.
  size_t i = 2;
  while (i + 3 < code.size() && code[i] == 0xFF) {
    const uint8_t marker = code[i + 1];
    i += 2 + (static_cast<size_t>(code[i + 2]) << 8 | code[i + 3]);
    // i has already moved past the scan header here, so the search below begins at the scan's
    // data.
    if (marker == 0xDA) break;
  }
  for (; i + 1 < code.size(); ++i) {
    if (code[i] != 0xFF) continue;
    const uint8_t next = code[i + 1];
    // The end marker is kept as part of the picture (i + 2), any other marker is left out (i). FF
    // FF is passed over one byte at a time, since the second FF may itself begin a marker.
    if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) return next == 0xD9 ? i + 2 : i;
  }
  return code.size();
}

// Not interchangeable with OverlayDma::FormatOf: 0x4D means B G R 0 here, but 0 R G B there, and
// 24-bit is 0x4F instead of 0x4E.
OverlayDma::Format BitmapFormat(uint8_t code) {
  switch (code) {
    case 0x5D: return OverlayDma::Format::Rgb15;
    case 0x4F: return OverlayDma::Format::Rgb24;
    case 0x4D: return OverlayDma::Format::Rgb32;
    default: return OverlayDma::Format::Unknown;
  }
}

}  // namespace

SnapshotDma::SnapshotDma(LumoBoard& board, CodecCore& codec) : board_(board), codec_(codec) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // A write with the active bit set counts as a start even if the bit was set before, so each such
  // write can schedule a strip.
  board_.GetBridge().AddWriteObserver([this, alive](uint32_t offset, uint32_t value) {
    if (offset != CodeDma::kJpegProcess || !(value & kProcessActive)) return;
    auto a = alive.lock();
    if (a && *a) OnProcessStart();
  });
}

SnapshotDma::~SnapshotDma() { *alive_ = false; }

void SnapshotDma::SetSilent(bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_ = silent;
}

uint32_t SnapshotDma::Strips() const {
  std::lock_guard<std::mutex> hold(lock_);
  return strips_;
}

std::string SnapshotDma::LastFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastFailure_;
}

// The codec needs the rest of the start (its own go) before it decodes: the strip is taken a
// little later on the machine clock.
void SnapshotDma::OnProcessStart() {
  Bridge& bridge = board_.GetBridge();
  if ((bridge.Stored(CodeDma::kJpegMode) & kModeDirection) != kExpansion) return;
  if (!(bridge.Stored(kStride) & kFrameGrab)) return;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // The event may come due after this object is gone, so it too goes through the weak alive flag.
  Machine::ScheduleEvent(Machine::Peek() + kStripTime, [this, alive] {
    auto a = alive.lock();
    if (a && *a) TakeStrip();
  });
}

// Runs when the strip is due, not at the start, because the registers can change in between.
// Returns the first unmet condition; an empty string means the strip can go ahead.
std::string SnapshotDma::Fault() const {
  Bridge& bridge = board_.GetBridge();
  const uint32_t mode = bridge.Stored(CodeDma::kJpegMode);
  if ((bridge.Stored(CodeDma::kJpegProcess) & CodeDma::kProcessRunning) != CodeDma::kProcessRunning)
    return "JPEG process not running";
  if ((mode & kModeDirection) != kExpansion || (mode & CodeDma::kGoEnable)) return "JPEG mode not still expansion";
  if ((bridge.Stored(kStride) & (kFrameGrab | kSnapshot)) != (kFrameGrab | kSnapshot)) return "no snapshot asked for";
  if (!(bridge.Stored(OverlayDma::kDisplay) & OverlayDma::kDisplayOn)) return "display off";
  if (const char* missing = codec_.DecodeMissingStep()) return missing;
  return {};
}

void SnapshotDma::TakeStrip() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (silent_) return;
  }
  std::string fault = Fault();
  Bridge& bridge = board_.GetBridge();
  const uint32_t scaler = bridge.Stored(OverlayDma::kScaler);
  const OverlayDma::Format format = BitmapFormat(static_cast<uint8_t>(scaler));
  const uint32_t display = bridge.Stored(OverlayDma::kDisplay);
  const int width = static_cast<int>(display & OverlayDma::kCount10);
  const int lines = static_cast<int>((display >> OverlayDma::kHeightShift) & OverlayDma::kCount10);
  const int X = OverlayDma::kUnscaled - static_cast<int>((scaler >> OverlayDma::kXDecimationShift) & OverlayDma::kDecimationMask);
  const int Y = OverlayDma::kUnscaled - static_cast<int>((scaler >> OverlayDma::kYDecimationShift) & OverlayDma::kDecimationMask);
  // Tested only when nothing failed before, so the recorded reason is the first one found.
  if (fault.empty() && (format == OverlayDma::Format::Unknown || width == 0 || lines == 0 || X <= 0 || Y <= 0))
    fault = "bitmap format or geometry not programmed";

  std::optional<CodecPicture> picture;
  if (fault.empty()) {
    uint32_t entry = 0;
    Machine::DmaRead(bridge.Stored(CodeDma::kCodeBase), &entry, sizeof entry);
    const std::vector<uint8_t> code = ReadFragments(entry, kMaxCode);
    DecodeReport report;
    picture = codec_.DecompressField(code.data(), FirstPicture(code), &report);
    if (!picture) fault = "undecodable code: " + report.Failure;
  }
  if (!fault.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    lastFailure_ = fault;
    return;
  }

  const bool second = board_.Model().Variant == BridgeVariant::Second;
  // A start of 36 gives x0 = 16, so a later part of the picture is selected by raising the start.
  // Starts below the first pixel or line give negative values, which the clamps below turn into
  // the picture's edge.
  const int x0 = static_cast<int>((bridge.Stored(Bridge::kVfeHConfig) >> OverlayDma::kStartShift) & OverlayDma::kCount10) - kFirstPixel;
  const int y0 = static_cast<int>((bridge.Stored(Bridge::kVfeVConfig) >> OverlayDma::kStartShift) & OverlayDma::kCount10) -
                 (second ? kFirstLineSecond : kFirstLine);
  const int bytes = OverlayDma::BytesPerPixel(format);
  const uint32_t lineBytes = static_cast<uint32_t>((width * bytes + 3) / 4 * 4);
  const uint32_t top = bridge.Stored(OverlayDma::kTopAddress);
  // Sized to whole words and reused for all rows. Encode fills just width * bytes of it, so the
  // padding stays zero: 5 pixels of 3 bytes make 15 bytes, and the 16th goes out as 0.
  std::vector<uint8_t> line(lineBytes);
  for (int j = 0; j < lines; ++j) {
    // With Y = 32 each output row moves two picture rows, so row 3 reads y0 + 6.
    const int y = std::clamp(y0 + j * OverlayDma::kUnscaled / Y, 0, picture->Height - 1);
    for (int i = 0; i < width; ++i) {
      const int x = std::clamp(x0 + i * OverlayDma::kUnscaled / X, 0, picture->Width - 1);
      uint8_t s[3] = {picture->At(x, y, 0), 128, 128};
      if (picture->Components == 3) s[1] = picture->At(x, y, 1), s[2] = picture->At(x, y, 2);
      OverlayDma::Encode(format, s, i & 1, &line[static_cast<size_t>(i) * bytes]);
    }
    // Returning here skips the clear below, so the grab bit stays set although some rows may
    // already be in memory.
    if (!Machine::DmaWrite(top + j * lineBytes, line.data(), line.size())) {
      std::lock_guard<std::mutex> hold(lock_);
      lastFailure_ = "bitmap address outside memory";
      return;
    }
  }
  // Must follow the last row: a driver waiting for this bit to drop would otherwise read an
  // incomplete strip.
  bridge.DeviceClear(kStride, kFrameGrab);
  std::lock_guard<std::mutex> hold(lock_);
  ++strips_;
}

}  // namespace SimBoard
