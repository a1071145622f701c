// Truncated and corrupted files: every damage fails Open with its reason, or fails the one
// sample it touches, and nothing is read outside the reader's buffers (the sanitizer build
// runs these too).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "AviSourceTestSupport.h"

namespace {

using namespace WeftixTest;

// Overwrites four bytes in the host's byte order, which gives AVI's little-endian fields on a
// little-endian host. ASSERT_LE returns from this helper only: an offset past the end marks the
// test failed and leaves the bytes alone, but the calling case runs on.
void PutU32(Bytes& b, size_t at, uint32_t v) {
  ASSERT_LE(at + 4, b.size());
  std::memcpy(&b[at], &v, 4);
}

class AviDamageTest : public ReaderTest {};

TEST_F(AviDamageTest, DamagedFilesFailOpen) {
  Write("avi10.avi", 12);
  // Mode 2 writes OpenDML indexes without 'idx1', so cases on 'indx' and 'ix00' use this base and
  // cases on 'idx1' use the other.
  Write("odml.avi", 12, 2, 64 * 1024);
  const Bytes avi10 = Load("avi10.avi");
  const Bytes odml = Load("odml.avi");
  struct Case {
    const char* what;
    const Bytes* base;
    // Edits a copy of the base in place. Find gives the offset of a chunk's fourcc, so + 4 is its
    // size field and + 8 its first payload byte. An 'idx1' entry is 16 bytes with its offset at 8
    // and length at 12: entry 5's offset lies at 8 + 16 * 5 + 8 = 96 past the fourcc. In 'indx'
    // the entries follow a 24-byte header, and the further + 4 hits the upper half of a 64-bit
    // file offset.
    std::function<void(Bytes&)> damage;
    LONG expected;
  } cases[] = {
      {"empty file", &avi10, [](Bytes& b) { b.clear(); }, WFX_E_FORMAT},
      {"not an AVI", &avi10, [](Bytes& b) { std::memcpy(&b[8], "WAVE", 4); }, WFX_E_FORMAT},
      {"cut inside the headers", &avi10, [](Bytes& b) { b.resize(200); }, WFX_E_TRUNCATED},
      {"cut inside the data", &avi10, [](Bytes& b) { b.resize(b.size() / 2); }, WFX_E_TRUNCATED},
      {"cut by one byte", &odml, [](Bytes& b) { b.pop_back(); }, WFX_E_TRUNCATED},
      {"RIFF size past the file", &avi10, [](Bytes& b) { PutU32(b, 4, static_cast<uint32_t>(b.size()) + 4096); }, WFX_E_TRUNCATED},
      {"main header too short", &avi10, [](Bytes& b) { PutU32(b, Find(b, "avih") + 4, 16); }, WFX_E_FORMAT},
      {"stream rate 0", &avi10, [](Bytes& b) { PutU32(b, Find(b, "strh") + 8 + 24, 0); }, WFX_E_FORMAT},
      {"video format too short", &avi10, [](Bytes& b) { PutU32(b, Find(b, "strf") + 4, 8); }, WFX_E_FORMAT},
      {"idx1 entry outside the data", &avi10, [](Bytes& b) { PutU32(b, Find(b, "idx1") + 8 + 16 * 5 + 8, 0x7FFFFF00); }, WFX_E_INDEX},
      {"idx1 entry longer than the data", &avi10, [](Bytes& b) { PutU32(b, Find(b, "idx1") + 8 + 16 * 3 + 12, 0x00100000); }, WFX_E_INDEX},
      {"idx1 size past the file", &avi10, [](Bytes& b) { PutU32(b, Find(b, "idx1") + 4, 0x7FFFFFF0); }, WFX_E_TRUNCATED},
      {"super index count past its chunk", &odml, [](Bytes& b) { PutU32(b, Find(b, "indx") + 8 + 4, 0x0FFFFFFF); }, WFX_E_INDEX},
      {"super index entry past the file", &odml, [](Bytes& b) { PutU32(b, Find(b, "indx") + 8 + 24 + 4, 0x7FFF); }, WFX_E_INDEX},
      {"standard index count past its chunk", &odml, [](Bytes& b) { PutU32(b, Find(b, "ix00") + 8 + 4, 0x7FFFFFFF); }, WFX_E_INDEX},
      {"standard index entry outside the data", &odml, [](Bytes& b) { PutU32(b, Find(b, "ix00") + 8 + 24, 0xFFFFFF00); }, WFX_E_INDEX},
      {"standard index of another stream", &odml, [](Bytes& b) { std::memcpy(&b[Find(b, "ix00") + 8 + 8], "01wb", 4); }, WFX_E_INDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so damage never adds up and the expected code belongs to one
    // fault.
    Bytes damaged = *c.base;
    c.damage(damaged);
    Store("damaged.avi", damaged);
    CAVISource source;
    EXPECT_EQ(c.expected, source.Open(drive.Path("damaged.avi").c_str()));
    // A failed Open must leave no half-built layout behind: neither a stream nor a position may
    // show.
    EXPECT_EQ(nullptr, source.__GetStreamPtr(AviFcc::Vids));
    EXPECT_EQ(CAVISource::kNoPosition, source.GetPosition(AviFcc::Vids));
  }
}

// A chunk whose header no longer matches its index entry fails that sample only.
TEST_F(AviDamageTest, DamagedChunkFailsItsSample) {
  // Runs once over an AVI 1.0 index and once over OpenDML indexes.
  for (int odml : {-1, 2}) {
    SCOPED_TRACE(odml);
    Write("a.avi", 8, odml, 0, /*audio=*/false);
    Bytes b = Load("a.avi");
    size_t at = Find(b, "movi");
    // Each round resumes four bytes past the last hit, so rounds 0 to 3 stop at the fourth '00dc'
    // after 'movi', the chunk of frame 3.
    for (int n = 0; n <= 3; ++n) at = Find(b, "00dc", at + 4);
    // Only the size in the chunk's own header changes; the index still holds the real length, and
    // the two now disagree.
    PutU32(b, at + 4, 12);
    Store("a.avi", b);
    CAVISource source;
    // Open still succeeds, so the mismatch has to surface when the sample is read.
    ASSERT_EQ(WFX_OK, source.Open(drive.Path("a.avi").c_str()));
    for (int n = 0; n < 8; ++n) {
      REFERENCE_TIME t = 0;
      BUFFERHDR* s = source.GetNextSample(AviFcc::Vids, t);
      // The null at frame 3 must not stop the pass: the next call has to deliver frame 4 and set
      // LastResult back to WFX_OK.
      EXPECT_EQ(n == 3, s == nullptr) << n;
      EXPECT_EQ(n == 3 ? WFX_E_SAMPLE : WFX_OK, source.LastResult()) << n;
      if (s) {
        EXPECT_EQ(WriterTest::MakeJpegFrame(n), Bytes(s->pData, s->pData + s->dwLength));
      }
      source.ReleaseSample(s);
    }
  }
}

}  // namespace
