// The records' checks, the capability word of each board model, and the calls refused on a
// driver or stream that is not open.
#include <gtest/gtest.h>

#include <cstring>

#include "KivClient.h"
#include "LumoIoctl.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;

struct ModelRow {
  const char* Name;
  BoardPreset Preset;
  DWORD Model;
  bool Audio;
};

// Inside this namespace the fixture hides the record type of the same name, which is why the tests
// write ::KivCaps for the record.
class KivCaps : public ::testing::TestWithParam<ModelRow> {};

TEST_P(KivCaps, TheCapabilityWordNamesTheModelAndItsAudio) {
  const ModelRow row = GetParam();
  KivTest::StartedBoard board(row.Preset, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_CAPTURE, nullptr, 0), 0);
  auto caps = KivRecord<::KivCaps>(KIV_CAPS);
  // The input value is preset and checked again after the call, which must fill in the capability
  // word and leave this field alone.
  caps.lIn = -1;
  ASSERT_EQ(driver.GetState(&caps.head), 0);
  EXPECT_EQ(caps.lIn, -1);
  EXPECT_EQ(caps.dwCaps & KIV_CAPS_MODEL_MASK, row.Model);
  EXPECT_EQ((caps.dwCaps & KIV_CAPS_AUDIO_MASK) != 0, row.Audio);
  CKIVStream auds;
  // The audio stream must open exactly when the capability word reports audio, so the two answers
  // cannot drift apart.
  EXPECT_EQ(auds.Open(&driver, KIV_STREAM_AUDS, nullptr, nullptr, 0) == 0, row.Audio);
}

INSTANTIATE_TEST_SUITE_P(Models, KivCaps,
                         ::testing::Values(ModelRow{"Tarn", BoardPreset::Tarn, KIV_MODEL_TARN, false},
                                           ModelRow{"TarnPlus", BoardPreset::TarnPlus, KIV_MODEL_TARN_PLUS, true},
                                           ModelRow{"VelaPlus", BoardPreset::VelaPlus, KIV_MODEL_VELA_PLUS, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

class KivRecords : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the open
  // driver and its three streams.
  void SetUp() override {
    ASSERT_TRUE(board_.Started());
    ASSERT_EQ(driver_.Open(KIV_WORK_CAPTURE, nullptr, 0), 0);
    ASSERT_EQ(vids_.Open(&driver_, KIV_STREAM_VIDS, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ivid_.Open(&driver_, KIV_STREAM_IVID, nullptr, nullptr, 0), 0);
    ASSERT_EQ(auds_.Open(&driver_, KIV_STREAM_AUDS, nullptr, nullptr, 0), 0);
  }
  // Members are destroyed in reverse order: the streams go first, then the driver, and the board
  // last, so nothing is closed on a board that has gone.
  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  CKIVDriver driver_;
  CKIVStream vids_, ivid_, auds_;
};

TEST_F(KivRecords, BadRecordsAreRefusedAndLeaveTheRecordAsItWas) {
  // This snapshot is both the base of the bad records, each spoiled in one field, and the state
  // expected after the refusals.
  auto before = KivRecord<KivVideoParams>(KIV_V0PR);
  ASSERT_EQ(vids_.GetState(&before.head), 0);

  auto shortHead = KivRecord<KivVideoParams>(KIV_V0PR);
  shortHead.head.dwSize = 80;
  auto wide = before;
  wide.dwWidth = 2000;
  auto tallField = before;
  // On 625 lines a single field has at most 288 lines, so 576, the height of a whole frame, is too
  // much for it.
  tallField.dwHeight = 576;
  auto unknown = KivRecord<KivVideoParams>(KivTag('X', 'X', 'X', 'X'));
  unknown.head.dwSize = sizeof unknown;
  struct Case {
    const char* What;
    KIVSTATE* Record;
  } cases[] = {{"wrong size", &shortHead.head}, {"wider than the standard", &wide.head},
               {"a field taller than half a frame", &tallField.head}, {"unknown tag", &unknown.head}};
  for (const Case& c : cases) EXPECT_LT(vids_.SetState(c.Record), 0) << c.What;
  EXPECT_LT(vids_.SetState(nullptr), 0);

  auto after = KivRecord<KivVideoParams>(KIV_V0PR);
  ASSERT_EQ(vids_.GetState(&after.head), 0);
  // The whole record is compared, so a refused call that had stored even part of its values would
  // show up here.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  // A record of another stream, and a driver record on a stream.
  auto vhpr = KivRecord<KivVideoHardware>(KIV_VHPR);
  EXPECT_LT(vids_.GetState(&vhpr.head), 0);
  auto caps = KivRecord<::KivCaps>(KIV_CAPS);
  EXPECT_LT(ivid_.GetState(&caps.head), 0);
  vhpr.dwStandard = LUMO_STD_COUNT;
  EXPECT_LT(ivid_.SetState(&vhpr.head), 0);

  auto wawp = KivRecord<KivWaveParams>(KIV_WAWP);
  ASSERT_EQ(auds_.GetState(&wawp.head), 0);
  // The rest of the format stays as the stream reported it, so the refusal comes from the block
  // size alone: 16-bit stereo takes 4 bytes for each sample frame.
  wawp.wfx.nBlockAlign = 3;
  EXPECT_LT(auds_.SetState(&wawp.head), 0);
}

TEST_F(KivRecords, AStandardOf525LinesShrinksThePictureAndIsReadBack) {
  auto vhpr = KivRecord<KivVideoHardware>(KIV_VHPR);
  ASSERT_EQ(ivid_.GetState(&vhpr.head), 0);
  // The standard is set on one stream and its effect read on another, which shows that the streams
  // of a driver share this setting.
  vhpr.dwStandard = LUMO_STD_NTSC;
  ASSERT_EQ(ivid_.SetState(&vhpr.head), 0);
  auto v0pr = KivRecord<KivVideoParams>(KIV_V0PR);
  ASSERT_EQ(vids_.GetState(&v0pr.head), 0);
  EXPECT_EQ(v0pr.dwWidth, 640u);
  // The height is that of one field, half of a 480-line picture.
  EXPECT_EQ(v0pr.dwHeight, 240u);
  auto bmhp = KivRecord<KivBitmapParams>(KIV_BMHP);
  ASSERT_EQ(vids_.GetState(&bmhp.head), 0);
  EXPECT_EQ(bmhp.format.bmi.biWidth, 640);
  EXPECT_EQ(bmhp.format.bmi.biCompression, KivTag('M', 'J', 'P', 'G'));
}

// The callback's DWORD arguments carry addresses: `user` points to the variable that receives the
// status, and `param1` to a record whose fourth DWORD is read as the status. Both must lie within
// reach of 32 bits.
int STDMETHODCALLTYPE RecordStatus(void*, DWORD message, DWORD user, DWORD param1, DWORD) {
  if (message == KIV_MSG_DRIVER_STATUS)
    *reinterpret_cast<DWORD*>(static_cast<uintptr_t>(user)) = reinterpret_cast<const DWORD*>(static_cast<uintptr_t>(param1))[3];
  return 0;
}

TEST(KivOverlay, AWindowAndItsUpdatesReportTheOverlayStatusToTheDriverCallback) {
  KivTest::StartedBoard board(BoardPreset::TarnPlus, LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  // The starting value differs from the statuses expected below, so a callback that never came
  // would fail the checks.
  DWORD status = 99;
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_CAPTURE, RecordStatus, static_cast<DWORD>(reinterpret_cast<uintptr_t>(&status))), 0);
  CKIVStream ovrl;
  ASSERT_EQ(ovrl.Open(&driver, KIV_STREAM_OVRL, nullptr, nullptr, 0), 0);
  auto ovpr = KivRecord<KivOverlayParams>(KIV_OVPR);
  ASSERT_EQ(ovrl.GetState(&ovpr.head), 0);
  EXPECT_EQ(ovpr.dwStatus, KIV_OVERLAY_NO_WINDOW);
  EXPECT_LT(ovrl.SetState(&ovpr.head), 0);  // read only

  auto window = KivRecord<KivWindow>(KIV_HWND);
  window.hWnd = 0x1234;
  ASSERT_EQ(ovrl.SetState(&window.head), 0);
  EXPECT_EQ(status, KIV_OVERLAY_RUNNING);
  // No field of the update is filled in, and such a record switches the overlay off. The callback
  // and the record read back must then agree.
  auto update = KivRecord<KivUpdate>(KIV_UPDT);
  ASSERT_EQ(ovrl.SetState(&update.head), 0);
  EXPECT_EQ(status, KIV_OVERLAY_OFF);
  ASSERT_EQ(ovrl.GetState(&ovpr.head), 0);
  EXPECT_EQ(ovpr.dwStatus, KIV_OVERLAY_OFF);
}

TEST(KivOpen, WithoutABoardOrAnOpenDriverEveryCallIsRefused) {
  // No board is started after this, so opening the driver finds no device.
  Machine::ResetForTest();
  LumoTesting::RegistrySandbox registry;
  CKIVDriver driver;
  EXPECT_EQ(driver.Open(KIV_WORK_CAPTURE, nullptr, 0), KIV_ERR_DEVICE);
  EXPECT_EQ(driver.m_hDriver, 0u);
  EXPECT_LT(driver.Start(), 0);
  CKIVStream vids;
  EXPECT_LT(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, nullptr, 0), 0);
  EXPECT_EQ(vids.m_hStream, 0u);
  BUFFERHDR hdr{};
  EXPECT_LT(vids.AddBuffer(&hdr, nullptr), 0);
  // There is still no device, yet the answer is the parameter error: the kind of work is checked
  // before the device is looked for.
  EXPECT_EQ(driver.Open(7, nullptr, 0), KIV_ERR_PARAM);
}

}  // namespace

namespace {

TEST(KivOpen, AStreamWhoseDriverWasClosedRefusesEveryCall) {
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  CKIVDriver driver;
  ASSERT_EQ(driver.Open(KIV_WORK_CAPTURE, nullptr, 0), 0);
  CKIVStream vids;
  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, nullptr, 0), 0);
  // The stream is deliberately left open, so its object keeps a handle whose driver is gone.
  ASSERT_EQ(driver.Close(), 0);
  auto v0pr = KivRecord<KivVideoParams>(KIV_V0PR);
  EXPECT_EQ(vids.GetState(&v0pr.head), KIV_ERR_STATE);
  BUFFERHDR hdr{};
  EXPECT_EQ(vids.AddBuffer(&hdr, nullptr), KIV_ERR_STATE);
  EXPECT_EQ(vids.GetTime(), 0);
  // Closing reports the error but still clears the handle, which lets the same object be opened
  // again below.
  EXPECT_EQ(vids.Close(), KIV_ERR_STATE);
  EXPECT_EQ(vids.m_hStream, 0u);
  // The driver opens again and takes a stream anew.
  ASSERT_EQ(driver.Open(KIV_WORK_CAPTURE, nullptr, 0), 0);
  EXPECT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, nullptr, 0), 0);
}

}  // namespace
