// The synchronisation filter's pins and re-timing, with the test pushing each sample on its
// own thread through feeders into the filter and on into recording sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "DirectShow/Uuids.h"
#include "Kernel/MachineClock.h"
#include "SyncFilter.h"
#include "SyncTestFilters.h"
#include "Testing/RecordingSink.h"
#include "User/WinBase.h"
#include "Win/MmReg.h"

namespace {

using LumoTesting::RecordedSample;
using LumoTesting::RecordingSink;
using SyncTesting::Feeder;
using SyncTesting::PcmType;
using SyncTesting::ScriptedSample;
using SyncTesting::TagOf;
using SyncTesting::VideoType;

// Drives the filter through its pins as a graph would: feeders push scripted samples into the
// inputs, and recording sinks keep what leaves the outputs. A re-timing test builds its
// connections, pushes frames and sounds in a chosen order and compares the recorded tags and
// times, in units of 100 ns, with worked values. A tag tells which pushed sample a recorded one
// came from, so a repeated frame shows as a repeated tag and a dropped one as a missing tag. Waits
// are measured as differences of Machine::Peek.
constexpr REFERENCE_TIME kFrame = 400000;
constexpr LONG kVideoSize = 256;

// Frame k fills the slot from k to k + 1 times kFrame, so Frame(1, 1) runs from 400,000 to 800,000
// with media times 1 and 2. The tag is a separate argument and plays no part in the times.
ScriptedSample Frame(DWORD tag, int64_t k) {
  ScriptedSample s;
  s.start = k * kFrame;
  s.stop = (k + 1) * kFrame;
  s.mediaStart = k;
  s.mediaStop = k + 1;
  s.length = kVideoSize;
  s.tag = tag;
  return s;
}

ScriptedSample Sound(DWORD tag, LONG bytes) {
  ScriptedSample s;
  s.start = 123456789;  // the filter stamps audio from its byte counts alone
  s.stop = 123456789 + 5;
  s.length = bytes;
  s.tag = tag;
  return s;
}

struct Times {
  REFERENCE_TIME start, stop;
};

std::vector<Times> TimesOf(const std::vector<RecordedSample>& samples) {
  std::vector<Times> times;
  for (const auto& s : samples) times.push_back({s.start, s.stop});
  return times;
}

// Lets EXPECT_EQ compare whole vectors of Times; the stream operator below prints the elements
// when a comparison fails.
bool operator==(const Times& a, const Times& b) { return a.start == b.start && a.stop == b.stop; }
std::ostream& operator<<(std::ostream& os, const Times& t) { return os << t.start << "-" << t.stop; }

std::vector<DWORD> TagsOf(const std::vector<RecordedSample>& samples) {
  std::vector<DWORD> tags;
  for (const auto& s : samples) tags.push_back(TagOf(s.bytes));
  return tags;
}

class SyncFilterPins : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    HRESULT hr = S_OK;
    CUnknown* made = CSyncFilter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // A new CUnknown object starts with a count of zero, so the filter and the sinks each take
    // here the one reference that TearDown releases.
    made->NonDelegatingAddRef();
    filter_ = static_cast<CSyncFilter*>(made);
    videoSink_->AddRef();
    audioSink_->AddRef();
  }
  void TearDown() override {
    // All filters are stopped before the first is released, so none is still streaming into one
    // that has gone.
    for (CBaseFilter* f : Filters()) f->Stop();
    for (CBaseFilter* f : Filters()) f->Release();
  }
  std::vector<CBaseFilter*> Filters() {
    // The sinks come first, so Build starts and TearDown stops the downstream filters before the
    // feeders that push into them.
    std::vector<CBaseFilter*> all = {videoSink_, audioSink_, filter_};
    // A test may have built one feeder or none, so null ones are left out.
    for (auto* feeder : {videoFeeder_, audioFeeder_})
      if (feeder) all.push_back(feeder);
    return all;
  }
  CBasePin* Pin(int n) { return filter_->GetPin(n); }

  // Feeders into the inputs named, the outputs into the sinks, everything running.
  void Build(bool video, bool audio, const CMediaType& audioType = PcmType(44100, 176400), LONG audioBuffers = 4,
             LONG audioSize = 17640) {
    if (video) {
      videoFeeder_ = new Feeder(VideoType(), 4, kVideoSize);
      videoFeeder_->AddRef();
      // The input is connected before its output, because an output can offer only the type of an
      // input that is already connected.
      ASSERT_EQ(videoFeeder_->OutputPin()->Connect(Pin(0), nullptr), S_OK);
      ASSERT_EQ(Pin(2)->Connect(videoSink_->InputPin(), nullptr), S_OK);
    }
    if (audio) {
      audioFeeder_ = new Feeder(audioType, audioBuffers, audioSize);
      audioFeeder_->AddRef();
      ASSERT_EQ(audioFeeder_->OutputPin()->Connect(Pin(1), nullptr), S_OK);
      ASSERT_EQ(Pin(3)->Connect(audioSink_->InputPin(), nullptr), S_OK);
    }
    for (CBaseFilter* f : Filters()) ASSERT_EQ(f->Run(0), S_OK);
  }

  CSyncFilter* filter_ = nullptr;
  Feeder* videoFeeder_ = nullptr;
  Feeder* audioFeeder_ = nullptr;
  RecordingSink* videoSink_ = new RecordingSink(MEDIATYPE_Video);
  RecordingSink* audioSink_ = new RecordingSink(MEDIATYPE_Audio);
};

// The other tests reach the pins by these indexes, so the order is fixed: both inputs, then both
// outputs, video before audio. An index outside 0 to 3 gives null instead of a pin.
TEST_F(SyncFilterPins, FourPinsInTheirOrder) {
  EXPECT_EQ(filter_->GetPinCount(), 4);
  const char16_t* names[] = {u"Video Input", u"Audio Input", u"Video Output", u"Audio Output"};
  const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT, PINDIR_OUTPUT};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(std::u16string(Pin(n)->Name()), names[n]);
    PIN_DIRECTION dir;
    Pin(n)->QueryDirection(&dir);
    EXPECT_EQ(dir, dirs[n]);
  }
  EXPECT_EQ(Pin(4), nullptr);
  EXPECT_EQ(Pin(-1), nullptr);
  IBaseFilter* base = nullptr;
  EXPECT_EQ(filter_->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  base->Release();
  // The filter tests for a null result pointer itself, before it calls the base class.
  EXPECT_EQ(filter_->NonDelegatingQueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

// The inputs check more than the outputs do. The video input wants FORMAT_VideoInfo and no
// temporal compression, and the audio input wants PCM, while an output compares the major type
// alone. So noFormat fails on pin 0 but passes on pin 2, and notPcm fails on pin 1 but passes on
// pin 3.
TEST_F(SyncFilterPins, EachPinTakesOnlyItsMedia) {
  CMediaType yuy2 = VideoType();
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  CMediaType noFormat = VideoType();
  noFormat.SetFormatType(&FORMAT_None);
  CMediaType notPcm = PcmType(44100, 176400);
  notPcm.SetSubtype(&MEDIASUBTYPE_MJPG);
  const struct {
    int pin;
    CMediaType type;
    HRESULT expected;
  } cases[] = {
      {0, VideoType(), S_OK},
      {0, VideoType(true), S_FALSE},
      {0, noFormat, S_FALSE},
      {0, yuy2, S_OK},
      {0, PcmType(44100, 176400), S_FALSE},
      {1, PcmType(44100, 176400), S_OK},
      {1, notPcm, S_FALSE},
      {1, VideoType(), S_FALSE},
      {2, noFormat, S_OK},
      {2, VideoType(true), S_OK},
      {2, PcmType(44100, 176400), S_FALSE},
      {3, notPcm, S_OK},
      {3, VideoType(), S_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin << " case " << (&c - cases));
    EXPECT_EQ(Pin(c.pin)->QueryAccept(&c.type), c.expected);
  }
}

// An audio format the re-timing cannot divide by is refused as the connection is made.
TEST_F(SyncFilterPins, TheAudioInputRefusesAFormatItCannotTimeBy) {
  CMediaType otherFormat = PcmType(44100, 176400);
  otherFormat.SetFormatType(&FORMAT_None);
  CMediaType shortFormat = PcmType(44100, 176400);
  WAVEFORMATEX full;
  std::memcpy(&full, shortFormat.Format(), sizeof(full));
  // Eight bytes are fewer than a WAVEFORMATEX needs, so this type fails the length check in
  // SetMediaType.
  shortFormat.SetFormat(reinterpret_cast<const BYTE*>(&full), 8);
  for (const CMediaType& type : {otherFormat, PcmType(44100, 0), shortFormat}) {
    SCOPED_TRACE(&type - &otherFormat);
    // CheckMediaType looks at the major type and subtype only, so all three types are accepted
    // here. The refusal comes from SetMediaType, which runs while the connection is being made.
    EXPECT_EQ(Pin(1)->QueryAccept(&type), S_OK);
    auto* feeder = new Feeder(type, 4, 4096);
    feeder->AddRef();
    EXPECT_TRUE(FAILED(feeder->OutputPin()->Connect(Pin(1), nullptr)));
    EXPECT_FALSE(static_cast<CBasePin*>(Pin(1))->IsConnected());
    feeder->Release();
  }
}

// The audio feeder asks for 4 buffers of 4,096 bytes; the output raises the count to its minimum
// of 10 and replaces the size with its own constant, 112,384 bytes. The video output does the
// reverse: it keeps the upstream size of 256 bytes and sets the count to 60.
TEST_F(SyncFilterPins, AnOutputOffersItsInputsTypeAndSizesItsBuffers) {
  const CMediaType audioType = PcmType(44100, 176400);
  Build(true, true, audioType, 4, 4096);
  CMediaType offered;
  EXPECT_EQ(Pin(3)->GetMediaType(0, &offered), S_OK);
  EXPECT_TRUE(offered == audioType);
  EXPECT_EQ(Pin(2)->GetMediaType(0, &offered), S_OK);
  EXPECT_TRUE(offered == VideoType());
  EXPECT_EQ(Pin(3)->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(Pin(3)->GetMediaType(-1, &offered), E_INVALIDARG);

  // Reads the properties back from the allocator held by the sink's input pin, which shows what
  // the connection ended up with and not merely what was requested.
  const auto props = [](RecordingSink* sink) {
    IMemInputPin* input = nullptr;
    sink->InputPin()->QueryInterface(IID_PPV_ARGS(&input));
    IMemAllocator* allocator = nullptr;
    input->GetAllocator(&allocator);
    ALLOCATOR_PROPERTIES p{};
    allocator->GetProperties(&p);
    allocator->Release();
    input->Release();
    return p;
  };
  const ALLOCATOR_PROPERTIES audio = props(audioSink_);
  EXPECT_EQ(audio.cBuffers, SYNC_AUDIO_MIN_BUFFERS);
  EXPECT_EQ(audio.cbBuffer, 112384);
  EXPECT_EQ(audio.cbAlign, 1);
  const ALLOCATOR_PROPERTIES video = props(videoSink_);
  EXPECT_EQ(video.cBuffers, SYNC_VIDEO_BUFFERS);
  EXPECT_EQ(video.cbBuffer, kVideoSize);

  // Position requests go upstream through one pass-through per output.
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(Pin(2)->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  IMediaSeeking* again = nullptr;
  ASSERT_EQ(Pin(2)->QueryInterface(IID_PPV_ARGS(&again)), S_OK);
  // Equal pointers show that the second request found the stored pass-through and did not make
  // another.
  EXPECT_EQ(seeking, again);
  again->Release();
  seeking->Release();
}

// Each buffer lasts 17,640 / 176,400 = 0.1 s and holds 4,410 audio frames at 44,100 a second.
// Stream times therefore advance by 1,000,000 and media times by 4,410, and the start of
// 123,456,789 set by Sound must not appear in the result.
TEST_F(SyncFilterPins, AudioIsTimedFromItsByteCounts) {
  Build(true, true);
  for (DWORD j = 0; j < 3; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  const auto audio = audioSink_->Samples();
  EXPECT_EQ(TimesOf(audio), (std::vector<Times>{{0, 1000000}, {1000000, 2000000}, {2000000, 3000000}}));
  for (size_t j = 0; j < audio.size(); ++j) {
    EXPECT_EQ(audio[j].mediaStart, static_cast<LONGLONG>(j) * 4410);
    EXPECT_EQ(audio[j].mediaStop, static_cast<LONGLONG>(j + 1) * 4410);
  }
}

// 8000 bytes a second, so that one buffer sets the audio end where a case needs it.
TEST_F(SyncFilterPins, AudioAheadRepeatsTheNextFrame) {
  Build(true, true, PcmType(8000, 8000), 4, 16000);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  ASSERT_EQ(audioFeeder_->Push(Sound(0, 1120)), S_OK);  // ends at 1,400,000
  ASSERT_EQ(videoFeeder_->Push(Frame(1, 1)), S_OK);
  const auto video = videoSink_->Samples();
  // The audio ends at 1,120 / 8,000 = 0.14 s and the video at 0.04 s, a lead of 2.5 frames. The
  // result is a single duplicate, so a lead of one frame is left standing and the half frame is
  // not made up.
  EXPECT_EQ(TagsOf(video), (std::vector<DWORD>{0, 1, 1}));
  EXPECT_EQ(TimesOf(video), (std::vector<Times>{{0, 400000}, {400000, 800000}, {800000, 1200000}}));
  // The duplicate is counted as a frame of its own: it carries media start 2, although the frame
  // it repeats carries 1.
  EXPECT_EQ(video[2].mediaStart, 2);
}

// Four frames of 400,000 put the video three frames past an audio end of 320 / 8,000 = 0.04 s. Two
// of the next three frames are dropped, tags 4 and 5, and frame 6 passes, so here too a difference
// of one frame is left standing.
TEST_F(SyncFilterPins, AudioBehindDropsFrames) {
  Build(true, true, PcmType(8000, 8000), 4, 16000);
  for (DWORD k = 0; k < 4; ++k) ASSERT_EQ(videoFeeder_->Push(Frame(k, k)), S_OK);  // video end 1,600,000
  ASSERT_EQ(audioFeeder_->Push(Sound(0, 320)), S_OK);                              // audio end 400,000
  for (DWORD k = 4; k < 7; ++k) ASSERT_EQ(videoFeeder_->Push(Frame(k, k)), S_OK);
  const auto video = videoSink_->Samples();
  EXPECT_EQ(TagsOf(video), (std::vector<DWORD>{0, 1, 2, 3, 6}));
  // Frame 6 takes the slot right after frame 3 and not its own start of 2,400,000, so the drop
  // leaves no gap in the delivered times.
  EXPECT_EQ(video.back().start, 1600000);
  EXPECT_EQ(video.back().stop, 2000000);
}

// More duplicates are owed than one frame can carry: the rest go with the next frame.
TEST_F(SyncFilterPins, ADebtBeyondFiveDuplicatesIsCarriedOver) {
  Build(true, true, PcmType(8000, 8000), 4, 16000);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  ASSERT_EQ(audioFeeder_->Push(Sound(0, 2880)), S_OK);  // ends at 3,600,000: 7 frames owed
  ASSERT_EQ(videoFeeder_->Push(Frame(1, 1)), S_OK);
  ASSERT_EQ(videoFeeder_->Push(Frame(2, 2)), S_OK);
  // The audio ends 3,200,000 units, or eight frames, after frame 0, which leaves seven duplicates
  // owed. Frame 1 goes out once and then five more times, the limit set by SYNC_MAX_DUPLICATES,
  // and frame 2 carries the remaining two. That gives six samples tagged 1 and three tagged 2.
  EXPECT_EQ(TagsOf(videoSink_->Samples()), (std::vector<DWORD>{0, 1, 1, 1, 1, 1, 1, 2, 2, 2}));
}

// Five buffers take the audio to 0.5 s before any frame has come. Frame 7 must then go out once,
// without duplicates, and in the slot from 0 to kFrame although its own start is 2,800,000.
TEST_F(SyncFilterPins, BeforeTheFirstFrameTheAudioNeitherWaitsNorOwesFrames) {
  Build(true, true);
  const Machine::Time before = Machine::Peek();
  for (DWORD j = 0; j < 5; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  // One wait for the video takes 50 ms, so a total under 10 ms shows that none of the five pushes
  // waited.
  EXPECT_LT(Machine::Peek() - before, 10 * MILLISECONDS);
  EXPECT_EQ(audioSink_->Samples().size(), 5u);
  ASSERT_EQ(videoFeeder_->Push(Frame(7, 7)), S_OK);
  const auto video = videoSink_->Samples();
  EXPECT_EQ(TagsOf(video), (std::vector<DWORD>{7}));
  EXPECT_EQ(TimesOf(video), (std::vector<Times>{{0, kFrame}}));
}

// Buffers of 0.1 s: once the audio is more than a buffer ahead, each waits 50 ms and is given
// up, until the video has caught up.
TEST_F(SyncFilterPins, AudioFarAheadWaitsAndGivesItsBuffersUp) {
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  ASSERT_EQ(audioFeeder_->Push(Sound(0, 17640)), S_OK);
  ASSERT_EQ(audioFeeder_->Push(Sound(1, 17640)), S_OK);  // ends at 2 s: 3 frames owed
  // The video ends at 400,000 and the audio at 2,000,000, a lead of 1,600,000 against a buffer
  // length of 1,000,000, so buffers 2 and 3 both wait the full time. Buffer 1 did not, because the
  // lead was only 600,000 when it came. Push returns S_OK even for a buffer that is given up.
  for (DWORD j = 2; j < 4; ++j) {
    const Machine::Time before = Machine::Peek();
    ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
    const Machine::Time waited = Machine::Peek() - before;
    EXPECT_GE(waited, 50 * MILLISECONDS);
    EXPECT_LT(waited, 51 * MILLISECONDS);
  }
  EXPECT_EQ(TagsOf(audioSink_->Samples()), (std::vector<DWORD>{0, 1}));
  // Frame 1 and the three duplicates owed fill four slots of 400,000 after the first, which brings
  // the video end to 2,000,000, level with the audio.
  ASSERT_EQ(videoFeeder_->Push(Frame(1, 1)), S_OK);  // four slots: the video ends at 2 s
  ASSERT_EQ(audioFeeder_->Push(Sound(4, 17640)), S_OK);
  const auto audio = audioSink_->Samples();
  EXPECT_EQ(TagsOf(audio), (std::vector<DWORD>{0, 1, 4}));
  // Buffer 4 starts where buffer 1 ended: the two buffers given up did not move the audio end on.
  EXPECT_EQ(audio.back().start, 2000000);
  EXPECT_EQ(audio.back().stop, 3000000);
}

// A frame that carries no times takes the next slot at the last measured duration.
TEST_F(SyncFilterPins, AFrameWithoutTimesTakesTheNextSlot) {
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  ScriptedSample untimed = Frame(1, 1);
  // Without times the sample has no duration of its own, so the 400,000 measured on frame 0 has to
  // serve. This is why a timed frame is pushed first.
  untimed.start.reset();
  untimed.stop.reset();
  untimed.mediaStart.reset();
  untimed.mediaStop.reset();
  ASSERT_EQ(videoFeeder_->Push(untimed), S_OK);
  EXPECT_EQ(TimesOf(videoSink_->Samples()), (std::vector<Times>{{0, kFrame}, {kFrame, 2 * kFrame}}));
}

// With the audio input unconnected there is no clock to follow. Frames 10, 12 and 14 leave a gap
// of one frame between them, and the gaps would close if the frames were put into consecutive
// slots, so their presence in the result shows that the original stamps were kept.
TEST_F(SyncFilterPins, VideoAlonePassesWithItsOwnStamps) {
  Build(true, false);
  for (DWORD k = 0; k < 3; ++k) ASSERT_EQ(videoFeeder_->Push(Frame(k, 10 + 2 * k)), S_OK);
  EXPECT_EQ(TimesOf(videoSink_->Samples()),
            (std::vector<Times>{{10 * kFrame, 11 * kFrame}, {12 * kFrame, 13 * kFrame}, {14 * kFrame, 15 * kFrame}}));
}

// The audio does not wait for video that has ended or is flushing: its buffers go out.
class SyncVideoStopped : public SyncFilterPins, public ::testing::WithParamInterface<bool> {};

// Six buffers take the audio to 0.6 s while the video stays at 0.04 s, so with the video still
// expected the third buffer would wait. End of stream and BeginFlush both set the halt event that
// prevents this. The flush has to stay open during the pushes, because EndFlush clears the event
// again.
TEST_P(SyncVideoStopped, AudioDoesNotWaitForIt) {
  const bool endOfStream = GetParam();
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  IPin* videoInput = Pin(0);
  ASSERT_EQ(endOfStream ? videoInput->EndOfStream() : videoInput->BeginFlush(), S_OK);
  const Machine::Time before = Machine::Peek();
  for (DWORD j = 0; j < 6; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  EXPECT_LT(Machine::Peek() - before, 10 * MILLISECONDS);
  EXPECT_EQ(TagsOf(audioSink_->Samples()), (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(videoSink_->EndOfStreams(), endOfStream ? 1 : 0);
  EXPECT_EQ(videoSink_->Flushes(), endOfStream ? 0 : 1);
}

// Bool() yields false and true, so the test runs once with a flush and once with an end of stream.
INSTANTIATE_TEST_SUITE_P(EndOfStreamOrFlush, SyncVideoStopped, ::testing::Bool());

// An audio thread already waiting for the video is let go when the video ends, and that
// buffer goes out.
TEST_F(SyncFilterPins, TheEndOfTheVideoEndsAnAudioWait) {
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  for (DWORD j = 0; j < 2; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  const Machine::Time before = Machine::Peek();
  // Two buffers have put the audio 1,600,000 units ahead, so the third push waits. This thread
  // ends the video 10 ms later, and the push has to return before 20 ms have passed instead of
  // using up its 50 ms.
  std::thread ender = Machine::StartThread([&] {
    Sleep(10);
    Pin(0)->EndOfStream();
  });
  ASSERT_EQ(audioFeeder_->Push(Sound(2, 17640)), S_OK);
  ender.join();
  EXPECT_LT(Machine::Peek() - before, 20 * MILLISECONDS);
  // A buffer whose wait runs out is given up, but tag 2 is here because its wait was ended by the
  // halt event.
  EXPECT_EQ(TagsOf(audioSink_->Samples()), (std::vector<DWORD>{0, 1, 2}));
}

// Only the audio input is driven, so the audio sink has to record one flush and one end of stream
// and the video sink neither. This checks that an input passes such calls to the output of its own
// index.
TEST_F(SyncFilterPins, FlushesAndEndOfStreamReachTheRendererBehindThePairedOutput) {
  Build(true, true);
  IPin* audioInput = Pin(1);
  EXPECT_EQ(audioInput->BeginFlush(), S_OK);
  EXPECT_EQ(audioInput->EndFlush(), S_OK);
  EXPECT_EQ(audioInput->EndOfStream(), S_OK);
  EXPECT_EQ(audioSink_->Flushes(), 1);
  EXPECT_EQ(audioSink_->EndOfStreams(), 1);
  EXPECT_EQ(videoSink_->Flushes(), 0);
  EXPECT_EQ(videoSink_->EndOfStreams(), 0);
}

// Once the video's flush is over, the audio waits for the video again.
TEST_F(SyncFilterPins, AfterAVideoFlushTheAudioWaitsForTheVideoAgain) {
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  ASSERT_EQ(Pin(0)->BeginFlush(), S_OK);
  // BeginFlush has set the halt event, and EndFlush clears it because the filter is still running.
  // The third buffer then meets the usual lead of 1,600,000 units, waits the full 50 ms and is
  // given up.
  ASSERT_EQ(Pin(0)->EndFlush(), S_OK);
  for (DWORD j = 0; j < 2; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  const Machine::Time before = Machine::Peek();
  ASSERT_EQ(audioFeeder_->Push(Sound(2, 17640)), S_OK);
  EXPECT_GE(Machine::Peek() - before, 50 * MILLISECONDS);
  EXPECT_EQ(TagsOf(audioSink_->Samples()), (std::vector<DWORD>{0, 1}));
}

// While a sample is delivered downstream, the filter lock and the re-timing state are free:
// another thread takes the lock and re-times a sample of the other stream meanwhile.
TEST_F(SyncFilterPins, DeliveryHoldsNoLockOfTheFilter) {
  Build(true, true);
  std::atomic<bool> done{false};
  std::thread other;
  // The callback runs while the filter is delivering frame 0, so a lock the filter kept across
  // delivery would still be held here. FindPin needs the filter lock and the audio push needs
  // m_RetimeLock, so done turns true in time only if both are free.
  videoSink_->OnReceive([&] {
    // Later calls return at once: assigning to a std::thread that is still joinable would
    // terminate the program.
    if (other.joinable()) return;
    other = Machine::StartThread([&] {
      IPin* pin = nullptr;
      if (filter_->FindPin(u"Audio Input", &pin) == S_OK) pin->Release();
      done = audioFeeder_->Push(Sound(0, 17640)) == S_OK;
    });
    // Bounded: a lock held here would keep the other thread out until the delivery is over.
    const Machine::Time deadline = Machine::Peek() + UNITS;
    std::unique_lock<std::mutex> held(Machine::WaitLock());
    Machine::WaitUntil(held, [&] { return done.load(); }, deadline, "other stream");
  });
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  // The flag is read before the join. Once the delivery is over the other thread can finish in
  // either case, so a later reading would prove nothing.
  const bool doneDuringDelivery = done;
  other.join();
  EXPECT_TRUE(doneDuringDelivery);
  EXPECT_EQ(audioSink_->Samples().size(), 1u);
}

// While the audio waits for the video, the video is re-timed and delivered.
TEST_F(SyncFilterPins, TheAudioWaitHoldsNoLockOfTheFilter) {
  Build(true, true);
  ASSERT_EQ(videoFeeder_->Push(Frame(0, 0)), S_OK);
  for (DWORD j = 0; j < 2; ++j) ASSERT_EQ(audioFeeder_->Push(Sound(j, 17640)), S_OK);
  const Machine::Time before = Machine::Peek();
  std::atomic<Machine::Time> videoDone{0};
  // About 10 ms into the audio's wait this thread takes the filter lock through FindPin and has a
  // frame re-timed under m_RetimeLock. If the wait held either lock, the frame could not be done
  // before the 50 ms were over.
  std::thread video = Machine::StartThread([&] {
    Sleep(10);
    IPin* pin = nullptr;
    if (filter_->FindPin(u"Video Input", &pin) == S_OK) pin->Release();
    if (videoFeeder_->Push(Frame(1, 1)) == S_OK) videoDone = Machine::Peek();
  });
  ASSERT_EQ(audioFeeder_->Push(Sound(2, 17640)), S_OK);  // waits 50 ms
  video.join();
  // The value stays 0 when the video push fails, so this is checked before the time is compared.
  EXPECT_GT(videoDone.load(), 0);
  EXPECT_LT(videoDone.load() - before, 50 * MILLISECONDS);
  // Frame 0, frame 1 and the three duplicates owed for the audio's lead make five samples.
  EXPECT_EQ(videoSink_->Samples().size(), 5u);
}

TEST_F(SyncFilterPins, CopySampleCopiesDataTimesTypeAndFlags) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("test", nullptr, &hr);
  allocator->NonDelegatingAddRef();
  // Three buffers of 100 bytes, one each for the source, the target and the sample that is later
  // made too small.
  ALLOCATOR_PROPERTIES request{3, 100, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample *source = nullptr, *target = nullptr, *small = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&source, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&target, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&small, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  source->GetPointer(&data);
  for (int i = 0; i < 60; ++i) data[i] = static_cast<BYTE>(i);
  // Only 60 of the 100 bytes count as data, so the copy has to take its length from the sample and
  // not from the buffer size.
  source->SetActualDataLength(60);
  REFERENCE_TIME start = 5, stop = 9;
  source->SetTime(&start, &stop);
  LONGLONG mediaStart = 2, mediaStop = 3;
  source->SetMediaTime(&mediaStart, &mediaStop);
  CMediaType type = VideoType();
  source->SetMediaType(&type);
  source->SetSyncPoint(TRUE);
  source->SetPreroll(FALSE);
  source->SetDiscontinuity(TRUE);
  // The target starts with the opposite preroll flag, so the later check shows that a cleared flag
  // is copied as well as a set one.
  target->SetPreroll(TRUE);

  ASSERT_EQ(CSyncInputPin::CopySample(source, target), S_OK);
  BYTE* copied = nullptr;
  target->GetPointer(&copied);
  EXPECT_EQ(target->GetActualDataLength(), 60);
  EXPECT_EQ(std::memcmp(copied, data, 60), 0);
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(target->GetTime(&s, &e), S_OK);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 9);
  LONGLONG ms = 0, me = 0;
  EXPECT_EQ(target->GetMediaTime(&ms, &me), S_OK);
  EXPECT_EQ(me, 3);
  AM_MEDIA_TYPE* copiedType = nullptr;
  ASSERT_EQ(target->GetMediaType(&copiedType), S_OK);
  EXPECT_EQ(copiedType->formattype, FORMAT_VideoInfo);
  // GetMediaType gives the caller its own copy of the type, which has to be freed here.
  DeleteMediaType(copiedType);
  EXPECT_EQ(target->IsSyncPoint(), S_OK);
  EXPECT_EQ(target->IsPreroll(), S_FALSE);
  EXPECT_EQ(target->IsDiscontinuity(), S_OK);

  // A source without times gives a copy without them.
  source->SetTime(nullptr, nullptr);
  ASSERT_EQ(CSyncInputPin::CopySample(source, target), S_OK);
  // The target still had times 5 and 9 from the first copy, so CopySample has to clear them and
  // not merely skip them.
  EXPECT_EQ(target->GetTime(&s, &e), VFW_E_SAMPLE_TIME_NOT_SET);

  // A buffer too small for the data is refused.
  source->SetActualDataLength(100);
  // The sample now claims 99 bytes, one fewer than the 100 bytes of data in the source, which
  // tests the limit exactly.
  static_cast<CMediaSample*>(small)->SetPointer(copied, 99);
  EXPECT_EQ(CSyncInputPin::CopySample(source, small), E_FAIL);

  // The samples go back before the decommit, because an allocator can free its memory only when no
  // buffer is still out.
  source->Release();
  target->Release();
  small->Release();
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

}  // namespace
