/*
 * Tests for the front object that picks an AVI or MPEG writer from the file name at Open and
 * passes stream calls on to it. The usual order is Open, AddStream, Write, Close; the tests leave
 * steps out, make a create fail or open a second file, and check which status answers. The fixture
 * gives each test its own registry sandbox and scratch drive, and a finished file is read back
 * through the drive's host path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviStreamWriter.h"
#include "CaptureFileWriter.h"
#include "MpegStreamWriter.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

using namespace WriterTest;

class CaptureFileWriterTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the write happens with the registry sandbox already in
  // place.
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  }
  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
};

TEST_F(CaptureFileWriterTest, WriterChosenByName) {
  enum Kind { None, Avi, Mpeg };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"clip.avi", Avi},     {"clip.mp2", Mpeg},  {"clip.m2v", Mpeg},
      {"clip.AVI", None},    {"clip.M2V", None},  {"clip.wav", None},
      {"a.mp2.avi", Avi},    {"a.avi.mp2", Avi},  // ".avi" is tested first
      {"clip.avi.bak", Avi},                      // a substring anywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaptureFileWriter front;
    LONG r = front.Open(drive.Path(c.name).c_str(), 40000);
    switch (c.kind) {
      case None:
        EXPECT_EQ(CFW_E_NOWRITER, r);
        EXPECT_EQ(nullptr, front.GetWriter());
        EXPECT_FALSE(front.IsOpen());
        break;
      case Avi:
        EXPECT_EQ(CFW_S_OK, r);
        EXPECT_NE(nullptr, dynamic_cast<CAviStreamWriter*>(front.GetWriter()));
        EXPECT_TRUE(front.IsOpen());
        break;
      case Mpeg:
        EXPECT_EQ(CFW_S_OK, r);
        EXPECT_NE(nullptr, dynamic_cast<CMpegStreamWriter*>(front.GetWriter()));
        EXPECT_FALSE(front.IsOpen());  // no file before a stream is added
        break;
    }
    // A refused name leaves nothing to close, so Close repeats the no-writer answer. The MPEG
    // cases must close cleanly although no stream was ever added.
    EXPECT_EQ(c.kind == None ? CFW_E_NOWRITER : CFW_S_OK, front.Close());
  }
}

TEST_F(CaptureFileWriterTest, WithoutWriterEveryCallAnswersNoWriter) {
  CCaptureFileWriter front;
  std::vector<uint8_t> format = MjpgFormat();
  BUFFERHDR vf = Lend(format.data(), format.size());
  // Starts nonzero, so the 0 found below proves that even a refused AddStream sets the id.
  DWORD id = 0x55555555;
  EXPECT_EQ(CFW_E_NOWRITER, front.AddStream(&id, kTwoccDc, &vf, 0, 0));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(CFW_E_NOWRITER, front.Write(id, &vf));
  EXPECT_EQ(CFW_E_NOWRITER, front.WriteSpecial(kFccSpecialIdx1, nullptr));
  EXPECT_EQ(CFW_E_NOWRITER, front.Close());
  EXPECT_FALSE(front.IsOpen());

  // After a Close the writer is gone again.
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("t.avi").c_str(), 40000));
  ASSERT_EQ(CFW_S_OK, front.AddStream(&id, kTwoccDc, &vf, 0, 0));
  ASSERT_EQ(CFW_S_OK, front.Close());
  EXPECT_EQ(CFW_E_NOWRITER, front.Write(id, &vf));
  EXPECT_EQ(CFW_E_NOWRITER, front.Close());
}

TEST_F(CaptureFileWriterTest, FailedOpenKeepsTheWriterUntilClose) {
  CCaptureFileWriter front;
  UserFiles::FailCreates(1);
  EXPECT_EQ(CFW_E_CREATE, front.Open(drive.Path("t.avi").c_str(), 40000));
  EXPECT_NE(nullptr, front.GetWriter());
  EXPECT_FALSE(front.IsOpen());
  DWORD id = 0;
  std::vector<uint8_t> format = MjpgFormat();
  BUFFERHDR vf = Lend(format.data(), format.size());
  // There is a writer but no file, hence NOTOPEN and not NOWRITER. Close reports the same and
  // still drops the writer.
  EXPECT_EQ(CFW_E_NOTOPEN, front.AddStream(&id, kTwoccDc, &vf, 0, 0));
  EXPECT_EQ(CFW_E_NOTOPEN, front.Close());
  EXPECT_EQ(nullptr, front.GetWriter());
}

TEST_F(CaptureFileWriterTest, SecondOpenFinishesTheFirstFile) {
  CCaptureFileWriter front;
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("one.avi").c_str(), 40000));
  std::vector<uint8_t> format = MjpgFormat();
  BUFFERHDR vf = Lend(format.data(), format.size());
  DWORD id = 0;
  ASSERT_EQ(CFW_S_OK, front.AddStream(&id, kTwoccDc, &vf, 0, 0));
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> jpeg = MakeJpegFrame(i);
    BUFFERHDR h = Lend(jpeg.data(), jpeg.size());
    ASSERT_EQ(CFW_S_OK, front.Write(id, &h));
  }
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("two.avi").c_str(), 40000));
  // Read before the final Close, so the finished state can only come from the second Open.
  LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(drive.Host("one.avi"));
  EXPECT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(3, r.idx1Entries);
  std::vector<uint8_t> b = ReadHostFile(drive.Host("one.avi"));
  // RIFF header 12, LIST header 12 and chunk header 8 put the avih data at 32, with dwTotalFrames
  // 16 bytes in. Its 56 bytes end at 88; another 12 and 8 put the strh data at 108, with dwLength
  // 32 bytes in.
  EXPECT_EQ(3u, U32At(b, 32 + 16));   // avih rewritten: dwTotalFrames
  EXPECT_EQ(3u, U32At(b, 108 + 32));  // strh rewritten: dwLength
  EXPECT_EQ(CFW_S_OK, front.Close());
}

}  // namespace
