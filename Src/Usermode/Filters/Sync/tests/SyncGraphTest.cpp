// The synchronisation filter as DirectShow meets it: registered by its module, made through
// COM, and run in a graph of paced test sources into recording sinks on the machine clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DirectShow/Control.h"
#include "DirectShow/FilterMapper.h"
#include "DirectShow/Uuids.h"
#include "SyncFilter.h"
#include "SyncTestFilters.h"
#include "Testing/RecordingSink.h"
#include "Testing/ModuleExports.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"
#include "User/Registry.h"

namespace {

using LumoTesting::RecordedSample;
using LumoTesting::RecordingSink;
using SyncTesting::PacedSource;
using SyncTesting::ScriptedSample;
using SyncTesting::TagOf;

constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames a second, as the video stamps it
constexpr DWORD kRate = 48000, kBytesPerSecond = kRate * 4;
constexpr LONG kAudioBuffer = kBytesPerSecond / 10;  // 0.1 s
constexpr REFERENCE_TIME kAudioDuration = UNITS / 10;
constexpr LONG kVideoSize = 64;

HRESULT CallExport(const char* module, const char* entry) { return LumoTesting::CallModuleExport(module, entry); }

// Video frames k = 0.. stamped k x 40 ms by a camera whose clock runs `ppm` parts per million
// fast, so that frame k arrives at machine time k x 40 ms / (1 + ppm / 1e6); frames
// [gapAt, gapAt + gapLength) never come.
std::vector<ScriptedSample> VideoScript(int ppm, Machine::Time length, int gapAt = -1, int gapLength = 0) {
  std::vector<ScriptedSample> script;
  for (int64_t k = 0;; ++k) {
    const Machine::Time due = k * kFrame * 1000000 / (1000000 + ppm);
    if (due >= length) break;
    if (k >= gapAt && k < gapAt + gapLength) continue;
    ScriptedSample s;
    s.due = due;
    s.start = k * kFrame;
    s.stop = (k + 1) * kFrame;
    s.mediaStart = k;
    s.mediaStop = k + 1;
    s.length = kVideoSize;
    s.tag = static_cast<DWORD>(k);
    script.push_back(s);
  }
  return script;
}

// Audio buffers of 0.1 s, each sent when it is full (a little after the video of the same
// moment), stamped by a source clock that the filter must not believe.
std::vector<ScriptedSample> AudioScript(int count) {
  std::vector<ScriptedSample> script;
  for (int j = 0; j < count; ++j) {
    ScriptedSample s;
    s.due = (j + 1) * kAudioDuration + 5 * MILLISECONDS;
    s.start = int64_t{j} * 1000123 + 777;
    s.stop = *s.start + 999000;
    s.length = kAudioBuffer;
    s.tag = static_cast<DWORD>(j);
    script.push_back(s);
  }
  return script;
}

class SyncGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CallExport("QUARTZ.DLL", "DllRegisterServer"), S_OK);
    ASSERT_EQ(CallExport("Syncle.dll", "DllRegisterServer"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&control_)), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&events_)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SyncFilter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sync_)), S_OK);
    ASSERT_EQ(graph_->AddFilter(sync_, u"Sync"), S_OK);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    for (IUnknown* p :
         std::initializer_list<IUnknown*>{events_, control_, graph_, sync_, video_, audio_, videoSink_, audioSink_})
      if (p) p->Release();
    CoUninitialize();
    Machine::Com::ResetForTest();
  }

  IPin* SyncPin(const char16_t* name) {
    IPin* pin = nullptr;
    EXPECT_EQ(sync_->FindPin(name, &pin), S_OK);
    pins_.push_back(pin);
    return pin;
  }

  void Build(std::vector<ScriptedSample> video, std::vector<ScriptedSample> audio) {
    video_ = new PacedSource(SyncTesting::VideoType(), std::move(video), kVideoSize);
    audio_ = new PacedSource(SyncTesting::PcmType(kRate, kBytesPerSecond), std::move(audio), kAudioBuffer);
    videoSink_ = new RecordingSink(MEDIATYPE_Video);
    audioSink_ = new RecordingSink(MEDIATYPE_Audio);
    const std::pair<CBaseFilter*, const char16_t*> filters[] = {
        {video_, u"Video"}, {audio_, u"Audio"}, {videoSink_, u"Video sink"}, {audioSink_, u"Audio sink"}};
    for (const auto& [filter, name] : filters) {
      filter->AddRef();
      ASSERT_EQ(graph_->AddFilter(filter, name), S_OK);
    }
    // The sources keep the time; the sinks take what comes when it comes.
    videoSink_->SetScheduled(false);
    audioSink_->SetScheduled(false);
    ASSERT_EQ(graph_->Connect(video_->OutputPin(), SyncPin(u"Video Input")), S_OK);
    ASSERT_EQ(graph_->Connect(audio_->OutputPin(), SyncPin(u"Audio Input")), S_OK);
    ASSERT_EQ(graph_->Connect(SyncPin(u"Video Output"), videoSink_->InputPin()), S_OK);
    ASSERT_EQ(graph_->Connect(SyncPin(u"Audio Output"), audioSink_->InputPin()), S_OK);
    for (IPin* pin : pins_) pin->Release();
    pins_.clear();
  }

  void RunToCompletion() {
    const Machine::Time epoch = Machine::Peek() + 10 * MILLISECONDS;
    video_->SetEpoch(epoch);
    audio_->SetEpoch(epoch);
    ASSERT_EQ(control_->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(600000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control_->Stop(), S_OK);
  }

  LumoTesting::RegistrySandbox registry_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  IBaseFilter* sync_ = nullptr;
  PacedSource* video_ = nullptr;
  PacedSource* audio_ = nullptr;
  RecordingSink* videoSink_ = nullptr;
  RecordingSink* audioSink_ = nullptr;
  std::vector<IPin*> pins_;
};

// The audio buffers that went out are the ones sent less those given up while the audio ran
// ahead of the video, timed from their byte counts alone: contiguous to the sample.
void ExpectContiguousAudio(const std::vector<RecordedSample>& audio, int sent, const std::vector<DWORD>& givenUp) {
  std::vector<DWORD> expected;
  for (int j = 0; j < sent; ++j)
    if (std::find(givenUp.begin(), givenUp.end(), static_cast<DWORD>(j)) == givenUp.end()) expected.push_back(j);
  ASSERT_EQ(audio.size(), expected.size());
  constexpr LONGLONG kFramesPerBuffer = kRate / 10;
  for (size_t j = 0; j < audio.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(TagOf(audio[j].bytes), expected[j]);
    EXPECT_EQ(audio[j].bytes.size(), static_cast<size_t>(kAudioBuffer));
    EXPECT_EQ(audio[j].start, static_cast<REFERENCE_TIME>(j) * kAudioDuration);
    EXPECT_EQ(audio[j].stop, static_cast<REFERENCE_TIME>(j + 1) * kAudioDuration);
    EXPECT_EQ(audio[j].mediaStart, static_cast<LONGLONG>(j) * kFramesPerBuffer);
    EXPECT_EQ(audio[j].mediaStop, static_cast<LONGLONG>(j + 1) * kFramesPerBuffer);
  }
}

struct VideoCount {
  std::vector<DWORD> repeated;  // source frames that went out more than once (once per extra copy)
  std::vector<DWORD> dropped;   // source frames that were sent and never went out
};

// Delivered frame i fills slot i; which source frames were repeated or dropped.
VideoCount CountVideo(const std::vector<RecordedSample>& video, const std::vector<ScriptedSample>& sent) {
  VideoCount count;
  size_t next = 0;  // into `sent`
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * kFrame) << i;
    EXPECT_EQ(video[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kFrame) << i;
    EXPECT_EQ(video[i].mediaStart, static_cast<LONGLONG>(i)) << i;
    const DWORD tag = TagOf(video[i].bytes);
    if (i > 0 && tag == TagOf(video[i - 1].bytes)) {
      count.repeated.push_back(tag);
      continue;
    }
    while (next < sent.size() && sent[next].tag != tag) count.dropped.push_back(sent[next++].tag);
    EXPECT_LT(next, sent.size()) << "frame " << tag << " out of order";
    ++next;
  }
  while (next < sent.size()) count.dropped.push_back(sent[next++].tag);
  return count;
}

struct DriftCase {
  const char* name;
  int ppm;
  int gapAt, gapLength;
  std::vector<DWORD> repeated, dropped, audioGivenUp;
  REFERENCE_TIME endGap;  // the most the two ends may differ by
};

class SyncDrift : public SyncGraph, public ::testing::WithParamInterface<DriftCase> {};

// A drift is corrected once it reaches two frames at the end of an audio buffer (the frame on
// its way is not owed): a 0.5% clock owes one frame every 200, first after 7 s (fast) or 17 s
// (slow). A gap of ten frames at 20 s is made up by duplicates of the frames after it, and the
// audio buffer that finds itself more than a buffer ahead of the video is given up; what is
// left of the gap then is less than the two frames that would be owed.
TEST_P(SyncDrift, SixtySecondsKeepTheVideoOnTheAudio) {
  const DriftCase& c = GetParam();
  constexpr Machine::Time kLength = 60 * UNITS;
  const std::vector<ScriptedSample> sent = VideoScript(c.ppm, kLength, c.gapAt, c.gapLength);
  Build(sent, AudioScript(600));
  RunToCompletion();

  const auto audio = audioSink_->Samples();
  ExpectContiguousAudio(audio, 600, c.audioGivenUp);
  const auto video = videoSink_->Samples();
  const VideoCount count = CountVideo(video, sent);
  EXPECT_EQ(count.repeated, c.repeated);
  EXPECT_EQ(count.dropped, c.dropped);
  ASSERT_FALSE(video.empty());
  const REFERENCE_TIME videoEnd = video.back().stop, audioEnd = audio.back().stop;
  EXPECT_LE(std::llabs(videoEnd - audioEnd), c.endGap) << videoEnd << " against " << audioEnd;
  EXPECT_EQ(videoSink_->EndOfStreams(), 1);
  EXPECT_EQ(audioSink_->EndOfStreams(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDrift,
    ::testing::Values(DriftCase{"Fast", 5000, -1, 0, {}, {177, 378, 579, 780, 981, 1182, 1383}, {}, kFrame},
                      DriftCase{"Slow", -5000, -1, 0, {423, 622, 821, 1020, 1219, 1418}, {}, {}, kFrame},
                      DriftCase{"InStep", 0, -1, 0, {}, {}, {}, kFrame},
                      DriftCase{"Gap", 0, 500, 10, {510, 510, 510, 510, 511, 513}, {}, {202}, 2 * kFrame - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The video ends at 4 s and the audio goes on to 10 s: every audio buffer still goes out.
// The audio ending first leaves the video to run to its own end.
TEST_F(SyncGraph, EitherStreamMayEndFirst) {
  for (const bool videoFirst : {true, false}) {
    SCOPED_TRACE(videoFirst ? "video first" : "audio first");
    TearDown();
    SetUp();
    const Machine::Time videoLength = (videoFirst ? 4 : 10) * UNITS;
    const int audioBuffers = videoFirst ? 100 : 40;
    const std::vector<ScriptedSample> sent = VideoScript(0, videoLength);
    Build(sent, AudioScript(audioBuffers));
    RunToCompletion();
    ExpectContiguousAudio(audioSink_->Samples(), audioBuffers, {});
    const VideoCount count = CountVideo(videoSink_->Samples(), sent);
    EXPECT_TRUE(count.repeated.empty());
    EXPECT_TRUE(count.dropped.empty());
    EXPECT_EQ(videoSink_->EndOfStreams(), 1);
    EXPECT_EQ(audioSink_->EndOfStreams(), 1);
  }
}

// Stop in the middle of the streams returns with every streaming thread out of the filter, and
// a new run starts the re-timing from 0 again.
TEST_F(SyncGraph, StopInTheMiddleEndsCleanlyAndARunStartsAgain) {
  Build(VideoScript(5000, 600 * UNITS), AudioScript(6000));
  const Machine::Time epoch = Machine::Peek() + 10 * MILLISECONDS;
  video_->SetEpoch(epoch);
  audio_->SetEpoch(epoch);
  ASSERT_EQ(control_->Run(), S_OK);
  Sleep(3000);
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto audio = audioSink_->Samples();
  const size_t videoCount = videoSink_->Samples().size();
  ASSERT_GE(audio.size(), 28u);
  ASSERT_GE(videoCount, 70u);
  Sleep(1000);
  EXPECT_EQ(audioSink_->Samples().size(), audio.size());  // nothing streams after Stop
  EXPECT_EQ(videoSink_->Samples().size(), videoCount);

  const Machine::Time again = Machine::Peek() + 10 * MILLISECONDS;
  video_->SetEpoch(again - 3 * UNITS);
  audio_->SetEpoch(again - 3 * UNITS);
  ASSERT_EQ(control_->Run(), S_OK);
  Sleep(1000);
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto after = audioSink_->Samples();
  ASSERT_GT(after.size(), audio.size());
  EXPECT_EQ(after[audio.size()].start, 0);
  EXPECT_EQ(after[audio.size()].mediaStart, 0);
  const auto video = videoSink_->Samples();
  ASSERT_GT(video.size(), videoCount);
  EXPECT_EQ(video[videoCount].start, 0);
}

TEST_F(SyncGraph, TheModuleRegistersTheFilterAndItsPins) {
  const std::string clsid = GuidToString(CLSID_SyncFilter);
  EXPECT_EQ(clsid, "{B9F665CA-BB48-4632-B660-A8D12BE9BA59}");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char path[260] = {};
  DWORD size = sizeof(path), type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(std::string(path).find("Syncle"), std::string::npos);

  const std::string instance = "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + clsid;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, instance.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char name[128] = {};
  size = sizeof(name);
  EXPECT_EQ(RegQueryValueExA(key, "FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Corvane Audio / Video synchronisation filter");
  std::vector<BYTE> data(1024);
  size = static_cast<DWORD>(data.size());
  ASSERT_EQ(RegQueryValueExA(key, "FilterData", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  const auto word = [&](size_t at) {
    DWORD v = 0;
    std::memcpy(&v, &data.at(at), 4);
    return v;
  };
  EXPECT_EQ(word(4), static_cast<DWORD>(MERIT_DO_NOT_USE));
  ASSERT_EQ(word(8), 4u);
  // Each pin: its record of 24 bytes and its one media type of 16; inputs first.
  for (size_t pin = 0; pin < 4; ++pin) {
    SCOPED_TRACE(pin);
    const size_t at = 16 + pin * 40;
    EXPECT_EQ(word(at + 4), pin < 2 ? 0u : static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    EXPECT_EQ(word(at + 12), 1u);
  }

  // Made by CLSID from the module; unregistered, it can no longer be made.
  EXPECT_NE(GetModuleHandleA("Syncle"), nullptr);
  ASSERT_EQ(CallExport("Syncle.dll", "DllUnregisterServer"), S_OK);
  IBaseFilter* other = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SyncFilter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&other)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
