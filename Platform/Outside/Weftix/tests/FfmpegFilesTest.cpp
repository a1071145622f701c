// Files ffmpeg writes with `-c copy` from our captures read as the same frames, sizes and times
// as the captures themselves.
#include <gtest/gtest.h>

#include "AviSourceTestSupport.h"

namespace {

using namespace WeftixTest;
using WriterTest::HaveTool;
using WriterTest::Quote;
using WriterTest::RunTool;

class FfmpegFilesTest : public ReaderTest {};

TEST_F(FfmpegFilesTest, CopiesOfOurCapturesReadTheSame) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* source;
    int odml;
    LONGLONG split;
  } cases[] = {{"avi10.avi", -1, 0}, {"odml.avi", 2, 256 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Write(c.source, 50, c.odml, c.split);
    const std::string copy = std::string("copy-") + c.source;
    // ffmpeg runs on the host and needs host paths, while the readers below open the same files by
    // drive path. With -nostdin it cannot wait for input, and -y lets it replace an existing copy.
    WriterTest::ToolRun run = RunTool("ffmpeg -nostdin -v error -y -i " + Quote(drive.Host(c.source)) + " -c copy " +
                                      Quote(drive.Host(copy)));
    ASSERT_EQ(0, run.status) << run.err;
    CAVISource ours, theirs;
    ASSERT_EQ(WFX_OK, ours.Open(drive.Path(c.source).c_str()));
    ASSERT_EQ(WFX_OK, theirs.Open(drive.Path(copy).c_str()));
    EXPECT_EQ(ours.GetLength(), theirs.GetLength());
    // Each reader keeps a position per stream, so reading the video to its end leaves the sound at
    // its start for the later reads.
    std::vector<ReadSample> a = ReadAll(ours, AviFcc::Vids), b = ReadAll(theirs, AviFcc::Vids);
    // Fixing the count first keeps two equally short reads from passing as equal.
    ASSERT_EQ(50u, a.size());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].data, b[i].data) << i;
      EXPECT_EQ(a[i].start, b[i].start) << i;
      EXPECT_EQ(a[i].end, b[i].end) << i;
    }
    // ffmpeg cuts the sound into packets of its own: the same bytes, gapless, ending together.
    a = ReadAll(ours, AviFcc::Auds);
    b = ReadAll(theirs, AviFcc::Auds);
    // Both lists must hold something, since back() on an empty vector is undefined.
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    Bytes pcmA, pcmB;
    for (const ReadSample& s : a) pcmA.insert(pcmA.end(), s.data.begin(), s.data.end());
    // Packet counts may differ, so the joined bytes are compared instead, and each packet has to
    // start exactly where the one before it ended.
    for (size_t i = 0; i < b.size(); ++i) {
      pcmB.insert(pcmB.end(), b[i].data.begin(), b[i].data.end());
      if (i) {
        EXPECT_EQ(b[i - 1].end, b[i].start) << i;
      }
    }
    EXPECT_EQ(pcmA, pcmB);
    EXPECT_EQ(a.back().end, b.back().end);
  }
}

}  // namespace
