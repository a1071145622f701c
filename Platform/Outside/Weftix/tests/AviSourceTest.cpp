// The reader over our writers' files: frames, sizes and times as written, segments of several
// files played as one, positions, seeks and samples that stay resident while locked.
#include <gtest/gtest.h>

#include "AviSourceTestSupport.h"

namespace {

using namespace WeftixTest;
using WriterTest::MakeJpegFrame;
using WriterTest::MakeTone;

constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms

class AviSourceTest : public ReaderTest {};

// Frame n of a capture is MakeJpegFrame(n), and the audio is the tone from sample 0.
void ExpectCapture(CAVISource& source, int frames, const WriterTest::CaptureResult& written, int firstFrame = 0) {
  std::vector<ReadSample> video = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(static_cast<size_t>(frames), video.size());
  for (int n = 0; n < frames; ++n) {
    EXPECT_EQ(MakeJpegFrame(firstFrame + n), video[n].data) << "frame " << n;
    EXPECT_EQ(n * kFrame, video[n].start);
    EXPECT_EQ((n + 1) * kFrame, video[n].end);
  }
  std::vector<ReadSample> audio = ReadAll(source, AviFcc::Auds);
  Bytes pcm;
  for (const ReadSample& s : audio) pcm.insert(pcm.end(), s.data.begin(), s.data.end());
  EXPECT_EQ(written.audioBytes, pcm.size());
  EXPECT_EQ(MakeTone(written.audioSampleFrames), pcm);
  if (!audio.empty()) {
    EXPECT_EQ(static_cast<REFERENCE_TIME>(written.audioSampleFrames) * 10000000 / 44100, audio.back().end);
  }
}

TEST_F(AviSourceTest, ReadsOurWritersFilesAsWritten) {
  struct Case {
    const char* name;
    int odml;
    LONGLONG split;
  } cases[] = {{"avi10.avi", -1, 0}, {"odml.avi", 3, 256 * 1024}, {"odml-only.avi", 2, 256 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterTest::CaptureResult written = Write(c.name, 60, c.odml, c.split);
    CAVISource source;
    ASSERT_EQ(WFX_OK, source.Open(drive.Path(c.name).c_str()));
    ASSERT_NE(nullptr, source.__GetStreamPtr(AviFcc::Vids));
    ASSERT_NE(nullptr, source.__GetStreamPtr(AviFcc::Auds));
    EXPECT_EQ(60u, source.MainHeader()->dwTotalFrames);
    EXPECT_EQ(60 * kFrame, source.GetLength());
    const auto* bih = static_cast<BITMAPINFOHEADER*>(source.StreamFormat(AviFcc::Vids));
    EXPECT_EQ(320, bih->biWidth);
    EXPECT_EQ(44100u, static_cast<WAVEFORMATEX*>(source.StreamFormat(AviFcc::Auds))->nSamplesPerSec);
    ExpectCapture(source, 60, written);
  }
}

TEST_F(AviSourceTest, PositionsSeeksAndReversePlay) {
  Write("a.avi", 20, -1, 0, /*audio=*/false);
  CAVISource source;
  ASSERT_EQ(WFX_OK, source.Open(drive.Path("a.avi").c_str()));
  // A stream the file does not have answers only the top bit.
  EXPECT_EQ(CAVISource::kNoPosition, source.GetPosition(AviFcc::Auds));
  EXPECT_EQ(static_cast<REFERENCE_TIME>(0x8000000000000000ull), source.GetPosition(AviFcc::Auds));
  REFERENCE_TIME t = 0;
  EXPECT_EQ(nullptr, source.GetNextSample(AviFcc::Auds, t));

  ASSERT_EQ(WFX_OK, source.Seek(7 * kFrame + kFrame / 2));
  EXPECT_EQ(7 * kFrame, source.GetPosition(AviFcc::Vids));
  BUFFERHDR* still = source.GetSample(AviFcc::Vids, 20 * kFrame);  // at the end: the last frame
  ASSERT_NE(nullptr, still);
  EXPECT_EQ(MakeJpegFrame(19), Bytes(still->pData, still->pData + still->dwLength));
  source.ReleaseSample(still);

  // A pass of frames 5..11 forward, then from 12 back to 4.
  ASSERT_EQ(WFX_OK, source.Streaming(12 * kFrame, 5 * kFrame));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(source.WaitEvent(), 0));
  std::vector<ReadSample> pass = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(7u, pass.size());
  EXPECT_EQ(MakeJpegFrame(5), pass.front().data);
  EXPECT_EQ(CAVISource::kNoPosition, source.GetPosition(AviFcc::Vids));
  ASSERT_EQ(WFX_OK, source.Streaming(4 * kFrame, 12 * kFrame));
  pass = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(8u, pass.size());
  EXPECT_EQ(MakeJpegFrame(11), pass.front().data);
  EXPECT_EQ(11 * kFrame, pass.front().end);
  EXPECT_EQ(MakeJpegFrame(4), pass.back().data);
  source.Stop();

  ASSERT_EQ(WFX_OK, source.Seek(0));
  ASSERT_EQ(WFX_OK, source.SkipOne(AviFcc::Vids));
  EXPECT_EQ(kFrame, source.GetPosition(AviFcc::Vids));
}

// A sample copied into a caller's header and locked there stays in memory after the reader
// released it and read the whole file through its cache again.
TEST_F(AviSourceTest, LockedSampleStaysResidentUntilUnlock) {
  Write("a.avi", 200, 3, 512 * 1024);
  CAVISource source;
  ASSERT_EQ(WFX_OK, source.Open(drive.Path("a.avi").c_str()));
  REFERENCE_TIME t = 0;
  BUFFERHDR* sample = source.GetNextSample(AviFcc::Vids, t);
  ASSERT_NE(nullptr, sample);
  BUFFERHDR slot;
  BHDR_Clear(&slot);
  BHDR_SetFile(&slot, sample->hFile, static_cast<DWORD>(sample->llPosition), static_cast<LONG>(sample->llPosition >> 32),
               sample->cbBuffer);
  BHDR_SetData(&slot, sample->pData, sample->dwOffset, sample->dwLength);
  ASSERT_EQ(CACHE_S_OK, source.CMemoryCache::LockData(&slot));
  source.ReleaseSample(sample);
  for (int pass = 0; pass < 3; ++pass) {
    source.Seek(0);
    EXPECT_EQ(200u, ReadAll(source, AviFcc::Vids).size());
  }
  EXPECT_EQ(MakeJpegFrame(0), Bytes(slot.pData, slot.pData + slot.dwLength));
  EXPECT_EQ(CACHE_S_OK, source.CMemoryCache::Unlock(&slot));
  CMemoryCache::Parameter p{};
  source.ReadParameter(p);
  EXPECT_LE(p.wLocked, 1);  // at most the reader's hold on the window it reads next
}

TEST_F(AviSourceTest, SegmentsOfSeveralFilesPlayAsOne) {
  Write("p1.avi", 30);
  Write("p2.avi", 20, 3, 256 * 1024);
  Write("p3.avi", 25);
  CAVISource source;
  ASSERT_EQ(WFX_OK, source.Open(drive.Path("p1.avi").c_str()));
  LONGLONG from = -1, to = -1;
  ASSERT_EQ(WFX_OK, source.AddSegment(drive.Path("p2.avi").c_str(), 7, 0, 0, -1, &from, &to));
  EXPECT_EQ(30 * kFrame, from);
  EXPECT_EQ(50 * kFrame, to);
  // Frames 5..14 of the third file, put in front of everything.
  ASSERT_EQ(WFX_OK, source.AddSegment(drive.Path("p3.avi").c_str(), 9, 5 * kFrame, 15 * kFrame, 0, &from, &to));
  EXPECT_EQ(0, from);
  EXPECT_EQ(10 * kFrame, to);
  ASSERT_EQ(WFX_OK, source.Init());
  EXPECT_EQ(60 * kFrame, source.GetLength());
  EXPECT_EQ(60u, source.MainHeader()->dwTotalFrames);

  std::vector<ReadSample> video = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(60u, video.size());
  for (int n = 0; n < 60; ++n) {
    const int frame = n < 10 ? n + 5 : n < 40 ? n - 10 : n - 40;
    EXPECT_EQ(MakeJpegFrame(frame), video[n].data) << n;
    EXPECT_EQ(n * kFrame, video[n].start);
  }

  LPCSTR name = nullptr;
  LONG value = 0;
  LONGLONG fileFrom = 0, fileTo = 0;
  ASSERT_EQ(WFX_OK, source.GetNextSegment(2, &name, &value, &fileFrom, &fileTo, &from, &to));
  EXPECT_EQ(drive.Path("p2.avi"), name);
  EXPECT_EQ(7, value);
  EXPECT_NE(WFX_OK, source.GetNextSegment(3, &name, &value, &fileFrom, &fileTo, &from, &to));

  ASSERT_EQ(WFX_OK, source.DelSegment(1, 0, 0));
  EXPECT_EQ(30 * kFrame, source.GetLength());
  ASSERT_EQ(WFX_OK, source.Reset());
  EXPECT_EQ(30 * kFrame, source.GetLength());
}

// A segment joined or deleted while a pass streams leaves the pass where it was, going on to
// its own end in its own direction.
TEST_F(AviSourceTest, AListChangeWhileStreamingKeepsThePassWhereItWas) {
  Write("p1.avi", 30);
  Write("p2.avi", 20);
  CAVISource source;
  ASSERT_EQ(WFX_OK, source.Open(drive.Path("p1.avi").c_str()));
  ASSERT_EQ(WFX_OK, source.Streaming(30 * kFrame, 0));
  ASSERT_EQ(10u, ReadAll(source, AviFcc::Vids, 10).size());
  ASSERT_EQ(3u, ReadAll(source, AviFcc::Auds, 3).size());
  const REFERENCE_TIME audio = source.GetPosition(AviFcc::Auds);
  ASSERT_EQ(WFX_OK, source.AddSegment(drive.Path("p2.avi").c_str(), 0, 0, 0, -1, nullptr, nullptr));
  EXPECT_EQ(10 * kFrame, source.GetPosition(AviFcc::Vids));
  EXPECT_EQ(audio, source.GetPosition(AviFcc::Auds));
  EXPECT_EQ(50 * kFrame, source.GetLength());
  std::vector<ReadSample> video = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(20u, video.size()) << "the rest of the pass";
  for (int n = 0; n < 20; ++n) EXPECT_EQ(MakeJpegFrame(n + 10), video[n].data) << n;

  // In reverse from frame 20 down to frame 5; the second file goes again.
  ASSERT_EQ(WFX_OK, source.Streaming(5 * kFrame, 20 * kFrame));
  ASSERT_EQ(5u, ReadAll(source, AviFcc::Vids, 5).size());
  ASSERT_EQ(WFX_OK, source.DelSegment(1, 0, 0));
  EXPECT_EQ(14 * kFrame, source.GetPosition(AviFcc::Vids));
  video = ReadAll(source, AviFcc::Vids);
  ASSERT_EQ(10u, video.size());
  for (int n = 0; n < 10; ++n) EXPECT_EQ(MakeJpegFrame(14 - n), video[n].data) << n;
}

TEST_F(AviSourceTest, SegmentsThatCannotJoinAreRefused) {
  Write("v.avi", 10, -1, 0, /*audio=*/false);
  Write("va.avi", 10);
  CAVISource source;
  ASSERT_EQ(WFX_OK, source.Open(drive.Path("v.avi").c_str()));
  LONGLONG from = 0, to = 0;
  EXPECT_EQ(WFX_E_MISMATCH, source.AddSegment(drive.Path("va.avi").c_str(), 0, 0, 0, -1, &from, &to));
  EXPECT_EQ(WFX_E_OPEN, source.AddSegment(drive.Path("none.avi").c_str(), 0, 0, 0, -1, &from, &to));
  EXPECT_EQ(WFX_E_ARG, source.AddSegment(drive.Path("v.avi").c_str(), 0, 20 * kFrame, 0, -1, &from, &to));
  EXPECT_EQ(10 * kFrame, source.GetLength());
}

}  // namespace
