// The capture filter streaming in a graph: ten seconds of PAL and of NTSC whose samples hold
// the board's test picture field by field, stamped in frame periods; a stalled sink shows as
// dropped frames; a board without signal is restarted; one streaming client per board.
#include <optional>

#include "Board/CodeDma.h"
#include "Board/JpegCoder.h"
#include "Board/TestPattern.h"
#include "CaptureGraph.h"
#include "Kernel/Process.h"
#include "Testing/JpegCheck.h"

namespace CaptureFilterTest {
namespace {

using SimBoard::BoardPreset;

struct Field {
  size_t offset = 0;
  std::optional<uint32_t> number;  // the field number drawn into the test picture
  int width = 0, height = 0;
};

// The JPEG fields of a sample: the first at 0, each next one where the padding to a multiple
// of 4 after the previous end marker stops.
std::vector<Field> FieldsOf(const std::vector<BYTE>& bytes) {
  std::vector<Field> fields;
  size_t at = 0;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0xD8) {
    const LumoTest::JpegLayout layout = LumoTest::WalkJpeg(bytes.data() + at, bytes.size() - at);
    if (!layout.Error.empty() || layout.EoiOffset == 0) break;
    Field f;
    f.offset = at;
    const size_t end = at + layout.EoiOffset + 2;
    if (auto picture = SimBoard::JpegCoder::Decode(bytes.data() + at, end - at)) {
      f.width = picture->Width;
      f.height = picture->Height;
      f.number = SimBoard::TestPattern::NumberIn(*picture);
    }
    fields.push_back(f);
    at = end;
    while (at < bytes.size() && bytes[at] == 0xFF && (at % 4 != 0 || bytes[at + 1] != 0xD8)) ++at;
  }
  return fields;
}

LONG Dropped(IAMDroppedFrames* frames) {
  LONG n = -1;
  EXPECT_EQ(frames->GetNumDropped(&n), S_OK);
  return n;
}

struct Standard {
  const char* name;
  SimBoard::LineSystem lines;
  LONG tvFormat;
  LONG width, height;  // of the capture format; two fields of half the height each
  REFERENCE_TIME frame;
};

class TenSeconds : public CaptureGraph, public ::testing::WithParamInterface<Standard> {};

TEST_P(TenSeconds, OfTheTestPictureTwoFieldsASampleOneFramePeriodApart) {
  const Standard s = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  board_->board->Fields().SetLineSystem(s.lines);
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(s.tvFormat), S_OK);
  VIDEOINFOHEADER vih;
  AM_MEDIA_TYPE mt = MjpgType(s.width, s.height, &vih);
  ASSERT_EQ(PinAs<IAMStreamConfig>()->SetFormat(&mt), S_OK);
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  const size_t frames = static_cast<size_t>(10 * UNITS / s.frame);

  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(frames + 2, 12000));
  ASSERT_EQ(control_->Stop(), S_OK);

  auto samples = sink_->Samples();
  // Samples taken before Run carry an empty interval at the start.
  while (!samples.empty() && samples.front().start == samples.front().stop) samples.erase(samples.begin());
  ASSERT_GE(samples.size(), frames);
  std::optional<uint32_t> firstField;
  for (size_t n = 0; n < frames; ++n) {
    SCOPED_TRACE(n);
    const auto& sample = samples[n];
    EXPECT_EQ(sample.start, static_cast<REFERENCE_TIME>(n) * s.frame);
    EXPECT_EQ(sample.stop, static_cast<REFERENCE_TIME>(n + 1) * s.frame);
    EXPECT_EQ(sample.mediaStart, static_cast<LONGLONG>(n));
    EXPECT_EQ(sample.mediaStop, static_cast<LONGLONG>(n + 1));
    EXPECT_TRUE(sample.syncPoint);
    const std::vector<Field> fields = FieldsOf(sample.bytes);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].offset % 4, 0u);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(fields[i].number);
      EXPECT_EQ(fields[i].width, s.width);
      EXPECT_EQ(fields[i].height, s.height / 2);
      EXPECT_EQ(sample.bytes[fields[i].offset + 10], 1) << "marked as one of two fields";
    }
    if (!firstField) firstField = *fields[0].number;
    EXPECT_EQ(*fields[0].number, *firstField + 2 * n);
    EXPECT_EQ(*fields[1].number, *fields[0].number + 1);
  }
  // The frames came at the board's pace, over ten seconds of the machine's clock.
  EXPECT_NEAR(static_cast<double>(samples[frames - 1].arrival - samples[0].arrival),
              static_cast<double>((frames - 1) * s.frame), static_cast<double>(s.frame));
  EXPECT_EQ(Dropped(PinAs<IAMDroppedFrames>()), 0);
}

INSTANTIATE_TEST_SUITE_P(Standards, TenSeconds,
                         ::testing::Values(Standard{"Pal", SimBoard::LineSystem::Lines625, AnalogVideo_PAL_B, 768, 576,
                                                    kPalFrame},
                                           Standard{"Ntsc", SimBoard::LineSystem::Lines525, AnalogVideo_NTSC_M, 640,
                                                    480, kNtscFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pin's field check and the driver's compressor agree on where the fixed segments lie.
TEST_F(CaptureGraph, TheFieldsCarryTheMarkerSegmentsWhereTheFieldCheckLooks) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(3, 2000));
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto samples = sink_->Samples();
  const LumoTest::JpegLayout layout = LumoTest::WalkJpeg(samples.back().bytes);
  ASSERT_EQ(layout.Error, "");
  std::vector<std::pair<uint8_t, size_t>> markers;
  for (const auto& segment : layout.Segments)
    if (segment.Marker != 0xD8) markers.push_back({segment.Marker, segment.Offset});
  ASSERT_GE(markers.size(), 5u);
  EXPECT_EQ(markers[0], std::make_pair(uint8_t{0xE0}, size_t{2}));    // APP0
  EXPECT_EQ(markers[1], std::make_pair(uint8_t{0xFE}, size_t{14}));   // COM
  EXPECT_EQ(markers[2], std::make_pair(uint8_t{0xDB}, size_t{26}));   // DQT
  EXPECT_EQ(markers[3], std::make_pair(uint8_t{0xC0}, size_t{160}));  // SOF
  EXPECT_EQ(markers.back(), std::make_pair(uint8_t{0xDA}, size_t{179}));  // SOS
}

// A sink that holds up delivery for two seconds: the frames the board had to drop are counted,
// the samples after the gap carry it in their media times, and the stream goes on.
TEST_F(CaptureGraph, AStalledSinkShowsAsDroppedFramesAndTheStreamGoesOn) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  std::atomic<bool> stalled{false};
  sink_->OnReceive([this, &stalled] {
    if (++received_ == 50 && !stalled.exchange(true)) Sleep(2000);
  });
  auto* frames = PinAs<IAMDroppedFrames>();
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(150, 10000));
  ASSERT_EQ(control_->Pause(), S_OK);  // the counts stay until Stop

  const LONG dropped = Dropped(frames);
  EXPECT_GT(dropped, 0);
  const auto samples = sink_->Samples();
  LONGLONG gaps = 0;
  for (size_t n = 1; n < samples.size(); ++n) {
    ASSERT_EQ(samples[n].mediaStart, samples[n - 1].mediaStop) << n;
    ASSERT_GE(samples[n].mediaStop, samples[n].mediaStart + 1) << n;
    gaps += samples[n].mediaStop - samples[n].mediaStart - 1;
    EXPECT_EQ(FieldsOf(samples[n].bytes).size(), 2u) << n;
  }
  EXPECT_EQ(gaps, dropped);
  LONG notDropped = 0;
  ASSERT_EQ(frames->GetNumNotDropped(&notDropped), S_OK);
  EXPECT_EQ(notDropped, static_cast<LONG>(samples.back().mediaStop) - dropped);
  ASSERT_EQ(control_->Stop(), S_OK);
}

// Frames the board itself missed (a jump of its frame count) count as dropped, and the samples
// after the jump carry it in their media times.
TEST_F(CaptureGraph, FramesTheBoardMissedCountAsDropped) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  auto* frames = PinAs<IAMDroppedFrames>();
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(20, 2000));
  EXPECT_EQ(Dropped(frames), 0);
  SimBoard::CodeDma& dma = board_->board->Dma();
  dma.SetFrameCount(dma.FrameCount() + 20);  // twenty fields of one-field buffers: ten frames
  ASSERT_TRUE(WaitForSamples(40, 2000));
  ASSERT_EQ(control_->Pause(), S_OK);
  const LONG dropped = Dropped(frames);
  EXPECT_EQ(dropped, 10);
  const auto samples = sink_->Samples();
  LONGLONG gaps = 0;
  for (size_t n = 1; n < samples.size(); ++n) gaps += samples[n].mediaStop - samples[n].mediaStart - 1;
  EXPECT_EQ(gaps, dropped);
  ASSERT_EQ(control_->Stop(), S_OK);
}

// A board that stops filling buffers for longer than the pin polls is restarted, once per
// round of empty polls, and the capture carries on when the signal is back.
TEST_F(CaptureGraph, ABoardWithoutSignalIsRestartedAndTheStreamGoesOn) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(10, 2000));
  TakeSent();
  board_->board->Fields().SetSignal(false);
  Sleep(800);  // 101 polls of 5 ms and more
  EXPECT_EQ(TakeSent(IOCTL_LUMO_RESTART).size(), 1u);
  board_->board->Fields().SetSignal(true);
  const size_t before = received_;
  EXPECT_TRUE(WaitForSamples(before + 25, 3000));
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto samples = sink_->Samples();
  for (size_t n = 1; n < samples.size(); ++n) EXPECT_GT(samples[n].mediaStop, samples[n - 1].mediaStop) << n;
}

// The board lock keeps a second filter on the board, of this application or of another, from
// starting while the first streams; nothing of its start reaches the driver.
TEST_F(CaptureGraph, OneStreamingClientPerBoard) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(2, 2000));
  const DWORD other = Machine::CreateProcessContext("second application", false);
  for (const DWORD process : {Machine::CurrentProcessId(), other}) {
    SCOPED_TRACE(process);
    Machine::ProcessScope scope(process);
    IBaseFilter* second = nullptr;
    ASSERT_EQ(CreateFilter(&second), S_OK);
    TakeSent();
    EXPECT_EQ(second->Pause(), E_FAIL);
    EXPECT_TRUE(TakeSent().empty());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(second->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    SafeRelease(second);
  }
  const size_t before = received_;
  EXPECT_TRUE(WaitForSamples(before + 5, 1000)) << "the first goes on";
  ASSERT_EQ(control_->Stop(), S_OK);
}

}  // namespace
}  // namespace CaptureFilterTest
