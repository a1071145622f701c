// Capture as a user-mode client sees it on a board that the Plug and Play manager started: the
// board found through SetupAPI, opened with CreateFile, its buffers mapped with DeviceIoControl
// and read through the user mapping while the simulated video runs for ten seconds. Every
// published field must decode to the input's test pattern of the field it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "Board/TestPattern.h"
#include "Board/Vpx3220.h"
#include "Board/VpxChip.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"
#include "BoardRows.h"
#include "DriverDevice.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PnpManager.h"
#include "LumoIoctl.h"
#include "ModeCap.h"
#include "Testing/JpegCheck.h"
#include "Testing/RegistrySandbox.h"
#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/SetupApi.h"
#include "User/WinBase.h"
#include "WDMinit.h"
#include "Win/Verifier.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;

constexpr const char* kService = "LumoMJPG";
constexpr const char* kBridgePrefix = "PCI\\VEN_11DE";
constexpr DWORD kCaptureMs = 10000;
constexpr DWORD kPollMs = 10;
constexpr DWORD kAudioChunk = 8192;

template <typename T>
T* UserPointer(DWORD address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// The path of the only board interface present.
std::string OnlyBoardPath() {
  HDEVINFO set = SetupDiGetClassDevsA(&INTERFACE_GUID_LUMOMJPG, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string path;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &INTERFACE_GUID_LUMOMJPG, 0, &data)) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> storage(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

struct Field {
  LumoBufferHeader Header;
  std::vector<uint8_t> Data;
};

struct Chunk {
  LumoBufferHeader Header;
  std::vector<uint8_t> Data;
};

// One board of a preset on the emulated PCI bus, started by the Plug and Play manager, and a
// client that has it open with its buffers mapped.
class PnpBoard {
 public:
  PnpBoard(BoardPreset preset, LineSystem lines)
      : registry_((Machine::ResetForTest(), std::make_unique<LumoTesting::RegistrySandbox>())),
        board_(std::make_unique<SimBoard::LumoBoard>(preset)),
        pci_(std::make_unique<SimBoard::BoardOnPci>(*board_)) {
    board_->Fields().SetLineSystem(lines);
    Machine::Pnp::RegisterDriver(kService, kBridgePrefix, DriverEntry);
    node_ = Machine::Pnp::PlugPciDevice(pci_->Model());
  }
  ~PnpBoard() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (node_ != Machine::Pnp::kNoNode) Machine::Pnp::RemoveDevice(node_);
    Machine::Pnp::UnregisterDriver(kService);
  }

  bool Started() const { return Machine::Pnp::State(node_) == Machine::Pnp::NodeState::Started; }
  SimBoard::LumoBoard& Board() { return *board_; }

  void OpenAndMap() {
    const std::string path = OnlyBoardPath();
    ASSERT_FALSE(path.empty());
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    LumoBufferRequest request{0, 0x40000, 0, board_->Audio() ? kAudioChunk : LUMO_AUDIO_CHUNK_NONE};
    DWORD bytes = 0;
    ASSERT_TRUE(Control(IOCTL_LUMO_MAP_BUFFERS, &request, sizeof request, &map_, sizeof map_, &bytes));
    ASSERT_EQ(bytes, sizeof map_);
    ASSERT_GT(map_.VideoBufferCount, 3u);
  }

  BOOL Control(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytes) {
    return DeviceIoControl(handle_, code, in, inLength, out, outLength, bytes, nullptr);
  }
  BOOL SendBlock(DWORD code, LumoModeParams* p) {
    DWORD bytes = 0;
    return Control(code, p, LUMO_MODE_PARAMS_SIZE, p, LUMO_MODE_PARAMS_SIZE, &bytes);
  }
  BOOL Send(DWORD code) {
    DWORD bytes = 0;
    return Control(code, nullptr, 0, nullptr, 0, &bytes);
  }

  // Starts a set-up capture as the board access library does: a busy answer is retried.
  bool Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (Send(IOCTL_LUMO_STREAM_START)) return true;
      if (GetLastError() != ERROR_BUSY) return false;
    }
    return false;
  }

  LumoOverlayMap MapOverlay() {
    LumoOverlayMap map{};
    DWORD bytes = 0;
    EXPECT_TRUE(Control(IOCTL_LUMO_MAP_OVERLAY, nullptr, 0, &map, sizeof map, &bytes));
    return map;
  }

  const LumoStreamStatus& Status() const { return *UserPointer<LumoStreamStatus>(map_.StreamStatus); }

  // Polls the mapping for `ms` of machine time, taking every published field and audio chunk
  // and handing the buffer back.
  void Collect(DWORD ms, std::vector<Field>* fields, std::vector<Chunk>* chunks) {
    for (DWORD waited = 0; waited < ms; waited += kPollMs) {
      Sleep(kPollMs);
      Take(map_.VideoHeaders, map_.VideoBufferCount, fields);
      if (map_.AudioChunkCount) Take(map_.AudioHeaders, map_.AudioChunkCount, chunks);
    }
  }

 private:
  template <typename Item>
  static void Take(DWORD headers, DWORD count, std::vector<Item>* out) {
    auto* h = UserPointer<volatile LumoBufferHeader>(headers);
    for (DWORD i = 0; i < count; ++i) {
      if (h[i].State == LUMO_BUFFER_FREE) continue;
      Item item{{h[i].State, h[i].Length, h[i].Stamp, h[i].UserAddress}, {}};
      const auto* data = UserPointer<const uint8_t>(item.Header.UserAddress);
      item.Data.assign(data, data + item.Header.Length);
      out->push_back(std::move(item));
      h[i].State = LUMO_BUFFER_FREE;
    }
  }

  std::unique_ptr<LumoTesting::RegistrySandbox> registry_;
  std::unique_ptr<SimBoard::LumoBoard> board_;
  std::unique_ptr<SimBoard::BoardOnPci> pci_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  LumoBufferMap map_{};
};

using Row = DriverTest::BoardRow;
using DriverTest::FieldBlock;

// The number of zero crossings of one channel of 16-bit stereo, per second of samples.
double CrossingsPerSecond(const std::vector<uint8_t>& data, int channel, DWORD rate) {
  int crossings = 0;
  int16_t last = 0;
  size_t frames = 0;
  for (size_t at = static_cast<size_t>(channel) * 2; at + 1 < data.size(); at += 4, ++frames) {
    const auto v = static_cast<int16_t>(data[at] | data[at + 1] << 8);
    if (frames && ((last < 0) != (v < 0))) ++crossings;
    last = v;
  }
  return frames ? crossings * static_cast<double>(rate) / frames : 0;
}

class PnpCapture : public ::testing::TestWithParam<Row> {};

TEST_P(PnpCapture, TenSecondsOfFieldsDecodeToTheTestPatternWithTheirNumbers) {
  const Row row = GetParam();
  PnpBoard b(row.Preset, row.Lines);
  ASSERT_TRUE(b.Started());
  ASSERT_NO_FATAL_FAILURE(b.OpenAndMap());
  const bool ntsc = row.Lines == LineSystem::Lines525;
  LumoModeParams p = FieldBlock(row.Lines, row.Fields);
  p.CaptureAudioChunkSize = kAudioChunk;
  ASSERT_TRUE(b.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p)) << GetLastError();
  ASSERT_TRUE(b.Start()) << GetLastError();

  std::vector<Field> fields;
  std::vector<Chunk> chunks;
  b.Collect(kCaptureMs, &fields, &chunks);
  EXPECT_TRUE(b.Send(IOCTL_LUMO_STREAM_STOP));

  const DWORD fieldPeriod = ntsc ? MODECAP_FIELD_PERIOD_525 : MODECAP_FIELD_PERIOD_625;
  const DWORD fieldsPerBuffer = row.Fields ? 1 : 2;
  const DWORD period = fieldPeriod * fieldsPerBuffer;
  EXPECT_EQ(b.Status().BufferPeriod, period);
  const double expected = kCaptureMs * 10000.0 / period;
  ASSERT_GE(fields.size(), static_cast<size_t>(expected) - 3);
  EXPECT_LE(fields.size(), static_cast<size_t>(expected) + 1);

  std::optional<uint32_t> firstNumber;
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    const Field& f = fields[i];
    // In order, one period apart: nothing dropped.
    EXPECT_EQ(f.Header.Stamp, fields.front().Header.Stamp + i);
    const auto picture = SimBoard::JpegCoder::Decode(f.Data.data(), f.Data.size());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->Width, static_cast<int>(p.WindowWidth));
    ASSERT_LE(picture->Height, SimBoard::TestPattern::kHeight);
    const auto number = SimBoard::TestPattern::NumberIn(*picture);
    ASSERT_TRUE(number);
    if (!firstNumber) firstNumber = *number;
    EXPECT_EQ(*number - *firstNumber, (f.Header.Stamp - fields.front().Header.Stamp) * fieldsPerBuffer);
    SimBoard::CodecPicture pattern = SimBoard::TestPattern::Field(*number);
    std::vector<uint8_t> cut;
    for (int y = 0; y < picture->Height; ++y) {
      const auto* line = &pattern.Samples[static_cast<size_t>(y) * pattern.Width * 3];
      cut.insert(cut.end(), line, line + picture->Width * 3);
    }
    EXPECT_GT(LumoTest::Psnr(picture->Samples, cut), 30.0);
  }

  if (!b.Board().Audio()) {
    EXPECT_TRUE(chunks.empty());
    return;
  }
  ASSERT_GT(chunks.size(), 10u);
  size_t bytes = 0;
  for (const Chunk& c : chunks) {
    bytes += c.Header.Length;
    EXPECT_NEAR(CrossingsPerSecond(c.Data, 0, 44100), 2 * SimBoard::AudioCodec::kLeftHz, 60.0);
    EXPECT_NEAR(CrossingsPerSecond(c.Data, 1, 44100), 2 * SimBoard::AudioCodec::kRightHz, 60.0);
  }
  EXPECT_GT(bytes, 44100u * 4 * 9);  // nine of the ten seconds at least
}

// The second variant's boards first; the first variant's follow with the codec kept awake.
INSTANTIATE_TEST_SUITE_P(SecondVariant, PnpCapture, ::testing::ValuesIn(DriverTest::BoardRows(SimBoard::BridgeVariant::Second)),
                         DriverTest::BoardRowName);
INSTANTIATE_TEST_SUITE_P(FirstVariant, PnpCapture, ::testing::ValuesIn(DriverTest::BoardRows(SimBoard::BridgeVariant::First)),
                         DriverTest::BoardRowName);

// --- The video-in standard on VPX boards ------------------------------------------------------
// The decoder's window must be that of the signal the capture is taken from: standard 6 is a
// 525-line standard, and after automatic detection the detected standard's window holds.

constexpr DWORD kStandardAuto = 9;
constexpr DWORD kShortCaptureMs = 1000;
constexpr uint16_t kWindowLines525 = 0xF9;  // lines out of the VPX window on 525 lines
constexpr uint16_t kWindowPixels640 = 0x280;

// Fields of a second's capture of single 640 x 240 fields with the video-in standard given;
// nothing when the set-up is refused.
std::optional<std::vector<Field>> CaptureOneSecond(PnpBoard& b, DWORD standard) {
  LumoModeParams p = DriverTest::CaptureBlock(standard);
  p.Fields = 1;
  p.Width = p.WindowWidth = 640;
  p.Height = p.WindowHeight = 240;
  p.CaptureAudioChunkSize = kAudioChunk;
  if (!b.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p)) return std::nullopt;
  std::vector<Field> fields;
  std::vector<Chunk> chunks;
  EXPECT_TRUE(b.Start()) << GetLastError();
  b.Collect(kShortCaptureMs, &fields, &chunks);
  EXPECT_TRUE(b.Send(IOCTL_LUMO_STREAM_STOP));
  return fields;
}

// Every field is a 640 x 240 picture of the input's test pattern, and the decoder works with
// the 525-line window of that picture.
void ExpectNtscPicture(PnpBoard& b, const std::vector<Field>& fields) {
  ASSERT_GE(fields.size(), 40u);
  for (const Field& f : fields) {
    const auto picture = SimBoard::JpegCoder::Decode(f.Data.data(), f.Data.size());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, 640);
    EXPECT_EQ(picture->Height, 240);
    EXPECT_TRUE(SimBoard::TestPattern::NumberIn(*picture));
  }
  const auto window = b.Board().DecoderAs<SimBoard::VpxChip>()->Window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->LinesOut, kWindowLines525);
  EXPECT_EQ(window->Pixels, kWindowPixels640);
}

class PnpVpxStandard : public ::testing::TestWithParam<BoardPreset> {
 protected:
  PnpVpxStandard() : b_(GetParam(), LineSystem::Lines525) {}
  void SetUp() override {
    ASSERT_TRUE(b_.Started());
    ASSERT_NO_FATAL_FAILURE(b_.OpenAndMap());
  }
  bool Vpx3220() { return b_.Board().DecoderAs<SimBoard::Vpx3220>() != nullptr; }

  PnpBoard b_;
};

TEST_P(PnpVpxStandard, Standard6CapturesWithTheNtscWindow) {
  const auto fields = CaptureOneSecond(b_, LUMO_STD_NTSC_ALT);
  ASSERT_TRUE(fields) << GetLastError();
  ExpectNtscPicture(b_, *fields);
}

// Only the VPX3220 detects a standard; the VPX3225 refuses the request, and the fixed request
// that follows is set up on both.
TEST_P(PnpVpxStandard, AutomaticThenFixedStandard) {
  const auto automatic = CaptureOneSecond(b_, kStandardAuto);
  EXPECT_EQ(automatic.has_value(), Vpx3220());
  if (automatic) ExpectNtscPicture(b_, *automatic);

  const auto fixed = CaptureOneSecond(b_, LUMO_STD_NTSC);
  ASSERT_TRUE(fixed) << GetLastError();
  ExpectNtscPicture(b_, *fixed);
  if (auto* vpx = b_.Board().DecoderAs<SimBoard::Vpx3220>()) {
    EXPECT_EQ(vpx->GetFp(SimBoard::Vpx3220::kFpStandard) & 0x3CF, 0x3) << "NTSC set up, detection left";
  }
}

// Both decoders on both bridge variants.
INSTANTIATE_TEST_SUITE_P(BothDecoders, PnpVpxStandard,
                         ::testing::Values(BoardPreset::TarnPlus, BoardPreset::VelaPlus, BoardPreset::TarnPlusRimble,
                                           BoardPreset::VelaPlusRimble),
                         [](const auto& info) {
                           std::string name = SimBoard::Preset(info.param).Name;
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// Frames the bridge missed
// ---------------------------------------------------------------------------------------------

// Jumps of the bridge's frame count, one of them across its 8-bit wrap, show as jumps of the
// published stamps and are counted as dropped frames.
TEST(PnpFrameGap, GapsInTheBridgeCountAreDroppedFramesAndStampJumps) {
  PnpBoard b(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  ASSERT_TRUE(b.Started());
  ASSERT_NO_FATAL_FAILURE(b.OpenAndMap());
  LumoModeParams p = FieldBlock(LineSystem::Lines625, 1);
  ASSERT_TRUE(b.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p)) << GetLastError();
  ASSERT_TRUE(b.Start());
  std::vector<Field> fields;
  std::vector<Chunk> chunks;
  SimBoard::CodeDma& dma = b.Board().Dma();
  b.Collect(200, &fields, &chunks);
  std::vector<uint32_t> lost;
  for (bool acrossTheWrap : {false, true}) {
    const uint32_t next = dma.FrameCount();
    lost.push_back(acrossTheWrap ? 256 - next + 3 : 8);  // the wrap: to 3 after 255
    dma.SetFrameCount(next + lost.back());
    b.Collect(200, &fields, &chunks);
  }
  ASSERT_LT(lost[1], 255u);

  std::vector<DWORD> jumps;
  for (size_t i = 1; i < fields.size(); ++i) {
    const DWORD step = fields[i].Header.Stamp - fields[i - 1].Header.Stamp;
    ASSERT_GE(step, 1u) << i;
    if (step > 1) jumps.push_back(step);
  }
  EXPECT_EQ(jumps, (std::vector<DWORD>{lost[0] + 1, lost[1] + 1}));
  LumoPositionInfo position{};
  DWORD bytes = 0;
  ASSERT_TRUE(b.Control(IOCTL_LUMO_GET_POSITION, &position, sizeof position, &position, sizeof position, &bytes));
  EXPECT_EQ(position.FramesLost, lost[0] + lost[1]);
}

// ---------------------------------------------------------------------------------------------
// The overlay shows the live picture
// ---------------------------------------------------------------------------------------------

struct OverlayRow {
  const char* Name;
  BoardPreset Preset;
  DWORD BitsPerPixel;
  DWORD PixelFormat;  // 6: packed YUV 4:2:2
  DWORD Flags;
  DWORD ImageWidth, ImageHeight, WindowWidth, WindowHeight, CropX, CropY;
};

// Studio-range BT.601 to RGB.
std::array<double, 3> Rgb(const uint8_t s[3]) {
  const double y = 1.164 * (s[0] - 16), cb = s[1] - 128.0, cr = s[2] - 128.0;
  auto clamp = [](double v) { return std::min(255.0, std::max(0.0, v)); };
  return {clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.392 * cb), clamp(y + 2.017 * cb)};
}

// One overlay pixel as red, green, blue (or Y, Cb-or-Cr, 0 for YUV), by its row's format.
std::array<double, 3> PixelAt(const OverlayRow& r, const uint8_t* p) {
  const unsigned v16 = p[0] | p[1] << 8;
  if (r.PixelFormat == LUMO_OVERLAY_FORMAT_YUV422) return {double(p[0]), double(p[1]), 0};
  switch (r.BitsPerPixel) {
    case 15: return {double((v16 >> 10 & 31) << 3), double((v16 >> 5 & 31) << 3), double((v16 & 31) << 3)};
    case 16: return {double((v16 >> 11) << 3), double((v16 >> 5 & 63) << 2), double((v16 & 31) << 3)};
    case 24: return {double(p[2]), double(p[1]), double(p[0])};
    default:
      if (r.Flags & LUMO_OVERLAY_FLAG_RGB32_ALT) return {double(p[1]), double(p[2]), double(p[3])};
      return {double(p[2]), double(p[1]), double(p[0])};
  }
}

// What the pixel at (x, y) of field `field` should show in the row's format.
std::array<double, 3> Expected(const OverlayRow& r, uint64_t field, int x, int y, bool odd) {
  uint8_t s[3];
  SimBoard::TestPattern::Sample(field, x, y, s);
  if (r.PixelFormat != LUMO_OVERLAY_FORMAT_YUV422) return Rgb(s);
  uint8_t even[3];
  SimBoard::TestPattern::Sample(field, odd ? x - 1 : x, y, even);  // a pair shares one chroma
  return {double(s[0]), double(odd ? even[2] : even[1]), 0};
}

class PnpOverlay : public ::testing::TestWithParam<OverlayRow> {};

// The overlay area holds the live picture of the latest field, scaled and cut as asked, in
// the asked format, line after line at the asked stride; the bytes between lines stay as
// they were.
TEST_P(PnpOverlay, ThePixelsAreTheTestPatternInTheDisplayFormat) {
  const OverlayRow& r = GetParam();
  PnpBoard b(r.Preset, LineSystem::Lines625);
  ASSERT_TRUE(b.Started());
  ASSERT_NO_FATAL_FAILURE(b.OpenAndMap());
  const LumoOverlayMap area = b.MapOverlay();
  ASSERT_NE(area.UserAddress, 0u);
  const DWORD lineBytes = (r.WindowWidth * ((r.BitsPerPixel + 1) & ~1u) + 31) / 32 * 4;
  const DWORD stride = lineBytes + 16;
  ASSERT_LE(stride * r.WindowHeight, area.Size);
  auto* target = UserPointer<uint8_t>(area.UserAddress);
  std::memset(target, 0xA5, stride * r.WindowHeight);

  LumoModeParams p = FieldBlock(LineSystem::Lines625, 1);
  p.OverlayEnable = 1;
  p.OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p.OverlayPixelFormat = r.PixelFormat;
  p.OverlayBitsPerPixel = r.BitsPerPixel;
  p.OverlayFlags = r.Flags;
  p.OverlayImageWidth = r.ImageWidth;
  p.OverlayImageHeight = r.ImageHeight;
  p.OverlayWindowWidth = r.WindowWidth;
  p.OverlayWindowHeight = r.WindowHeight;
  p.OverlayCropX = r.CropX;
  p.OverlayCropY = r.CropY;
  p.OverlayStride = stride;
  p.OverlayTarget = area.UserAddress;
  ASSERT_TRUE(b.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p)) << GetLastError();
  Sleep(100);
  ASSERT_GT(b.Board().Overlay().FieldsWritten(), 3u);
  const uint64_t field = b.Board().Overlay().LastField();
  EXPECT_EQ(field, b.Board().Fields().Now().Field);

  // The source pixel of a window pixel, in the full-size field: crop and scale undone.
  const double scaleX = 768.0 / r.ImageWidth, scaleY = 288.0 / r.ImageHeight;
  const int bytes = static_cast<int>(((r.BitsPerPixel + 1) & ~1u) / 8);
  const double tolerance = r.BitsPerPixel < 24 && r.PixelFormat != LUMO_OVERLAY_FORMAT_YUV422 ? 9.0 : 3.0;
  int wrong = 0;
  for (DWORD j = 0; j < r.WindowHeight; ++j) {
    const uint8_t* line = target + j * stride;
    for (DWORD i = 0; i < r.WindowWidth; ++i) {
      const auto got = PixelAt(r, line + i * bytes);
      const int x = static_cast<int>((r.CropX + i) * scaleX), y = static_cast<int>((r.CropY + j) * scaleY);
      bool near = false;
      for (int dx : {0, -1, 1}) {  // a sharp edge may fall a source pixel apart
        const auto want = Expected(r, field, std::max(0, x + dx), y, i & 1);
        near = near || (std::abs(got[0] - want[0]) <= tolerance && std::abs(got[1] - want[1]) <= tolerance &&
                        std::abs(got[2] - want[2]) <= tolerance);
      }
      wrong += !near;
    }
    for (DWORD k = lineBytes; k < stride; ++k) ASSERT_EQ(line[k], 0xA5) << "line " << j << " byte " << k;
  }
  EXPECT_EQ(wrong, 0);
}

// Image widths of 768 / 2^n, so the bridge's decimation in 1/64 steps is exact.
INSTANTIATE_TEST_SUITE_P(
    Formats, PnpOverlay,
    ::testing::Values(OverlayRow{"Rgb15", BoardPreset::TarnPlusRimble, 15, 0, 0, 384, 288, 384, 288, 0, 0},
                      OverlayRow{"Rgb16", BoardPreset::TarnPlusRimble, 16, 0, 0, 384, 288, 384, 288, 0, 0},
                      OverlayRow{"Yuv422", BoardPreset::TarnPlusRimble, 16, 6, 0, 384, 288, 384, 288, 0, 0},
                      OverlayRow{"Rgb24", BoardPreset::TarnPlusRimble, 24, 0, 0, 384, 288, 384, 288, 0, 0},
                      OverlayRow{"Rgb32", BoardPreset::TarnPlusRimble, 32, 0, 0, 384, 288, 352, 288, 16, 0},
                      OverlayRow{"Rgb32Alt", BoardPreset::TarnPlusRimble, 32, 0, 4, 384, 288, 352, 288, 16, 0},
                      // Cut out of a full-width picture, on a board whose decoder starts later.
                      OverlayRow{"Rgb24CroppedSaa7110", BoardPreset::Tarn, 24, 0, 0, 768, 288, 320, 200, 100, 40}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// A driver step left out fails the capture
// ---------------------------------------------------------------------------------------------

using Tamper = std::function<void(SimBoard::LumoBoard&)>;

constexpr uint32_t GpioBit(int line) { return 1u << (SimBoard::Bridge::kGpioShift + line); }

// Guest-bus writes the driver is made to leave out.
Tamper LeaveOut(std::function<bool(SimBoard::LumoBoard&, const SimBoard::GuestCycle&)> write) {
  return [write](SimBoard::LumoBoard& board) {
    board.Guest().SetLeftOut([&board, write](const SimBoard::GuestCycle& c) { return c.Write && write(board, c); });
  };
}

Tamper HoldGpio(int line, bool high) {
  return [line, high](SimBoard::LumoBoard& board) {
    board.GetBridge().SetStuckBits(SimBoard::Bridge::kGpio, GpioBit(line), high ? GpioBit(line) : 0);
  };
}

// The decoder switched to a 525-line window behind the driver's back, as a decoder whose
// standard set-up went wrong would be.
void Decoder525(SimBoard::LumoBoard& board) {
  auto* vpx = board.DecoderAs<SimBoard::VpxChip>();
  SimBoard::VpxWindow window = vpx->Window().value();
  window.LinesOut = 0xF9;
  vpx->SetWindow(window);
}

void Input525(SimBoard::LumoBoard& board) { board.Fields().SetLineSystem(LineSystem::Lines525); }

struct Omission {
  const char* Name;
  BoardPreset Preset;
  Tamper BeforeSetUp;
  Tamper AfterSetUp;
  const char* Missing;  // what the model reports; null: the driver refuses the set-up or start
};

class PnpOmission : public ::testing::TestWithParam<Omission> {};

TEST_P(PnpOmission, TheCaptureDeliversNothingAndTheModelSaysWhy) {
  const Omission& o = GetParam();
  PnpBoard b(o.Preset, LineSystem::Lines625);
  ASSERT_TRUE(b.Started());
  ASSERT_NO_FATAL_FAILURE(b.OpenAndMap());
  Verifier::Capture seen;
  if (o.BeforeSetUp) o.BeforeSetUp(b.Board());
  LumoModeParams p = FieldBlock(LineSystem::Lines625, 1);
  const bool setUp = b.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p);
  if (o.Missing) {
    ASSERT_TRUE(setUp) << GetLastError();
  }
  if (o.AfterSetUp) o.AfterSetUp(b.Board());
  const bool started = setUp && b.Start();
  EXPECT_EQ(started, o.Missing != nullptr);
  std::vector<Field> fields;
  std::vector<Chunk> chunks;
  b.Collect(5000, &fields, &chunks);  // past the start-up time-out
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(b.Board().Dma().Transfers(), 0u);
  if (!o.Missing) return;
  EXPECT_TRUE(seen.Saw("not coded: ")) << seen.Count();
  EXPECT_TRUE(seen.Saw(o.Missing)) << (seen.Count() ? seen.Messages()[0] : "");
  EXPECT_GT(b.Board().Dma().CodingFailures(), 0u);
}

bool StartStrobe060(SimBoard::LumoBoard&, const SimBoard::GuestCycle& c) {
  return c.Device == SimBoard::Zr36060::kStartDevice;
}
bool Start050(SimBoard::LumoBoard& board, const SimBoard::GuestCycle& c) {
  return c.Device == SimBoard::Zr36050::kDataDevice && c.Register == SimBoard::CodecIndex::kGo && (c.Value & 1) &&
         board.C050()->Page() == 0;
}
bool TableLoad060(SimBoard::LumoBoard& board, const SimBoard::GuestCycle& c) {
  return c.Device == SimBoard::Zr36060::kIndexDevice && c.Register == SimBoard::Zr36060::kDataReg &&
         c.Value == 0x81 && board.C060()->Index() == SimBoard::Zr36060::kLoad;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PnpOmission,
    ::testing::Values(
        Omission{"CodecNotStarted060", BoardPreset::TarnPlusRimble, LeaveOut(StartStrobe060), {}, "codec not started"},
        Omission{"CodecNotStarted050", BoardPreset::TarnPlus, LeaveOut(Start050), {}, "codec not started"},
        Omission{"TablesNotLoaded", BoardPreset::VelaPlusRimble, LeaveOut(TableLoad060), {}, "tables not loaded"},
        Omission{"SleepLineHigh", BoardPreset::TarnPlus, HoldGpio(SimBoard::Zr36050::kSleepLine, true), {},
                 "codec asleep"},
        Omission{"ClockLineStopped", BoardPreset::Tarn, HoldGpio(SimBoard::Zr36050::kClockLine, false), {},
                 "codec clock not running"},
        // An asleep ZR36060 never reports idle: its table load fails the set-up.
        Omission{"SleepLineLow060", BoardPreset::TarnPlusRimble, HoldGpio(SimBoard::Zr36060::kSleepLine, false), {},
                 nullptr},
        Omission{"StripWindowNotMatching050", BoardPreset::TarnPlus, {}, Decoder525, "does not fit the decoder's"},
        Omission{"ActiveAreaNotMatching060", BoardPreset::TarnPlusRimble, {}, Decoder525,
                 "does not fit the decoder's"},
        // A 625-line set-up while the input carries 525 lines.
        Omission{"DecoderWindowTallerThanTheField", BoardPreset::VelaPlus, {}, Input525,
                 "decoder window 768 x 297 taller than a field of the 525-line input"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
