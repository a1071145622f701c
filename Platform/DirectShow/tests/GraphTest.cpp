// A two-filter graph through the graph manager of the QUARTZ module: a test source and the
// recording sink connected with type agreement and allocator negotiation, run through Pause,
// Run, Stop and the end of the stream on the machine clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectShow/AmCapture.h"  // no graph of these tests answers it; built here for its layout checks
#include "DirectShow/BaseClasses/PosPassThru.h"
#include "DirectShow/Control.h"
#include "DirectShow/Uuids.h"
#include "Kernel/MachineClock.h"
#include "TestSource.h"
#include "Testing/RecordingSink.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"

namespace {

using LumoTesting::RecordingSink;

// Drives the filter graph manager as an application would, with a TestSource feeding numbered
// samples to a RecordingSink. The Graph fixture registers the module, creates the graph and
// fetches its control and event interfaces; a test then calls Build to add and connect both
// filters before it changes the graph's state. Both filters write their state changes into log_,
// and the sink keeps what it received, so order, timing and content are judged from these records.
// Times count units of 100 ns, so a period of 400000 puts sample 3 at 1200000.
constexpr REFERENCE_TIME kPeriod = 400000;  // 40 ms
constexpr LONG kSize = 1000;

// Calls the module's own DllRegisterServer, which makes its classes available to CoCreateInstance.
// A module that does not load or lacks the export gives E_FAIL.
HRESULT RegisterModule(const char* name) {
  HMODULE module = LoadLibraryA(name);
  if (!module) return E_FAIL;
  auto reg = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  const HRESULT hr = reg ? reg() : E_FAIL;
  // The result is already stored, because reg may point into unloaded code after this call.
  FreeLibrary(module);
  return hr;
}

// Takes the pointer by reference and clears it, so a null pointer or a second call does nothing.
// TearDown relies on this when SetUp stopped early or Build never ran.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Holds one reference for each interface and filter pointer below; control_ and events_ are
// further interfaces of the object behind graph_.
class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Registration has to come before CoCreateInstance, which finds the graph's class through it.
    ASSERT_EQ(RegisterModule("QUARTZ.DLL"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&control_)), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&events_)), S_OK);
  }
  void TearDown() override {
    // Stops the stream before any reference goes. The filters are released after the graph, and
    // COM is closed only when the fixture has given up all its interfaces.
    if (control_) control_->Stop();
    SafeRelease(events_);
    SafeRelease(control_);
    SafeRelease(graph_);
    SafeRelease(source_);
    SafeRelease(sink_);
    CoUninitialize();
    Machine::Com::ResetForTest();
  }

  // Makes a source of count samples and connects it to a sink that takes video. The fixture keeps
  // its own reference to both filters beside the graph's, so tests can read the sink's records at
  // any time before TearDown.
  void Build(int count) {
    source_ = new TestSource(count, kSize, kPeriod);
    source_->AddRef();
    sink_ = new RecordingSink(MEDIATYPE_Video);
    sink_->AddRef();
    // Both filters append to the same vector, which is what makes their relative order visible.
    source_->ShareLog(&log_);
    sink_->ShareLog(&log_, "sink");
    ASSERT_EQ(graph_->AddFilter(source_, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_, u"Sink"), S_OK);
    ASSERT_EQ(graph_->Connect(source_->OutputPin(), sink_->InputPin()), S_OK);
  }

  // Returns the event code that ended the wait, or 0 if none was stored. It uses EXPECT because an
  // ASSERT cannot stand in a function that returns a value.
  LONG WaitForCompletion() {
    LONG code = 0;
    EXPECT_EQ(events_->WaitForCompletion(60000, &code), S_OK);
    return code;
  }

  // As a member it exists before SetUp registers the module and lasts until TearDown is done.
  LumoTesting::RegistrySandbox registry_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  TestSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(Graph, RunsToTheEndOfTheStreamWithExactSampleTimes) {
  Build(5);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink_->InputPin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MJPG);
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
  // The size is asserted before the format block is read as a VIDEOINFOHEADER.
  ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, kPeriod);
  // mt itself lies on the stack, so only the format block it owns is freed; DeleteMediaType would
  // free the structure as well.
  FreeMediaType(mt);

  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(WaitForCompletion(), EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);

  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (size_t n = 0; n < samples.size(); ++n) {
    SCOPED_TRACE(n);
    const auto& s = samples[n];
    EXPECT_EQ(s.timeResult, S_OK);
    // Sample 2, for example, runs from 800000 to 1200000, where sample 3 begins; its media time
    // runs from 2 to 3.
    EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(n) * kPeriod);
    EXPECT_EQ(s.stop, static_cast<REFERENCE_TIME>(n + 1) * kPeriod);
    EXPECT_TRUE(s.hasMediaTime);
    EXPECT_EQ(s.mediaStart, static_cast<LONGLONG>(n));
    EXPECT_EQ(s.mediaStop, static_cast<LONGLONG>(n + 1));
    EXPECT_TRUE(s.syncPoint);
    // Only the first sample after the start breaks with what came before.
    EXPECT_EQ(s.discontinuity, n == 0);
    ASSERT_EQ(s.bytes.size(), static_cast<size_t>(kSize));
    // The last byte carries the sample's number, which shows that the full buffer arrived and
    // belongs to this sample.
    EXPECT_EQ(s.bytes[kSize - 1], static_cast<BYTE>(n));
    // Rendered at its time on the machine clock, within the clock's read steps.
    EXPECT_GE(s.arrival, s.start);
    // MILLISECONDS is the library's count of milliseconds in a second, 1000, so the window is 1000
    // units of 100 ns, or 0.1 ms.
    EXPECT_LT(s.arrival, s.start + MILLISECONDS);
  }
  EXPECT_EQ(sink_->EndOfStreams(), 1);

  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // WaitForCompletion left the event in the queue, so it can still be fetched here. With a timeout
  // of 0 an empty queue answers E_ABORT at once.
  ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // one completion for the one renderer
}

// The sink has to be ready before the source starts to push, and has to stop first so that a
// delivery it holds can return before the source waits for its thread. A thousand samples last 40
// seconds, so the stream does not end by itself meanwhile.
TEST_F(Graph, StateChangesGoDownstreamFirst) {
  Build(1000);
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  const std::vector<std::string> expected = {"sink Pause", "source Pause", "sink Run", "source Run",
                                             "sink Stop",  "source Stop"};
  EXPECT_EQ(log_, expected);
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(Graph, APauseHoldsTheStreamAndRunGoesOnWhereItStopped) {
  Build(1000);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Sleep(150);  // 140 ms of stream time: samples 0 to 3 rendered, the fifth held
  ASSERT_EQ(control_->Pause(), S_OK);
  LONGLONG position = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  const size_t atPause = sink_->Samples().size();
  // Sample 0 is due at time 0, hence the added one: at 1400000 the division gives 3, and samples 0
  // to 3 make four.
  EXPECT_EQ(atPause, static_cast<size_t>(position / kPeriod + 1));
  Sleep(1000);  // nothing is rendered while paused
  EXPECT_EQ(sink_->Samples().size(), atPause);
  LONGLONG paused = 0;
  seeking->GetCurrentPosition(&paused);
  EXPECT_EQ(paused, position);

  ASSERT_EQ(control_->Run(), S_OK);
  Sleep(100);
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto samples = sink_->Samples();
  // Without new samples after the second Run, the loop below would only recheck those from before
  // the pause.
  ASSERT_GT(samples.size(), atPause);
  // The stream time went on from the pause: every sample still at its time.
  for (const auto& s : samples) {
    EXPECT_GE(s.arrival, s.start);
    EXPECT_LT(s.arrival, s.start + MILLISECONDS);
  }
  seeking->Release();
}

TEST_F(Graph, AStoppedInputPinRefusesSamples) {
  Build(1);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(sink_->InputPin()->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  // The graph is stopped, so the test commits the allocator itself to get a sample from it.
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
  EXPECT_EQ(input->ReceiveCanBlock(), S_OK);  // a renderer blocks
  // A refused sample stays with the caller, which returns it before the allocator is decommitted.
  sample->Release();
  allocator->Decommit();
  allocator->Release();
  input->Release();
  EXPECT_TRUE(sink_->Samples().empty());
}

TEST_F(Graph, ConnectionFailures) {
  Build(1);
  // Connected pins refuse another connection; the graph refuses changes while it runs.
  EXPECT_EQ(graph_->ConnectDirect(source_->OutputPin(), sink_->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  // Both pins are connected here too, so this result shows that the direction is checked before
  // the connection.
  EXPECT_EQ(graph_->ConnectDirect(sink_->InputPin(), source_->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(control_->Pause(), S_OK);
  // Paused already counts as not stopped.
  EXPECT_EQ(graph_->Disconnect(sink_->InputPin()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(graph_->Disconnect(sink_->InputPin()), S_OK);
  // Disconnect works on one pin at a time, so each end needs its own call; repeating it on a free
  // pin is no error but gives S_FALSE.
  EXPECT_EQ(graph_->Disconnect(source_->OutputPin()), S_OK);
  EXPECT_EQ(graph_->Disconnect(source_->OutputPin()), S_FALSE);

  // A sink of audio finds no type it takes among the source's.
  auto* audio = new RecordingSink(MEDIATYPE_Audio);
  audio->AddRef();
  ASSERT_EQ(graph_->AddFilter(audio, u"Audio"), S_OK);
  EXPECT_EQ(graph_->Connect(source_->OutputPin(), audio->InputPin()), VFW_E_CANNOT_CONNECT);
  IPin* peer = nullptr;
  // The failed attempt has to leave the output pin free for another partner.
  EXPECT_EQ(source_->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph_->RemoveFilter(audio), S_OK);
  audio->Release();
}

// Calls methods by their position in the interface's table, as a separately built client does. A
// method inserted, removed or moved in the declarations would shift the slots and make these calls
// reach the wrong function.
TEST_F(Graph, TheGraphsInterfacesKeepTheirSlots) {
  // IMediaControl: IDispatch's seven slots, then Run, Pause, Stop, GetState.
  typedef HRESULT(STDMETHODCALLTYPE * Call)(void*);
  typedef HRESULT(STDMETHODCALLTYPE * GetStateSlot)(void*, LONG, OAFilterState*);
  Build(1000);
  // A COM interface pointer leads to a pointer to its method table. Slots 0 to 6 belong to
  // IDispatch, so Run is 7 and Pause is 8.
  void** table = *reinterpret_cast<void***>(control_);
  ASSERT_EQ(reinterpret_cast<Call>(table[8])(control_), S_OK);  // Pause
  OAFilterState state = -1;
  ASSERT_EQ(reinterpret_cast<GetStateSlot>(table[10])(control_, 0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(reinterpret_cast<Call>(table[9])(control_), S_OK);  // Stop
  EXPECT_EQ(log_.back(), "source Stop");

  // IBaseFilter: IPersist's GetClassID at 3, the six IMediaFilter methods, then EnumPins,
  // FindPin and QueryFilterInfo at 12.
  IBaseFilter* filter = sink_;
  void** filterTable = *reinterpret_cast<void***>(filter);
  typedef HRESULT(STDMETHODCALLTYPE * ClassSlot)(void*, CLSID*);
  typedef HRESULT(STDMETHODCALLTYPE * InfoSlot)(void*, FILTER_INFO*);
  CLSID clsid{};
  ASSERT_EQ(reinterpret_cast<ClassSlot>(filterTable[3])(filter, &clsid), S_OK);
  EXPECT_EQ(clsid, LumoTesting::CLSID_RecordingSink);
  FILTER_INFO info{};
  ASSERT_EQ(reinterpret_cast<InfoSlot>(filterTable[12])(filter, &info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Sink");
  // QueryFilterInfo adds a reference to the graph it reports, and the caller has to release it.
  info.pGraph->Release();

  // IPin: QueryDirection at 9.
  typedef HRESULT(STDMETHODCALLTYPE * DirectionSlot)(void*, PIN_DIRECTION*);
  IPin* pin = sink_->InputPin();
  // Starts with the wrong answer, so a call that writes nothing fails the check below.
  PIN_DIRECTION dir = PINDIR_OUTPUT;
  ASSERT_EQ(reinterpret_cast<DirectionSlot>((*reinterpret_cast<void***>(pin))[9])(pin, &dir), S_OK);
  EXPECT_EQ(dir, PINDIR_INPUT);
}

}  // namespace

namespace {

TEST_F(Graph, TheRenderersPassThroughAnswersFromItsSamplesThenFromUpstream) {
  Build(1);
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreatePosPassThru(nullptr, TRUE, sink_->InputPin(), &inner), S_OK);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  // The downcast is valid because CreatePosPassThru was given TRUE, which makes it create the
  // renderer's variant.
  auto* renderer = static_cast<CRendererPosPassThru*>(seeking);
  LONGLONG position = -1;
  // Upstream (the test source) does not seek, and no sample was registered yet.
  EXPECT_EQ(seeking->GetCurrentPosition(&position), E_NOTIMPL);
  // A registered media time takes precedence over upstream, and its start is the position;
  // ResetMediaTime sends the question upstream again.
  renderer->RegisterMediaTime(4000, 5000);
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 4000);
  renderer->ResetMediaTime();
  EXPECT_EQ(seeking->GetCurrentPosition(&position), E_NOTIMPL);
  ASSERT_EQ(graph_->Disconnect(sink_->InputPin()), S_OK);
  // The question travels through the input pin to its peer, so without a connection the error
  // changes from E_NOTIMPL.
  EXPECT_EQ(seeking->GetDuration(&position), VFW_E_NOT_CONNECTED);
  seeking->Release();
  inner->Release();
}

}  // namespace

namespace {

TEST_F(Graph, PositionsComeFromTheRenderersPassThrough) {
  Build(1000);
  sink_->ExposePosition();
  IMediaSeeking* seeking = nullptr;
  IMediaPosition* position = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&position)), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Sleep(150);
  ASSERT_EQ(control_->Pause(), S_OK);
  // Read while paused, so the last sample here is still the last one when the position is asked
  // for.
  const auto samples = sink_->Samples();
  ASSERT_FALSE(samples.empty());
  LONGLONG current = -1;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, samples.back().mediaStart);  // the last rendered sample's media time
  REFTIME seconds = -1;
  ASSERT_EQ(position->get_CurrentPosition(&seconds), S_OK);
  // Media times are sample numbers in this stream, yet IMediaPosition divides by UNITS all the
  // same: for sample 3 the position is 3 and the seconds are 0.0000003.
  EXPECT_DOUBLE_EQ(seconds, static_cast<double>(samples.back().mediaStart) / UNITS);
  // Upstream does not seek, so neither does the graph.
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
  REFTIME length = -1;
  EXPECT_EQ(position->get_Duration(&length), E_NOTIMPL);
  // The result is set to 0 even though the call fails; the -1 before it makes that visible.
  EXPECT_EQ(length, 0);
  LONG canSeek = 1;
  EXPECT_EQ(position->CanSeekForward(&canSeek), S_OK);
  EXPECT_EQ(canSeek, 0);
  EXPECT_EQ(position->CanSeekBackward(nullptr), E_POINTER);
  ASSERT_EQ(control_->Stop(), S_OK);
  position->Release();
  seeking->Release();
}

}  // namespace
