// The capture server as a script drives it: created by ProgID, every member found by name and
// called through IDispatch::Invoke, on a board the Plug and Play manager started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AudioLevelMeter.h"
#include "Board/AudioCodec.h"
#include "KivClient.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "User/Module.h"
#include "User/Registry.h"
#include "User/WinBase.h"
#include "VidraScript.h"
#include "Vidraifc.h"

namespace {

using VidraTest::Arg;
using VidraTest::CallExport;
using VidraTest::HostFileBytes;
using VidraTest::Script;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

// What the client callback was told: the last value of each code.
struct Reports {
  // The server takes a plain function address, so the receiving object is found through self,
  // which must be set before the callback is registered. The lock is needed because reports come
  // from the server's notify thread while the test reads.
  static long STDMETHODCALLTYPE Callback(long code, long value, long user) {
    std::lock_guard<std::mutex> hold(self->lock);
    self->values[code] = value;
    self->user = user;
    return 0;
  }
  bool Has(long code) {
    std::lock_guard<std::mutex> hold(lock);
    return values.count(code) != 0;
  }
  // Gives -1 for a code that was never reported, so a missing report fails a comparison with an
  // expected count instead of passing as 0.
  long Value(long code) {
    std::lock_guard<std::mutex> hold(lock);
    return values.count(code) ? values[code] : -1;
  }
  // One receiver at a time: the fixture, or a test with its own Reports, points this at the object
  // in use.
  static Reports* self;
  std::mutex lock;
  std::map<long, long> values;
  // Atomic because the tests read it without taking the lock.
  std::atomic<long> user{0};
};
Reports* Reports::self = nullptr;

// Drives the registered module through IDispatch alone. The board is declared first and so
// destroyed last, after the scratch drive and the reports.
class CaptureServer : public ::testing::Test {
 protected:
  // The order matters: the receiver is in place before any server exists, and the module is
  // registered before Create, which finds the class through the ProgID that registration writes.
  void SetUp() override {
    Reports::self = &reports_;
    ASSERT_TRUE(board_.Started());
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    disp_ = Create();
    ASSERT_NE(disp_, nullptr);
  }
  // Runs after a failed assertion as well, so it cannot know the state it finds. It stops before
  // it closes because a close is refused during a capture, and it ignores both codes since a test
  // that finished normally has already done this work.
  void TearDown() override {
    if (disp_) {
      Script s(disp_);
      s.Call("VidraStopCapture");
      s.Call("VidraClose");
      disp_->Release();
    }
    CoUninitialize();
    Machine::Com::ResetForTest();
  }
  static IDispatch* Create() { return VidraTest::CreateByProgId(); }

  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  LumoTesting::ScratchDrive drive_;
  Reports reports_;
  // Null when set-up failed early or when a test has released the object itself; TearDown then
  // makes no calls.
  IDispatch* disp_ = nullptr;
};

// The position in this list is the dispatch id, counted from 1: VidraCaptureTime is 1 and
// VidraClose, the ninth, is 9. A name inserted in the middle shifts the expected id of every later
// one.
const char* const kMembers[] = {
    "VidraCaptureTime", "VidraCaptureDataRate", "VidraCaptureScreenMode", "VidraCaptureEnableMode",
    "VidraCaptureDroppedFrames", "VidraMixerInput", "VidraMixerExternGain", "VidraVideoSource", "VidraClose",
    "VidraCaptureCaps", "VidraUpdateCaptureWindow", "VidraStartCapture", "VidraStopCapture",
    "VidraCaptureSetFilename", "VidraCaptureGetFilename", "VidraCopyFrameToClipboard", "VidraCaptureSetAudioformat",
    "VidraCaptureGetAudioformat", "VidraCaptureSetFramerate", "VidraCaptureGetFramerate",
    "VidraCaptureSetVideoStandard", "VidraCaptureGetVideoStandard", "VidraMixerSetLevel", "VidraMixerGetLevel",
    "VidraVideoSetAdjustment", "VidraOpen", "VidraSetCallback", "VidraVideoGetAdjustment", "VidraCaptureSetCropping",
    "VidraCaptureGetCropping", "VidraAudioGetLevel", "VidraAudioLevelClose", "VidraAudioLevelOpen", "VidraDialog",
    "VidraRALGetSystemPointer"};

TEST_F(CaptureServer, EveryMemberIsFoundByNameInDispatchOrder) {
  Script s(disp_);
  DISPID expected = 1;
  for (const char* name : kMembers) {
    EXPECT_EQ(s.Id(name), expected) << name;
    // Names are matched without regard to case, so the lower-case spelling must give the same id.
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(s.Id(lower), expected) << lower;
    ++expected;
  }
  EXPECT_EQ(s.Id("VidraNothing"), DISPID_UNKNOWN);
}

TEST_F(CaptureServer, AScriptCapturesAFileOfTheChosenFormat) {
  Script s(disp_);
  ASSERT_EQ(s.Call("VidraOpen", {0L, 0L}), 0);
  EXPECT_EQ(s.Get("VidraCaptureEnableMode"), 3);
  ASSERT_EQ(s.Call("VidraCaptureSetVideoStandard", {0L, 0L}), 0);  // PAL, half size, one field
  // The index and flags start at -1 because 0 is a valid answer: a 0 read back proves that the
  // server wrote it.
  LONG index = -1, flags = -1, width = 0, height = 0;
  ASSERT_EQ(s.Call("VidraCaptureGetVideoStandard", {&index, &flags, &width, &height}), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(width, 384);
  EXPECT_EQ(height, 288);
  ASSERT_EQ(s.Call("VidraCaptureSetCropping", {0L, 0L, 384L, 288L}), 0);
  ASSERT_EQ(s.Call("VidraCaptureSetFramerate", {25L, 0L}), 0);
  s.Put("VidraCaptureDataRate", 3000);
  EXPECT_GT(s.Get("VidraCaptureDataRate"), 0);
  ASSERT_EQ(s.Call("VidraCaptureSetAudioformat", {22050L, 16L, 2L}), 0);
  LONG rate = 0, bits = 0, channels = 0;
  ASSERT_EQ(s.Call("VidraCaptureGetAudioformat", {&rate, &bits, &channels}), 0);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(channels, 2);

  const std::string path = drive_.Path("script.avi");
  ASSERT_EQ(s.Call("VidraCaptureSetFilename", {std::u16string(path.begin(), path.end())}), 0);
  // The name comes back as single-byte text in the caller's buffer, not as a BSTR, so the buffer
  // travels as a bare pointer with its size. 256 bytes hold the longest accepted name, 255
  // characters, and its terminator.
  char back[256] = {};
  ASSERT_EQ(s.Call("VidraCaptureGetFilename", {static_cast<void*>(back), 256L}), 0);
  EXPECT_EQ(std::string(back), path);
  // The 7 is the client's own value, which the server hands back with each report.
  ASSERT_EQ(s.Call("VidraSetCallback", {reinterpret_cast<void*>(&Reports::Callback), 7L}), 0);
  // Sets the limit that ends this capture without a stop from the script: two seconds at 25 frames
  // a second are the 50 frames expected below.
  s.Put("VidraCaptureTime", 2);
  ASSERT_EQ(s.Call("VidraStartCapture"), 0);
  EXPECT_EQ(s.Call("VidraClose"), CAPERR_STATE);  // not while capturing
  // The notify thread stops the capture at its limit and reports the frames written.
  for (int i = 0; i < 100 && !reports_.Has(CAPCB_FINISHED); ++i) Sleep(100);
  // The loop waits for at most 100 times 100 ms. If no report came by then, Value gives -1 and the
  // check fails.
  EXPECT_EQ(reports_.Value(CAPCB_FINISHED), 50);
  EXPECT_TRUE(reports_.Has(CAPCB_STARTED));
  EXPECT_EQ(reports_.user.load(), 7);
  EXPECT_EQ(s.Get("VidraCaptureDroppedFrames"), 0);
  EXPECT_EQ(s.Call("VidraStopCapture"), CAPERR_STATE);  // already stopped
  ASSERT_EQ(s.Call("VidraClose"), 0);

  // The file is walked only after the close, when the server has finished with it. The server
  // wrote it by its drive path; the test reads it by the host path.
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("script.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(report.Find("00dc").size(), 50u);  // two seconds at 25 frames a second
  DWORD audioBytes = 0;
  for (const auto& c : report.Find("01wb")) audioBytes += c.size;
  // Two seconds of 22050 Hz with 4 bytes for each 16-bit stereo sample: 176400 bytes, summed over
  // however many chunks the writer made.
  EXPECT_EQ(audioBytes, 2u * 22050 * 4);
}

// Goes through the refusals first with the server closed, then open. Each refusal is the member's
// result while Invoke itself succeeds, since Script::Call also expects S_OK from it.
TEST_F(CaptureServer, WrongStatesAndBadArgumentsGiveTheirCodes) {
  Script s(disp_);
  LONG size = 0;
  LONG a = 0, b = 0, c = 0, d = 0;
  BYTE caps[sizeof(CaptureCaps)] = {};
  // Closed: only the members without the engine answer.
  EXPECT_EQ(s.Call("VidraCaptureCaps", {static_cast<void*>(nullptr), &size}), 0);
  // A null buffer asks for the size only, and this works without an open engine.
  EXPECT_EQ(size, 292);
  EXPECT_EQ(s.Call("VidraCaptureCaps", {static_cast<void*>(nullptr), static_cast<LONG*>(nullptr)}), CAPERR_BADARG);
  EXPECT_EQ(s.Call("VidraClose"), CAPERR_STATE);
  EXPECT_EQ(s.Call("VidraStartCapture"), CAPERR_STATE);
  EXPECT_EQ(s.Call("VidraCaptureSetVideoStandard", {0L, 0L}), CAPERR_STATE);
  EXPECT_EQ(s.Call("VidraCopyFrameToClipboard"), CAPERR_NOTSUPPORTED);
  IUnknown* pointer = nullptr;
  EXPECT_EQ(s.Call("VidraRALGetSystemPointer", {&pointer}), CAPERR_STATE);
  // 255 characters are the longest name taken, one more is refused. The name can be set before the
  // server is opened.
  EXPECT_EQ(s.Call("VidraCaptureSetFilename", {std::u16string(255, u'a')}), 0);
  EXPECT_EQ(s.Call("VidraCaptureSetFilename", {std::u16string(256, u'a')}), CAPERR_STATE);
  // The name stored above is far longer than 10 bytes, so the call is refused and not cut short.
  EXPECT_EQ(s.Call("VidraCaptureGetFilename", {static_cast<void*>(caps), 10L}), CAPERR_STATE);
  EXPECT_EQ(s.Call("VidraCaptureGetFilename", {static_cast<void*>(nullptr), 300L}), CAPERR_BADARG);

  ASSERT_EQ(s.Call("VidraOpen", {0L, 0L}), 0);
  EXPECT_EQ(s.Call("VidraOpen", {0L, 0L}), CAPERR_ALREADYOPEN);
  // The size is passed by reference and tells the server how much room the buffer has.
  size = 100;
  EXPECT_EQ(s.Call("VidraCaptureCaps", {static_cast<void*>(caps), &size}), CAPERR_BADARG);  // too small
  size = sizeof(caps);
  ASSERT_EQ(s.Call("VidraCaptureCaps", {static_cast<void*>(caps), &size}), 0);
  EXPECT_EQ(reinterpret_cast<CaptureCaps*>(caps)->lVersion, 0x20000);
  EXPECT_STREQ(reinterpret_cast<CaptureCaps*>(caps)->szBoardName, "Tarn plus");
  EXPECT_EQ(reinterpret_cast<CaptureCaps*>(caps)->lVideoOpen, 1);

  // One refused call: the member's name, its arguments and the code it must give.
  struct Case {
    const char* name;
    std::vector<Arg> args;
    LONG expected;
  };
  // All of these run on one open engine that is not capturing, so no case may depend on a change
  // made by an earlier one. The cropping cases cover a right edge beyond the picture (800) and an
  // empty width (10 to 10); the cases with several pointers show that a single null among them is
  // enough for a refusal.
  const std::vector<Case> cases = {
      {"VidraCaptureSetVideoStandard", {18L, 0L}, CAPERR_RANGE},
      {"VidraCaptureGetVideoStandard", {&a, &b, static_cast<LONG*>(nullptr), &d}, CAPERR_BADARG},
      {"VidraCaptureSetCropping", {0L, 0L, 800L, 100L}, CAPERR_RANGE},
      {"VidraCaptureSetCropping", {10L, 0L, 10L, 100L}, CAPERR_RANGE},
      {"VidraCaptureGetCropping", {&a, &b, &c, static_cast<LONG*>(nullptr)}, CAPERR_BADARG},
      {"VidraCaptureSetFramerate", {25L, 1001L}, CAPERR_STATE},
      {"VidraCaptureSetFramerate", {0L, 500L}, CAPERR_RANGE},
      {"VidraCaptureSetAudioformat", {32000L, 16L, 2L}, CAPERR_BADARG},
      {"VidraCaptureSetAudioformat", {44100L, 12L, 2L}, CAPERR_BADARG},
      {"VidraCaptureSetAudioformat", {44100L, 16L, 3L}, CAPERR_BADARG},
      {"VidraMixerSetLevel", {256L, 0L}, CAPERR_RANGE},
      {"VidraMixerSetLevel", {0L, -1L}, CAPERR_RANGE},
      {"VidraMixerGetLevel", {&a, static_cast<LONG*>(nullptr)}, CAPERR_BADARG},
      {"VidraVideoSetAdjustment", {6L, 0L}, CAPERR_RANGE},
      {"VidraVideoGetAdjustment", {7L, &a}, CAPERR_RANGE},
      {"VidraVideoGetAdjustment", {0L, static_cast<LONG*>(nullptr)}, CAPERR_STATE},
      {"VidraSetCallback", {static_cast<void*>(nullptr), 0L}, CAPERR_STATE},
      {"VidraDialog", {2L}, CAPERR_RANGE},
      {"VidraAudioGetLevel", {15L}, CAPERR_LEVELMETER},  // no meter
      {"VidraStopCapture", {}, CAPERR_STATE},
  };
  for (const Case& k : cases) EXPECT_EQ(s.Call(k.name, k.args), k.expected) << k.name;

  // Only the bits for parts that are open survive: 7 is written and 3 is read back.
  s.Put("VidraCaptureEnableMode", 7);
  EXPECT_EQ(s.Get("VidraCaptureEnableMode"), 3);
}

// Sets each format through the script interface and reads it back, which tests both directions of
// the conversion between client values and engine records.
TEST_F(CaptureServer, FormatMembersTurnClientValuesIntoRecords) {
  Script s(disp_);
  ASSERT_EQ(s.Call("VidraOpen", {0L, 0L}), 0);
  LONG index = 0, flags = 0, width = 0, height = 0;
  // The last field is the index that the get member must return for the index that was set.
  struct Standard {
    LONG index, flags, width, height, readBack;
  };
  // The pictures the board takes: 704 sampling at half width reads back by its sampling bit
  // alone, 720 sampling at half width as 360.
  for (const Standard& k : {Standard{2, 0, 352, 288, 2}, Standard{12, 2, 360, 576, 12},
                            Standard{0, 3, 768, 576, 0}, Standard{1, 1, 640, 240, 1}}) {
    // Bit 0 of the flags chooses full width and bit 1 both fields. Standard 0 with flags 3 is thus
    // 768 by 576, while standard 1 with flags 1 is full width but one field, 640 by 240.
    ASSERT_EQ(s.Call("VidraCaptureSetVideoStandard", {k.index, k.flags}), 0);
    ASSERT_EQ(s.Call("VidraCaptureGetVideoStandard", {&index, &flags, &width, &height}), 0);
    EXPECT_EQ(width, k.width) << k.index;
    EXPECT_EQ(height, k.height) << k.index;
    EXPECT_EQ(index, k.readBack);
    EXPECT_EQ(flags, k.flags);
    // A new standard is cropped to the whole picture.
    LONG x0 = -1, y0 = -1, x1 = 0, y1 = 0;
    ASSERT_EQ(s.Call("VidraCaptureGetCropping", {&x0, &y0, &x1, &y1}), 0);
    EXPECT_EQ(x1, k.width);
    EXPECT_EQ(y1, k.height);
  }

  LONG left = 0, right = 0;
  // The engine keeps a level and a balance, not two sides, so the values read back are worked out
  // again from that pair. A silent side and two equal sides must both survive the round trip.
  ASSERT_EQ(s.Call("VidraMixerSetLevel", {255L, 0L}), 0);
  ASSERT_EQ(s.Call("VidraMixerGetLevel", {&left, &right}), 0);
  EXPECT_EQ(left, 255);
  EXPECT_EQ(right, 0);
  ASSERT_EQ(s.Call("VidraMixerSetLevel", {128L, 128L}), 0);
  ASSERT_EQ(s.Call("VidraMixerGetLevel", {&left, &right}), 0);
  EXPECT_EQ(left, 128);
  EXPECT_EQ(right, 128);

  LONG fps = 0, thousandths = 0;
  // The rate is split into whole frames and thousandths: 29 and 970 mean 29.970 frames a second,
  // and neither part may be lost to rounding.
  ASSERT_EQ(s.Call("VidraCaptureSetFramerate", {29L, 970L}), 0);
  ASSERT_EQ(s.Call("VidraCaptureGetFramerate", {&fps, &thousandths}), 0);
  EXPECT_EQ(fps, 29);
  EXPECT_EQ(thousandths, 970);

  LONG value = 0;
  ASSERT_EQ(s.Call("VidraVideoSetAdjustment", {2L, 200L}), 0);
  ASSERT_EQ(s.Call("VidraVideoGetAdjustment", {2L, &value}), 0);
  EXPECT_EQ(value, 200);
  // The get member also takes ids that the set member was not given here: 150 reads 127 and 110
  // reads 255, neither of them the 200 just stored under id 2.
  ASSERT_EQ(s.Call("VidraVideoGetAdjustment", {150L, &value}), 0);
  EXPECT_EQ(value, 127);
  ASSERT_EQ(s.Call("VidraVideoGetAdjustment", {110L, &value}), 0);
  EXPECT_EQ(value, 255);

  // 5 is no valid input. The put itself succeeds, but what is read back must lie between 0 and 2.
  s.Put("VidraMixerInput", 5);
  EXPECT_GE(s.Get("VidraMixerInput"), 0);
  EXPECT_LE(s.Get("VidraMixerInput"), 2);
  s.Put("VidraMixerExternGain", 1);
  s.Put("VidraMixerExternGain", 9);
  EXPECT_EQ(s.Get("VidraMixerExternGain"), 1);  // set back to the flag
}

// The object itself, made in this program, so that the engine it drives can be looked at.
class ServerObject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(board_.Started()); }
  // Stop and close are called whatever state the test left, and their codes are ignored. The
  // object is then given up through its reference count, not deleted directly.
  void TearDown() override {
    server_->VidraStopCapture();
    server_->VidraClose();
    server_->ExternalRelease();
  }
  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  // Made anew for each test, after the board and before SetUp, so the server is still closed when
  // a test body starts.
  CVidraifc* server_ = new CVidraifc;
};

TEST_F(ServerObject, TheLevelMeterClampsItsPeriodAndRefusesWhatItCannotDoNow) {
  // The meter belongs to the engine, so it cannot be opened before VidraOpen.
  EXPECT_EQ(server_->VidraAudioLevelOpen(40), CAPERR_STATE);
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  ASSERT_EQ(server_->VidraAudioLevelOpen(10), 0);
  // The period in milliseconds is held between 40 and 1000 and kept as ticks a second: 10 ms is
  // raised to 40, and 1000 / 40 is 25.
  EXPECT_EQ(g_LevelTicks.load(), 25);
  ASSERT_EQ(server_->VidraAudioLevelOpen(5000), 0);  // a long period counts as a second
  EXPECT_EQ(g_LevelTicks.load(), 1);
  // Opening a meter that is already open is allowed and changes its period.
  ASSERT_EQ(server_->VidraAudioLevelOpen(100), 0);
  // A copy, not a reference: the level run changes the engine's own format while it lasts, and the
  // comparison needs the values from before it.
  const KivWaveParams before = g_pCaptureEngine->m_wawp;
  EXPECT_EQ(server_->VidraAudioGetLevel(LEVEL_ALL), 0);  // a level run, the format put back after
  EXPECT_EQ(g_pCaptureEngine->m_wawp.wfx.nSamplesPerSec, before.wfx.nSamplesPerSec);
  EXPECT_EQ(g_pCaptureEngine->m_wawp.wfx.nAvgBytesPerSec, before.wfx.nAvgBytesPerSec);
  g_pCaptureEngine->m_lLevelBusy = 1;  // as during a level run on another thread
  EXPECT_EQ(server_->VidraAudioGetLevel(LEVEL_ALL), CAPERR_LEVELMETER);
  EXPECT_EQ(server_->VidraAudioLevelClose(), CAPERR_STATE);
  // Must be cleared before the close below, which is refused while a level run is marked as busy.
  g_pCaptureEngine->m_lLevelBusy = 0;
  EXPECT_EQ(server_->VidraAudioLevelClose(), 0);
  EXPECT_EQ(g_pCaptureEngine->m_pLevelMeter, nullptr);
  EXPECT_EQ(server_->VidraAudioGetLevel(LEVEL_ALL), CAPERR_LEVELMETER);
  // FALSE asks for the pointer without a new reference, so the temporary Script has nothing to
  // release.
  Script(server_->GetIDispatch(FALSE)).Put("VidraCaptureEnableMode", kEnableVideo);  // audio closed
  EXPECT_EQ(server_->VidraAudioLevelOpen(40), CAPERR_LEVELMETER);
}

TEST_F(ServerObject, FormatMembersWriteTheRecords) {
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  // Valid from the open to the close. Being a reference, it shows the records as each later member
  // call leaves them.
  const CCaptureEngine& e = *g_pCaptureEngine;
  ASSERT_EQ(server_->VidraCaptureSetVideoStandard(1, 1), 0);  // NTSC, full width, one field
  EXPECT_EQ(e.m_v0pr.dwSingleField, 1u);
  EXPECT_EQ(e.m_vhpr.dwStandard, 0u);
  // The crop follows the standard although no cropping was set: the whole 640 by 240 picture.
  EXPECT_EQ(e.m_v0pr.dwCropWidth, 640u);
  EXPECT_EQ(e.m_v0pr.dwCropHeight, 240u);
  ASSERT_EQ(server_->VidraMixerSetLevel(255, 0), 0);
  // The louder side sets the level on a scale up to 8191: 255 gives 255 * 8191 / 255 = 8191. With
  // the right side silent the balance is 0.
  EXPECT_EQ(e.m_ahpr.dwLevel, 8191u);
  EXPECT_EQ(e.m_ahpr.dwBalance, 0u);
  ASSERT_EQ(server_->VidraMixerSetLevel(128, 128), 0);
  // 128 * 8191 / 255 is 4111.6, cut to 4111. Equal sides put the balance at 4096, the middle.
  EXPECT_EQ(e.m_ahpr.dwLevel, 4111u);
  EXPECT_EQ(e.m_ahpr.dwBalance, 4096u);
  ASSERT_EQ(server_->VidraCaptureSetAudioformat(44100, 16, 2), 0);
  // Half a second of 44.1 kHz 16-bit stereo is 88200 bytes; 89088 is the next multiple of 1024.
  EXPECT_EQ(g_pCaptureEngine->AudioRing().BufferSize(), 89088u);
  EXPECT_EQ(e.m_ahpr.dwChannelMode, 1u);
  ASSERT_EQ(server_->VidraCaptureSetAudioformat(22050, 8, 1), 0);
  EXPECT_EQ(e.m_wawp.wfx.nBlockAlign, 1u);  // the library took the format whole
  // 22050 samples of one byte each. The average has to follow the block size, or it would still
  // describe the stereo format set before.
  EXPECT_EQ(e.m_wawp.wfx.nAvgBytesPerSec, 22050u);
  EXPECT_EQ(e.m_ahpr.dwChannelMode, 0u);
  ASSERT_EQ(server_->VidraCaptureSetFramerate(25, 0), 0);
  Script script(server_->GetIDispatch(FALSE));
  script.Put("VidraCaptureDataRate", 3000);
  // The data rate is shared out over the frames: 3000 * 1024 / 25 is 122880 bytes a frame, capped
  // at what the engine allows. It depends on the 25 frames a second set just above.
  EXPECT_EQ(static_cast<LONG>(e.m_v0pr.dwMaxFrameBytes), std::min<LONG>(122880, e.MaxFrameBytes()));
  script.Put("VidraVideoSource", 3);
  EXPECT_EQ(e.m_vhpr.dwSource, 2u);
}

// Names the dialog library in the engine's settings. A failed assertion here leaves only this
// helper, and the test goes on with the old value.
void SetDlgDll(const char* value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEngineSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // A REG_SZ value is stored with its terminator, hence the extra byte in the size.
  RegSetValueExA(key, "DlgDll", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(key);
}

TEST_F(ServerObject, TheSettingsDialogComesFromTheKnownLibrariesOnly) {
  EXPECT_EQ(server_->VidraDialog(0), CAPERR_STATE);  // closed, and nothing named in the settings
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  EXPECT_EQ(server_->VidraDialog(0), 0);  // the model's library
  // The test takes its own reference to the library so that it can read the call record inside;
  // FreeLibrary below gives that reference back.
  HMODULE dialogs = LoadLibraryA("TarnDlgs.dll");
  ASSERT_NE(dialogs, nullptr);
  // The export takes an address for the object last shown, or null when only the number of calls
  // is wanted.
  auto calls = reinterpret_cast<LONG(STDAPICALLTYPE*)(IDispatch**)>(
      reinterpret_cast<void*>(GetProcAddress(dialogs, "SettingsDlgCalls")));
  ASSERT_NE(calls, nullptr);
  // Read after the probe with 0, so the difference below counts only the dialog that is really
  // shown.
  const LONG before = calls(nullptr);
  ASSERT_EQ(server_->VidraDialog(1), 0);
  IDispatch* shown = nullptr;
  EXPECT_EQ(calls(&shown), before + 1);
  EXPECT_EQ(shown, server_->GetIDispatch(FALSE));  // the dialog was given the object
  FreeLibrary(dialogs);
  // Kept and put back because later cases still fall back on the library of the real model.
  const DWORD caps = g_pCaptureEngine->m_dwCaps;
  g_pCaptureEngine->m_dwCaps = KIV_MODEL_ZEMRO;
  EXPECT_EQ(server_->VidraDialog(0), CAPERR_NOTSUPPORTED);
  g_pCaptureEngine->m_dwCaps = caps;
  struct Case {
    const char* value;
    LONG expected;
  };
  // 20 characters of directory, 600 letters and the extension make 624. The string must outlive
  // the loop, as the Case holds only a pointer to its text.
  const std::string longName = "C:\\WINDOWS\\system32\\" + std::string(600, 'a') + ".dll";
  // A known name is taken bare or with the system directory in front, in either case of letters.
  // Another drive, or a path that leaves the directory through "..", is refused even though the
  // file name is a known one.
  for (const Case& k : {Case{"BriskDlgs.dll", 0},
                        Case{"VidraNT.dll", CAPERR_DLGLOAD} /* loadable, but no dialog library */, Case{"D:\\TarnDlgs.dll", CAPERR_DLGLOAD},
                        Case{"C:\\WINDOWS\\system32\\..\\TarnDlgs.dll", CAPERR_DLGLOAD},
                        Case{longName.c_str(), 0} /* no room for it: as if unset, the model's */,
                        Case{"c:\\windows\\SYSTEM32\\TarnDlgs.dll", 0}, Case{"tarndlgs.dll", 0}}) {
    // Each case overwrites the same value. The last one, tarndlgs.dll, stays in the settings and
    // is what the probe after the close finds.
    SetDlgDll(k.value);
    EXPECT_EQ(server_->VidraDialog(0), k.expected) << k.value;
  }
  ASSERT_EQ(server_->VidraClose(), 0);
  EXPECT_EQ(server_->VidraDialog(0), 0);  // a library the settings name is probed without the server
  // Showing the dialog needs an open server, unlike the probe.
  EXPECT_EQ(server_->VidraDialog(1), CAPERR_STATE);
}

// The meter against the board's own tone: the audio a capture wrote, measured buffer by buffer
// as the data path hands buffers to it.
TEST_F(ServerObject, TheMeterReadsTheCodecToneWithinADecibel) {
  LumoTesting::ScratchDrive drive;
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  ASSERT_EQ(server_->VidraCaptureSetAudioformat(44100, 16, 2), 0);
  const std::string path = drive.Path("tone.avi");
  ASSERT_EQ(server_->VidraCaptureSetFilename(path.c_str()), 0);
  server_->m_lVidraCaptureTime = 1;
  ASSERT_EQ(server_->VidraStartCapture(), 0);
  // Longer than the one-second limit, so the capture is complete before the stop.
  Sleep(1500);
  ASSERT_EQ(server_->VidraStopCapture(), 0);
  const auto report = LumoTesting::WalkRiffFile(drive.Host("tone.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  const auto bytes = HostFileBytes(drive.Host("tone.avi"));
  // A meter of the test's own, apart from the engine's. Its format must match the captured one, or
  // the bytes would be split into samples wrongly.
  CAudioLevelMeter meter;
  meter.SetFormat(44100, 16, 2);
  const auto chunks = report.Find("01wb");
  ASSERT_FALSE(chunks.empty());
  // The codec's amplitude is counted in steps of 1/128 of full scale; this brings it to the 16-bit
  // range.
  const double fullPeak = SimBoard::AudioCodec::kAmplitude * 32767 / 128;
  // The mean of a rectified sine is 2 / pi of its peak, about 0.64.
  const double fullAverage = fullPeak * 2 / M_PI;
  for (const auto& c : chunks) {
    if (c.size < 4096) continue;  // a tail too short for a whole tone period
    // Measure clears the pending bits once it has answered them, so the request is made again for
    // every chunk.
    meter.m_dwRequested = meter.m_dwPending = LEVEL_ALL;
    meter.Measure(bytes.data() + c.DataStart(), c.size);
    ASSERT_EQ(meter.m_dwPending.load(), 0u);
    // The low word holds the peak and the high word the average. One decibel either way allows a
    // ratio of about 0.89 to 1.12.
    EXPECT_NEAR(20 * std::log10((meter.m_dwLeft & 0xFFFF) / fullPeak), 0, 1);
    EXPECT_NEAR(20 * std::log10((meter.m_dwLeft >> 16) / fullAverage), 0, 1);
    EXPECT_NEAR(20 * std::log10((meter.m_dwRight >> 16) / fullAverage), 0, 1);
  }
}

// Before a capture the meter measures a level run of its own (44.1 kHz, 8 bits, stereo), during
// one the capture's own audio buffers; the notify thread reports what was asked of the board's
// tone, within a decibel of its known amplitude.
TEST_F(ServerObject, TheMeterReportsTheTonesLevelsBeforeAndDuringACapture) {
  static Reports reports;  // the notify thread may call back until the fixture closes the server
  // Replaces the receiver before the callback is registered, so no report can go to an older one.
  Reports::self = &reports;
  LumoTesting::ScratchDrive drive;
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  ASSERT_EQ(server_->VidraCaptureSetAudioformat(44100, 16, 2), 0);
  ASSERT_EQ(server_->VidraSetCallback(reinterpret_cast<LPUNKNOWN>(&Reports::Callback), 7), 0);
  // Looks for all the wanted codes up to 40 times, 25 ms apart, and gives false after about a
  // second. The reports come one by one from another thread, so the whole set has to be waited
  // for.
  auto reported = [&](std::initializer_list<long> wanted) {
    for (int i = 0; i < 40; ++i) {
      bool all = true;
      for (long code : wanted) all = all && reports.Has(code);
      if (all) return true;
      Sleep(25);
    }
    return false;
  };
  // Call it only once the code has been reported: a missing one reads as -1, whose logarithm is
  // not a number.
  auto decibels = [&](long code, double full) { return 20 * std::log10(reports.Value(code) / full); };

  ASSERT_EQ(server_->VidraAudioLevelOpen(40), 0);
  ASSERT_EQ(server_->VidraAudioGetLevel(LEVEL_ALL), 0);  // a level run
  ASSERT_TRUE(reported({CAPCB_LEVEL_LEFT_PEAK, CAPCB_LEVEL_RIGHT_PEAK, CAPCB_LEVEL_LEFT_AVG, CAPCB_LEVEL_RIGHT_AVG}));
  // A level run has 8-bit samples, where one amplitude step counts 254 on the meter's scale
  // against about 256 for 16 bits. The two differ by less than a tenth of a decibel.
  const double peak8 = SimBoard::AudioCodec::kAmplitude * 254;
  for (long code : {CAPCB_LEVEL_LEFT_PEAK, CAPCB_LEVEL_RIGHT_PEAK}) EXPECT_NEAR(decibels(code, peak8), 0, 1) << code;
  for (long code : {CAPCB_LEVEL_LEFT_AVG, CAPCB_LEVEL_RIGHT_AVG})
    EXPECT_NEAR(decibels(code, peak8 * 2 / M_PI), 0, 1) << code;
  // Closed here so that the next open happens during the capture and takes the capture's format.
  ASSERT_EQ(server_->VidraAudioLevelClose(), 0);
  {
    // The old levels must go, or the next wait would end at once on stale values and the right
    // peak would seem to be reported. The lock is needed as the notify thread may still write.
    std::lock_guard<std::mutex> hold(reports.lock);
    reports.values.clear();
  }

  ASSERT_EQ(server_->VidraCaptureSetFilename(drive.Path("metered.avi").c_str()), 0);
  ASSERT_EQ(server_->VidraStartCapture(), 0);
  Sleep(200);
  ASSERT_EQ(server_->VidraAudioLevelOpen(40), 0);  // the capture's format
  // Two of the four levels are asked for, so that the check on the right peak can show that the
  // others stay silent.
  ASSERT_EQ(server_->VidraAudioGetLevel(LEVEL_LEFT_PEAK | LEVEL_LEFT_AVG), 0);
  ASSERT_TRUE(reported({CAPCB_LEVEL_LEFT_PEAK, CAPCB_LEVEL_LEFT_AVG}));
  const double peak16 = SimBoard::AudioCodec::kAmplitude * 32767 / 128;  // the meter's 16-bit scale
  EXPECT_NEAR(decibels(CAPCB_LEVEL_LEFT_PEAK, peak16), 0, 1);
  EXPECT_NEAR(decibels(CAPCB_LEVEL_LEFT_AVG, peak16 * 2 / M_PI), 0, 1);
  EXPECT_FALSE(reports.Has(CAPCB_LEVEL_RIGHT_PEAK)) << "only what was asked is reported";
  ASSERT_EQ(server_->VidraStopCapture(), 0);
  server_->VidraSetCallback(nullptr, 0);
}

// With a meter open every frame is dropped, so no frame can end the capture's audio on the
// video: the stop does not wait for one.
TEST_F(ServerObject, AStopWithTheMeterOpenEndsWithinItsBound) {
  LumoTesting::ScratchDrive drive;
  ASSERT_EQ(server_->VidraOpen(0, 0), 0);
  ASSERT_EQ(server_->VidraCaptureSetFilename(drive.Path("metered.avi").c_str()), 0);
  ASSERT_EQ(server_->VidraStartCapture(), 0);
  Sleep(400);
  ASSERT_EQ(server_->VidraAudioLevelOpen(40), 0);
  EXPECT_EQ(server_->VidraAudioGetLevel(LEVEL_ALL), 0);  // taken from the capture's own buffers
  // The unsigned difference of two tick counts stays right even when the counter wraps between
  // them.
  const DWORD start = GetTickCount();
  ASSERT_EQ(server_->VidraStopCapture(), 0);
  EXPECT_LE(GetTickCount() - start, 2600u);
  // The server closes with the meter still open, and takes it down with the engine.
}

TEST_F(CaptureServer, AnObjectReleasedWhileOpenStaysWithItsEngineAndUnregisteringRemovesTheKeys) {
  Script s(disp_);
  ASSERT_EQ(s.Call("VidraOpen", {0L, 0L}), 0);
  disp_->Release();
  // Tells TearDown that there is no object left to stop, close or release.
  disp_ = nullptr;
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);  // the engine and its threads run on
  // Another object of the process reaches the same server and closes it.
  IDispatch* second = Create();
  ASSERT_NE(second, nullptr);
  Script t(second);
  // The engine is shared by the objects of the process: the second one finds it open although it
  // never opened it.
  EXPECT_EQ(t.Call("VidraOpen", {0L, 0L}), CAPERR_ALREADYOPEN);
  EXPECT_EQ(t.Call("VidraClose"), 0);
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);  // the second object lives
  second->Release();
  // Both conditions are now met: the engine is closed and no object is left.
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);

  // The ProgID goes with the registration, so the lookup fails below. The next test registers
  // again in its SetUp.
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"QuilloOleCaptureServer", &clsid), REGDB_E_CLASSNOTREG);
}

}  // namespace
