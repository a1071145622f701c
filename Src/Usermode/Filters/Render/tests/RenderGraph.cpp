/*
 * Builds and tears down the graphs that the playback tests run in, and reads back the numbers
 * drawn into the test pictures. A test that needs frames captures them first, which plugs the
 * board; it then makes the playback filter on that board, connects a frame source to its video
 * input and, if wanted, a sink to its preview pin. Interfaces picked up on the way are kept in the
 * fixture and released together at the end. Field numbers read from captured samples can be
 * compared with those seen at the board's output or in the preview.
 */
#include "RenderGraph.h"

#include "Board/JpegCoder.h"
#include "Board/TestPattern.h"
#include "DirectShow/Uuids.h"
#include "Testing/JpegCheck.h"

namespace RenderFilterTest {

namespace {

// -1 keeps an entry for a picture without a readable number, so that list positions still match
// fields.
long NumberOf(const SimBoard::CodecPicture& picture) {
  const auto n = SimBoard::TestPattern::NumberIn(picture);
  return n ? static_cast<long>(*n) : -1;
}

}  // namespace

std::vector<long> FieldNumbersOf(const std::vector<BYTE>& sample) {
  std::vector<long> numbers;
  size_t at = 0;
  while (at + 4 <= sample.size() && sample[at] == 0xFF && sample[at + 1] == 0xD8) {
    const LumoTest::JpegLayout layout = LumoTest::WalkJpeg(sample.data() + at, sample.size() - at);
    if (!layout.Error.empty() || layout.EoiOffset == 0) break;
    // EoiOffset counts from the start of this JPEG; the 2 takes in the end marker's own bytes.
    const size_t end = at + layout.EoiOffset + 2;
    const auto picture = SimBoard::JpegCoder::Decode(sample.data() + at, end - at);
    numbers.push_back(picture ? NumberOf(*picture) : -1);
    at = end;
    while (at < sample.size() && sample[at] == 0xFF && (at % 4 != 0 || sample[at + 1] != 0xD8)) ++at;
  }
  return numbers;
}

void RenderGraph::SetUp() {
  CaptureGraph::SetUp();
  ASSERT_EQ(CaptureFilterTest::RegisterModule(kRenderModule), S_OK);
}

void RenderGraph::TearDown() {
  // Streaming stops before anything is released. Members may still be null here if a test failed
  // early.
  if (playControl_) playControl_->Stop();
  SafeRelease(playEvents_);
  SafeRelease(playControl_);
  SafeRelease(playGraph_);
  SafeRelease(previewSink_);
  SafeRelease(source_);
  for (IUnknown*& p : held_) SafeRelease(p);
  held_.clear();
  SafeRelease(render_);
  CaptureGraph::TearDown();
}

std::vector<std::vector<BYTE>> RenderGraph::CaptureFrames(size_t count, SimBoard::BoardPreset preset) {
  std::vector<std::vector<BYTE>> frames;
  MakeFilter(preset);
  BuildGraph();
  // Asks for two samples more than needed because those with equal start and stop times are
  // skipped below. A failed run or a timeout returns an empty list, so callers check the size.
  if (control_->Run() != S_OK || !WaitForSamples(count + 2, 10000)) return frames;
  control_->Stop();
  for (const auto& s : sink_->Samples())
    if (s.start != s.stop && frames.size() < count) frames.push_back(s.bytes);
  SafeRelease(control_);
  SafeRelease(graph_);
  SafeRelease(pin_);
  SafeRelease(sink_);
  SafeRelease(filter_);
  // Leaves only playback's controls for the test to find.
  TakeSent();
  return frames;
}

HRESULT RenderGraph::CreateRender(IBaseFilter** filter) {
  *filter = nullptr;
  return CoCreateInstance(CLSID_LumoRenderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter));
}

void RenderGraph::MakeRender(SimBoard::BoardPreset preset) {
  // Once a board is plugged, the preset is ignored.
  if (!board_) board_ = &Plug(preset);
  ASSERT_EQ(CreateRender(&render_), S_OK);
}

IPin* RenderGraph::RenderPin(int n) {
  IEnumPins* pins = nullptr;
  EXPECT_EQ(render_->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  pins->Skip(static_cast<ULONG>(n));
  pins->Next(1, &pin, nullptr);
  pins->Release();
  // The fixture owns the reference until TearDown, so callers must not release the pin. It is null
  // when the filter has fewer pins.
  if (pin) held_.push_back(pin);
  return pin;
}

void RenderGraph::BuildPlayGraph(std::vector<std::vector<BYTE>> frames, LONG width, LONG height) {
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&playGraph_)), S_OK);
  ASSERT_EQ(playGraph_->QueryInterface(IID_PPV_ARGS(&playControl_)), S_OK);
  ASSERT_EQ(playGraph_->QueryInterface(IID_PPV_ARGS(&playEvents_)), S_OK);
  source_ = new JpegFrameSource(std::move(frames), width, height, kPalFrame);
  // The fixture's own reference beside the graph's, given back in TearDown.
  source_->AddRef();
  ASSERT_EQ(playGraph_->AddFilter(source_, u"Frames"), S_OK);
  ASSERT_EQ(playGraph_->AddFilter(render_, u"Render"), S_OK);
  ASSERT_EQ(playGraph_->Connect(source_->OutputPin(), RenderPin(0)), S_OK);
}

void RenderGraph::ConnectPreview(const GUID& subtype) {
  previewSink_ = new LumoTesting::RecordingSink(MEDIATYPE_Video);
  previewSink_->AddRef();
  previewSink_->SetScheduled(false);
  ASSERT_EQ(playGraph_->AddFilter(previewSink_, u"Preview"), S_OK);
  IPin* preview = RenderPin(2);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(preview->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  bool connected = false;
  while (!connected && types->Next(1, &mt, nullptr) == S_OK) {
    // Offers the filter's own enumerated type, complete with its format block, and ConnectDirect
    // keeps the graph from inserting a converter.
    if (mt->subtype == subtype) connected = playGraph_->ConnectDirect(preview, previewSink_->InputPin(), mt) == S_OK;
    DeleteMediaType(mt);
  }
  types->Release();
  ASSERT_TRUE(connected);
}

std::vector<long> RenderGraph::OutputNumbers() {
  std::vector<long> numbers;
  for (const auto& f : board_->board->Output().Fields()) numbers.push_back(f.Picture ? NumberOf(*f.Picture) : -1);
  return numbers;
}

}  // namespace RenderFilterTest
