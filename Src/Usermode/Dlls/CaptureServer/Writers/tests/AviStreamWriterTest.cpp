/*
 * Sends whole captures through CAviStreamWriter on a scratch drive and checks the closed file in
 * two ways: raw bytes at fixed offsets, and the chunk tree a RIFF walker reports. A test opens the
 * writer, picks the mode if it wants OpenDML, adds the streams, writes chunks and closes. Header
 * values are read after that, because close rewrites them. Lowered thresholds and limits let small
 * files reach the splitting, warning and closing paths that real captures meet at gigabyte sizes.
 * The fixture holds the stream ids and formats that its helpers share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AviStreamWriter.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

using LumoTesting::Fourcc;
using LumoTesting::RiffChunkInfo;
using LumoTesting::RiffReport;
using namespace WriterTest;

// GoogleTest builds a new fixture for each test, so the registry sandbox, the scratch drive and
// the stream ids start afresh and no test depends on what another one wrote.
class AviWriterTest : public ::testing::Test {
 protected:
  // A capture file setting of 0 turns preallocation off, so the sizes and positions seen in a test
  // come from the chunks it wrote.
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  }

  // As the capture server sets a file up: video, then audio.
  void OpenCapture(CAviStreamWriter& w, LONG usPerFrame = 40000, const DWORD* odml = nullptr, bool useOdml = false) {
    // The order matters. The OpenDML choice has to come after Open and before the first AddStream,
    // since the first stream fixes the mode as AVI 1.0. With useOdml set, a null odml is itself a
    // choice: it asks for OpenDML with an additional 'idx1'.
    ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("t.avi").c_str(), usPerFrame));
    if (useOdml) {
      ASSERT_EQ(CFW_S_OK, w.WriteSpecial(kFccSpecialOdml, const_cast<DWORD*>(odml)));
    }
    BUFFERHDR vf = Lend(videoFormat.data(), videoFormat.size());
    ASSERT_EQ(CFW_S_OK, w.AddStream(&video, kTwoccDc, &vf, 0, 0));
    BUFFERHDR af = Lend(&audioFormat, sizeof audioFormat);
    ASSERT_EQ(CFW_S_OK, w.AddStream(&audio, kTwoccWb, &af, 0, 0));
  }

  // Hands back the status of Write unchecked, so the same helper serves tests that expect success,
  // a warning, a refusal or the closing of the file.
  LONG Put(CAviStreamWriter& w, DWORD id, const std::vector<uint8_t>& data, WORD kind) {
    BUFFERHDR h = Lend(data.data(), data.size(), kind);
    return w.Write(id, &h);
  }

  std::vector<uint8_t> Bytes() { return ReadHostFile(drive.Host("t.avi")); }
  // Uses EXPECT rather than ASSERT because the function returns a value. A broken file marks the
  // test as failed, but the report still comes back and the caller's own checks run on it.
  RiffReport Walk() {
    RiffReport r = LumoTesting::WalkRiffFile(drive.Host("t.avi"));
    EXPECT_TRUE(r.ok) << r.Describe();
    return r;
  }

  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
  std::vector<uint8_t> videoFormat = MjpgFormat();
  WAVEFORMATEX audioFormat = PcmFormat();
  DWORD video = 0, audio = 0;
};

// The bytes step by 7 modulo 256, and as 7 is odd they repeat only after 256 bytes, so a payload
// shifted by a few bytes does not compare equal. With seed 3, byte 40 is 283 - 256 = 27. Different
// seeds tell neighbouring chunks apart.
std::vector<uint8_t> Pattern(DWORD length, int seed) {
  std::vector<uint8_t> d(length);
  for (DWORD i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(i * 7 + seed);
  return d;
}

// Checks the chunk id at the offset, the size four bytes on and, for RIFF and LIST, the type at
// eight. The size leaves out the 8 bytes of id and size but includes the type field.
void ExpectChunk(const std::vector<uint8_t>& b, uint64_t at, const char* ckid, uint32_t size, const char* type = nullptr) {
  SCOPED_TRACE(std::string(ckid) + " at " + std::to_string(at));
  EXPECT_EQ(Fourcc(ckid), U32At(b, at));
  EXPECT_EQ(size, U32At(b, at + 4));
  if (type) {
    EXPECT_EQ(Fourcc(type), U32At(b, at + 8));
  }
}

TEST_F(AviWriterTest, Avi10LayoutIsByteExact) {
  CAviStreamWriter w;
  OpenCapture(w);
  // A stream id is the chunk id its data will carry: a two-digit stream number in the order of the
  // AddStream calls, then the two-character code passed in.
  EXPECT_EQ(Fourcc("00dc"), video);
  EXPECT_EQ(Fourcc("01wb"), audio);
  struct Piece {
    bool isVideo;
    DWORD length;
    WORD wFlags;
    DWORD indexFlags;
  } pieces[] = {
      // Audio chunks are key frames: a reader may start at any of them.
      {true, 1001, CHUNK_KEYFRAME, AVIIF_KEYFRAME}, {false, 7056, CHUNK_AUDIO, AVIIF_TWOCC | AVIIF_KEYFRAME},
      {true, 2000, CHUNK_DELTAFRAME, 0},           {true, 0, CHUNK_KEYFRAME, AVIIF_KEYFRAME},  // a skipped frame
      {true, 777, CHUNK_KIND6, 0x8000},            {true, 40000, CHUNK_KIND8, 0x200},
      {false, 7056, CHUNK_AUDIO, AVIIF_TWOCC | AVIIF_KEYFRAME}, {true, 300, 5, AVIIF_KEYFRAME},
      {true, 301, 0x0031, AVIIF_KEYFRAME},  // only the low four bits are the kind
  };
  // Keeps each payload until the file has been closed, as the bytes read back are compared with it
  // further down.
  std::vector<std::vector<uint8_t>> data;
  for (size_t i = 0; i < std::size(pieces); ++i) {
    data.push_back(Pattern(pieces[i].length, static_cast<int>(i)));
    ASSERT_EQ(CFW_S_OK, Put(w, pieces[i].isVideo ? video : audio, data.back(), pieces[i].wFlags)) << i;
  }
  ASSERT_EQ(CFW_S_OK, w.Close());
  EXPECT_FALSE(w.IsOpen());

  std::vector<uint8_t> b = Bytes();
  RiffReport r = Walk();
  ExpectChunk(b, 0, "RIFF", static_cast<uint32_t>(r.riffEnd - 8), "AVI ");
  // List sizes are written as end minus payload start. The header list starts its payload at 20
  // and ends at 342, which gives 322. The offsets chain the same way: 'avih' at 24 takes 8 + 56
  // bytes, so the first stream list begins at 88.
  ExpectChunk(b, 12, "LIST", 342 - 20, "hdrl");
  ExpectChunk(b, 24, "avih", 56);
  ExpectChunk(b, 88, "LIST", 240 - 96, "strl");
  ExpectChunk(b, 100, "strh", 56);
  ExpectChunk(b, 164, "strf", 68);
  EXPECT_EQ(0, std::memcmp(b.data() + 172, videoFormat.data(), 68));
  ExpectChunk(b, 240, "LIST", 342 - 248, "strl");
  ExpectChunk(b, 252, "strh", 56);
  ExpectChunk(b, 316, "strf", 18);
  EXPECT_EQ(0, std::memcmp(b.data() + 324, &audioFormat, 18));
  // The filler ends at 342 + 8 + 7822 = 8172. The 12 bytes of the 'movi' list header follow, then
  // the first chunk header at 8184, which puts the first payload on 8192.
  ExpectChunk(b, 342, "JUNK", 7822);

  // The data chunks follow each other from 8184, odd ones padded with 0xFF.
  uint64_t at = 8184;
  std::vector<uint64_t> headers;
  for (size_t i = 0; i < std::size(pieces); ++i) {
    ExpectChunk(b, at, pieces[i].isVideo ? "00dc" : "01wb", pieces[i].length);
    EXPECT_TRUE(std::equal(data[i].begin(), data[i].end(), b.begin() + static_cast<long>(at + 8))) << i;
    // The pad byte is in the file but not in the chunk's size. The first piece has 1001 bytes, so
    // its pad lies at 8184 + 8 + 1001 = 9193 and the next header at 9194.
    if (pieces[i].length & 1) {
      EXPECT_EQ(0xFF, b[at + 8 + pieces[i].length]) << i;
    }
    headers.push_back(at);
    at += 8 + pieces[i].length + (pieces[i].length & 1);
  }
  EXPECT_EQ(8192u, headers[0] + 8);
  // The list size counts from the 'movi' type field at 8180 up to the end of the last chunk,
  // including pad bytes.
  ExpectChunk(b, 8172, "LIST", static_cast<uint32_t>(at - 8180), "movi");

  // 'idx1' on a 16-byte boundary, its offsets counted from the file start.
  uint64_t idx1 = at;
  // Adding 8 before rounding leaves room for the filler's own header. Here the data ends at 66750,
  // which is 14 past a multiple of 16, so the filler runs to 66768 with 10 payload bytes and
  // 'idx1' starts there.
  if (at % 16) {
    uint64_t junkEnd = (at + 8 + 15) / 16 * 16;
    ExpectChunk(b, at, "JUNK", static_cast<uint32_t>(junkEnd - at - 8));
    idx1 = junkEnd;
  }
  ExpectChunk(b, idx1, "idx1", static_cast<uint32_t>(16 * std::size(pieces)));
  for (size_t i = 0; i < std::size(pieces); ++i) {
    SCOPED_TRACE(i);
    // An entry takes 16 bytes: chunk id, flags, offset of the chunk header and payload length
    // without the pad. The offset points at the header rather than at the data, which is why it is
    // compared with the recorded header positions.
    uint64_t e = idx1 + 8 + 16 * i;
    EXPECT_EQ(Fourcc(pieces[i].isVideo ? "00dc" : "01wb"), U32At(b, e));
    EXPECT_EQ(pieces[i].indexFlags, U32At(b, e + 4));
    EXPECT_EQ(headers[i], U32At(b, e + 8));
    EXPECT_EQ(pieces[i].length, U32At(b, e + 12));
  }
  // The RIFF ends on the file's rounded end, with a 'JUNK' over the rounding.
  uint64_t idx1End = idx1 + 8 + 16 * std::size(pieces);
  ExpectChunk(b, idx1End, "JUNK", static_cast<uint32_t>(b.size() - idx1End - 8));
  EXPECT_EQ(b.size(), r.riffEnd);
  EXPECT_TRUE(r.idx1FromFileStart);
  EXPECT_EQ(0u, b.size() % 8192);

  // Headers as rewritten at close.
  const uint32_t kVideoChunks = 7, kAudioBytes = 2 * 7056;
  EXPECT_EQ(40000u, U32At(b, 32 + 0));     // dwMicroSecPerFrame
  EXPECT_EQ(1000000u, U32At(b, 32 + 4));   // 25 frames a second x the largest frame
  EXPECT_EQ(512u, U32At(b, 32 + 8));
  // The 0x10 bit announces an 'idx1'. The OpenDML test expects the same field without that bit
  // when the file has no such index.
  EXPECT_EQ(0x00010010u, U32At(b, 32 + 12));
  EXPECT_EQ(kVideoChunks, U32At(b, 32 + 16));  // the skipped frame counts
  EXPECT_EQ(0u, U32At(b, 32 + 20));
  EXPECT_EQ(2u, U32At(b, 32 + 24));
  // The suggested buffer size is the largest payload in the file, the 40000-byte video chunk.
  EXPECT_EQ(40000u, U32At(b, 32 + 28));
  EXPECT_EQ(320u, U32At(b, 32 + 32));
  EXPECT_EQ(240u, U32At(b, 32 + 36));

  // These are the payloads of the two 'strh' chunks, 8 bytes past their headers at 100 and 252.
  // The offsets added below are positions within that header.
  const uint64_t vs = 108, as = 260;
  EXPECT_EQ(Fourcc("vids"), U32At(b, vs));
  EXPECT_EQ(kFccMjpg, U32At(b, vs + 4));
  EXPECT_EQ(40000u, U32At(b, vs + 20));
  // Rate over scale gives the frame rate: 1000000 / 40000 is 25 frames a second.
  EXPECT_EQ(1000000u, U32At(b, vs + 24));
  EXPECT_EQ(kVideoChunks, U32At(b, vs + 32));
  EXPECT_EQ(40000u, U32At(b, vs + 36));
  EXPECT_EQ(10000u, U32At(b, vs + 40));
  EXPECT_EQ(0u, U32At(b, vs + 44));
  EXPECT_EQ(Fourcc("auds"), U32At(b, as));
  EXPECT_EQ(0u, U32At(b, as + 4));
  EXPECT_EQ(4u, U32At(b, as + 20));
  // For audio the scale is the block size of 4 bytes and the rate is bytes a second, so 176400 / 4
  // gives 44100 sample frames a second. The length is in the same unit: 14112 bytes make 3528.
  EXPECT_EQ(176400u, U32At(b, as + 24));
  EXPECT_EQ(kAudioBytes / 4, U32At(b, as + 32));
  EXPECT_EQ(7056u, U32At(b, as + 36));
  EXPECT_EQ(10000u, U32At(b, as + 40));
  EXPECT_EQ(4u, U32At(b, as + 44));
}

// A frame time of 33366 or 33367 microseconds is taken as 29.97 frames a second, since 1000000 x
// 100 / 2997 is about 33366.7. Both are stored as 100 / 2997 with 33367 in 'avih'. A scale and
// rate given to AddStream replace the stream header's pair but leave the 'avih' time as Open
// received it.
TEST_F(AviWriterTest, VideoTimeBase) {
  struct Case {
    LONG usPerFrame;
    DWORD scale, rate;  // given to AddStream
    DWORD avihTime, strhScale, strhRate;
  } cases[] = {
      {33366, 0, 0, 33367, 100, 2997},     {33367, 0, 0, 33367, 100, 2997},
      {40000, 0, 0, 40000, 40000, 1000000}, {40000, 1001, 30000, 40000, 1001, 30000},
      {40000, 0, 30000, 40000, 40000, 1000000},  // both or neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usPerFrame);
    CAviStreamWriter w;
    ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("t.avi").c_str(), c.usPerFrame));
    BUFFERHDR vf = Lend(videoFormat.data(), videoFormat.size());
    ASSERT_EQ(CFW_S_OK, w.AddStream(&video, kTwoccDc, &vf, c.scale, c.rate));
    ASSERT_EQ(CFW_S_OK, w.Close());
    std::vector<uint8_t> b = Bytes();
    EXPECT_EQ(c.avihTime, U32At(b, 32));
    EXPECT_EQ(c.strhScale, U32At(b, 108 + 20));
    EXPECT_EQ(c.strhRate, U32At(b, 108 + 24));
    Walk();
  }
}

TEST_F(AviWriterTest, AudioLengthCountsSampleFrames) {
  CAviStreamWriter w;
  OpenCapture(w);
  // At 4 bytes a sample frame, 17640 bytes are 4410 sample frames, a tenth of a second at 44100.
  // Three such chunks give 13230, which can be mistaken neither for the byte count nor for the
  // chunk count.
  std::vector<uint8_t> tenth(17640, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CFW_S_OK, Put(w, audio, tenth, CHUNK_AUDIO));
  ASSERT_EQ(CFW_S_OK, w.Close());
  std::vector<uint8_t> b = Bytes();
  EXPECT_EQ(13230u, U32At(b, 260 + 32));
  EXPECT_EQ(0u, U32At(b, 32 + 16));  // no video frames
}

// Walks one writer through its states: not open, open without streams, streams added and writing
// begun. A call that is refused in one state must leave the writer usable for the calls after it.
TEST_F(AviWriterTest, StreamIdsAndRefusals) {
  CAviStreamWriter w;
  DWORD id = 0x12345678;
  BUFFERHDR vf = Lend(videoFormat.data(), videoFormat.size());
  EXPECT_EQ(CFW_E_NOTOPEN, w.AddStream(&id, kTwoccDc, &vf, 0, 0));
  EXPECT_EQ(CFW_E_NOTOPEN, w.WriteSpecial(kFccSpecialIdx1, nullptr));
  EXPECT_EQ(CFW_E_NOTOPEN, w.Close());
  std::vector<uint8_t> frame = Pattern(100, 1);
  EXPECT_EQ(CFW_E_NOTOPEN, Put(w, Fourcc("00dc"), frame, CHUNK_KEYFRAME));

  ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("t.avi").c_str(), 40000));
  // Set to a nonzero value again, so the zero found after the refused stream type must come from
  // that call.
  id = 0x12345678;
  EXPECT_EQ(CFW_E_STREAMTYPE, w.AddStream(&id, 0x7878, &vf, 0, 0));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccDc, &vf, 0, 0));
  // The refused type did not use up a number, so the first accepted stream is still 00.
  EXPECT_EQ(Fourcc("00dc"), id);
  EXPECT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccDc, &vf, 0, 0));
  EXPECT_EQ(Fourcc("01dc"), id);
  EXPECT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccPg, &vf, 0, 0));
  EXPECT_EQ(Fourcc("02PG"), id);
  // The mode is AVI 1.0 from the first stream on.
  EXPECT_EQ(CFW_E_WRITE, w.WriteSpecial(kFccSpecialOdml, nullptr));
  EXPECT_EQ(AVI_MODE_AVI10, w.GetMode());
  // Offers 20 bytes of a 68-byte format. The refused stream is not counted either: the header
  // shows three streams at the end.
  BUFFERHDR shortFormat = Lend(videoFormat.data(), 20);
  EXPECT_EQ(CFW_E_WRITE, w.AddStream(&id, kTwoccDc, &shortFormat, 0, 0));

  BUFFERHDR bad = Lend(frame.data(), frame.size());
  bad.dwLength = -1;
  EXPECT_EQ(CFW_E_WRITE, w.Write(Fourcc("00dc"), &bad));
  ASSERT_EQ(CFW_S_OK, Put(w, Fourcc("01dc"), frame, CHUNK_KEYFRAME));
  // An id of no stream is written anyway, without accounting.
  ASSERT_EQ(CFW_S_OK, Put(w, Fourcc("07dc"), frame, CHUNK_KEYFRAME));
  EXPECT_EQ(CFW_E_WRITE, w.AddStream(&id, kTwoccDc, &vf, 0, 0));  // writing has begun
  ASSERT_EQ(CFW_S_OK, w.Close());
  RiffReport r = Walk();
  EXPECT_EQ(1u, r.Find("01dc").size());
  EXPECT_EQ(1u, r.Find("07dc").size());
  std::vector<uint8_t> b = Bytes();
  // The file holds two video chunks, but the one with id 07dc belongs to no stream, so the frame
  // count is 1.
  EXPECT_EQ(1u, U32At(b, 32 + 16));
  EXPECT_EQ(3u, U32At(b, 32 + 24));
}

TEST_F(AviWriterTest, PlainSpecialChunksAndDataAlignment) {
  CAviStreamWriter w;
  ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("t.avi").c_str(), 40000));
  // The junk special takes the wanted data alignment in the first DWORD. A null pointer is
  // refused, and so is 1000, which leaves the 4096 set before it in force, as the frame positions
  // checked at the end show.
  EXPECT_EQ(CFW_E_WRITE, w.WriteSpecial(kFccSpecialJunk, nullptr));
  DWORD halves[2] = {4096, 0};
  EXPECT_EQ(CFW_S_OK, w.WriteSpecial(kFccSpecialJunk, halves));
  DWORD odd[2] = {1000, 0};
  EXPECT_EQ(CFW_E_WRITE, w.WriteSpecial(kFccSpecialJunk, odd));
  BUFFERHDR vf = Lend(videoFormat.data(), videoFormat.size());
  ASSERT_EQ(CFW_S_OK, w.AddStream(&video, kTwoccDc, &vf, 0, 0));
  // The terminator is included, making 11 bytes, so this header chunk has an odd length as well.
  // It has to be written after AddStream to land inside that stream's list.
  const char name[] = "camera one";
  BUFFERHDR strn = Lend(name, sizeof name);
  ASSERT_EQ(CFW_S_OK, w.WriteSpecial(Fourcc("strn"), &strn));
  // The sizes cover an odd length, which needs a pad byte, and an empty frame, which has no
  // payload to align. The frame after each of these must still start its data on a 4096 boundary.
  for (DWORD n : {1000u, 5001u, 0u, 70000u}) ASSERT_EQ(CFW_S_OK, Put(w, video, Pattern(n, 3), CHUNK_KEYFRAME));
  ASSERT_EQ(CFW_S_OK, w.Close());
  RiffReport r = Walk();
  auto strnChunks = r.Find("strn");
  ASSERT_EQ(1u, strnChunks.size());
  EXPECT_EQ(Fourcc("strl"), r.chunks[static_cast<size_t>(strnChunks[0].parent)].fccType);
  auto frames = r.Find("00dc");
  ASSERT_EQ(4u, frames.size());
  for (const auto& f : frames)
    if (f.size) {
      EXPECT_EQ(0u, f.DataStart() % 4096) << f.header;
    }
}

}  // namespace

namespace {

// The top-level RIFF piece a chunk lies in.
const RiffChunkInfo& PieceOf(const RiffReport& r, RiffChunkInfo c) {
  // For a top-level chunk, p still points at the by-value parameter c. The matching entry is
  // therefore looked up in the report by its header offset, which identifies a chunk, and the
  // reference returned lives as long as the report.
  const RiffChunkInfo* p = &c;
  while (p->parent >= 0) p = &r.chunks[static_cast<size_t>(p->parent)];
  for (const auto& top : r.chunks)
    if (top.header == p->header) return top;
  return r.chunks.front();
}

// Returns direct children, not deeper descendants, in the order the report lists them. The callers
// depend on that order when they index the result or take back() as the last child.
std::vector<RiffChunkInfo> ChildrenOf(const RiffReport& r, const RiffChunkInfo& parent) {
  std::vector<RiffChunkInfo> out;
  for (const auto& c : r.chunks)
    if (c.parent >= 0 && r.chunks[static_cast<size_t>(c.parent)].header == parent.header) out.push_back(c);
  return out;
}

// A piece is named by the file offset of its header, so 0 means the first RIFF.
int CountIn(const RiffReport& r, const char* ckid, uint64_t pieceHeader) {
  int n = 0;
  for (const auto& c : r.Find(ckid))
    if (PieceOf(r, c).header == pieceHeader) ++n;
  return n;
}

TEST_F(AviWriterTest, Avi10FromRealFramesWalks) {
  CapturePlan wanted;
  wanted.path = drive.Path("t.avi");
  wanted.usPerFrame = 33366;
  CaptureResult res = WriteCapture(wanted);
  ASSERT_EQ(CFW_S_OK, res.status);
  RiffReport r = Walk();
  // An AVI 1.0 file lists its data chunks in one 'idx1', so the entries must add up to the video
  // and audio chunks together.
  EXPECT_EQ(res.videoFrames + res.audioChunks, r.idx1Entries);
  EXPECT_TRUE(r.idx1FromFileStart);
  EXPECT_TRUE(r.Find("indx").empty());
  EXPECT_TRUE(r.Find("LIST", "odml").empty());
  EXPECT_EQ(static_cast<size_t>(res.videoFrames), r.Find("00dc").size());
  std::vector<uint8_t> b = Bytes();
  EXPECT_EQ(static_cast<uint32_t>(res.videoFrames), U32At(b, 32 + 16));
  EXPECT_EQ(res.audioSampleFrames, U32At(b, 260 + 32));
}

TEST_F(AviWriterTest, OpenDmlPiecesFromRealFrames) {
  struct Case {
    int choice;  // 3: NULL parameter
    AVI_WRITER_MODE mode;
  } cases[] = {{3, AVI_MODE_ODML_IDX1}, {2, AVI_MODE_ODML}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CapturePlan wanted;
    wanted.path = drive.Path("t.avi");
    wanted.frames = 80;
    wanted.odml = c.choice;
    // A threshold of 256 KiB makes 80 frames spread over at least three RIFF pieces, so there is a
    // middle piece as well as a first and a last one.
    wanted.splitThreshold = 256 * 1024;
    CaptureResult res = WriteCapture(wanted);
    ASSERT_EQ(CFW_S_OK, res.status);
    RiffReport r = Walk();
    std::vector<uint8_t> b = Bytes();

    std::vector<RiffChunkInfo> pieces;
    for (const auto& ch : r.chunks)
      if (ch.depth == 0) pieces.push_back(ch);
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(Fourcc("AVI "), pieces[0].fccType);
    for (size_t i = 1; i < pieces.size(); ++i) {
      EXPECT_EQ(Fourcc("AVIX"), pieces[i].fccType);
      auto kids = ChildrenOf(r, pieces[i]);
      // The last piece ends with the 'JUNK' out to the file's rounded end.
      if (i + 1 == pieces.size() && !kids.empty() && kids.back().ckid == Fourcc("JUNK")) kids.pop_back();
      ASSERT_FALSE(kids.empty());
      EXPECT_EQ(Fourcc("movi"), kids.back().fccType);
      // A continuation piece places its 'movi' list header on a 512-byte boundary. The filler that
      // may precede the list is why the last child is examined here and not the first.
      EXPECT_EQ(0u, kids.back().header % 512);
    }

    // hdrl: avih, two stream lists each ending in its 'indx', then LIST odml with 'dmlh'.
    auto hdrl = r.Find("LIST", "hdrl");
    ASSERT_EQ(1u, hdrl.size());
    auto top = ChildrenOf(r, hdrl[0]);
    ASSERT_EQ(4u, top.size());
    for (int s = 1; s <= 2; ++s) {
      auto strl = ChildrenOf(r, top[static_cast<size_t>(s)]);
      ASSERT_GE(strl.size(), 3u);  // strh, strf, a 'JUNK' when the 16-byte alignment needs one, indx
      EXPECT_EQ(Fourcc("strh"), strl[0].ckid);
      EXPECT_EQ(Fourcc("strf"), strl[1].ckid);
      EXPECT_EQ(Fourcc("indx"), strl.back().ckid);
      // With its 8-byte header the super index takes exactly 16384 bytes, whatever number of its
      // entries is in use.
      EXPECT_EQ(16376u, strl.back().size);
      EXPECT_EQ(0u, strl.back().header % 16);
    }
    EXPECT_EQ(Fourcc("odml"), top[3].fccType);
    auto dmlh = r.Find("dmlh");
    ASSERT_EQ(1u, dmlh.size());
    EXPECT_EQ(248u, dmlh[0].size);
    EXPECT_EQ(static_cast<uint32_t>(res.videoFrames), U32At(b, dmlh[0].DataStart()));
    // The two frame counts differ on purpose. 'avih' counts the frames of the first RIFF, for
    // readers that stop there, while 'dmlh' and the stream headers cover the pieces together.
    EXPECT_EQ(static_cast<uint32_t>(CountIn(r, "00dc", 0)), U32At(b, 32 + 16));
    auto strh = r.Find("strh");
    ASSERT_EQ(2u, strh.size());
    EXPECT_EQ(static_cast<uint32_t>(res.videoFrames), U32At(b, strh[0].DataStart() + 32));  // dwLength: all pieces
    EXPECT_EQ(res.audioSampleFrames, U32At(b, strh[1].DataStart() + 32));

    auto firstData = r.Find("00dc");
    ASSERT_FALSE(firstData.empty());
    EXPECT_EQ(0u, firstData[0].DataStart() % 512);

    auto idx1 = r.Find("idx1");
    // Readers that find the has-index flag go looking for 'idx1'.
    EXPECT_EQ(c.mode == AVI_MODE_ODML_IDX1 ? 0x00010010u : 0x00010000u, U32At(b, 32 + 12));
    // The old-style index lies in the first RIFF and lists that piece's chunks alone. Chunks in
    // later pieces are reached through the standard indexes.
    if (c.mode == AVI_MODE_ODML_IDX1) {
      ASSERT_EQ(1u, idx1.size());
      EXPECT_EQ(0u, PieceOf(r, idx1[0]).header);
      EXPECT_EQ(CountIn(r, "00dc", 0) + CountIn(r, "01wb", 0), r.idx1Entries);
    } else {
      EXPECT_TRUE(idx1.empty());
    }
    EXPECT_EQ(res.videoFrames + res.audioChunks, r.stdIndexEntries);
    // A stream gets one super index entry for each piece, so three pieces with two streams would
    // give six.
    EXPECT_EQ(static_cast<int>(2 * pieces.size()), r.superIndexEntries);
  }
}

TEST_F(AviWriterTest, FramesCountByTheRiffTheyLandIn) {
  const LONGLONG kThreshold = 200000;
  CAviStreamWriter w;
  w.SetSplitThreshold(kThreshold);
  DWORD only = AVI_MODE_ODML;
  OpenCapture(w, 40000, &only, true);
  std::vector<uint8_t> sound(7056, 0), frame = Pattern(5000, 9);
  int frames = 0;
  ASSERT_EQ(CFW_S_OK, Put(w, audio, sound, CHUNK_AUDIO));  // the first chunk is audio
  // Video while another frame still fits; the larger audio chunk after them splits the file.
  const LONGLONG reserve = 2 * kRiffIndexReserve;
  // Predicts the writer's split decision: current position, index reserve, chunk header and
  // payload must stay below the threshold. When the loop ends, a 5000-byte frame no longer fits,
  // so the 7056-byte audio chunk cannot fit either and must open the next RIFF.
  while (w.GetGenerator().GetFile()->GetPosition() + reserve + 8 + static_cast<LONGLONG>(frame.size()) < kThreshold) {
    ASSERT_EQ(CFW_S_OK, Put(w, video, frame, CHUNK_KEYFRAME));
    ++frames;
  }
  // Remembered before anything else is written, as later frames land in the second RIFF and must
  // not enter the 'avih' count.
  int firstRiffFrames = frames;
  // "idx1" writes the current standard indexes and points the super indexes at them.
  ASSERT_EQ(CFW_S_OK, w.WriteSpecial(kFccSpecialIdx1, nullptr));
  // The super index entries start behind a fixed header, so the pointer is moved on by
  // kIndexHeaderBytes. A nonzero offset in the first entry shows that the standard index has been
  // written and linked before close.
  for (int s = 0; s < 2; ++s) {
    const CNewIndexCtrl* ctrl = w.GetGenerator().GetIndexCtrl(s);
    ASSERT_NE(nullptr, ctrl);
    const auto* entries = reinterpret_cast<const AVISUPERINDEXENTRY*>(reinterpret_cast<const BYTE*>(ctrl->GetSuperIndex()) + kIndexHeaderBytes);
    EXPECT_NE(0u, entries[0].qwOffset) << s;
  }
  ASSERT_EQ(CFW_S_OK, Put(w, audio, sound, CHUNK_AUDIO));
  // A nonzero base proves that the audio chunk caused the split. The checks on the frame counts
  // would mean little without it.
  ASSERT_NE(0, w.GetGenerator().GetRiffBase());
  for (int i = 0; i < 5; ++i, ++frames) ASSERT_EQ(CFW_S_OK, Put(w, video, frame, CHUNK_KEYFRAME));
  // Audio chunks are key frames in the standard index too: no delta bit on their sizes.
  const AVIMETAINDEX* sound0 = w.GetGenerator().GetIndexCtrl(1)->GetStdIndex(0);
  ASSERT_NE(nullptr, sound0);
  // At least one entry is required, as the loop below would otherwise pass without comparing
  // anything. A size of exactly 7056 also shows that the high bit, which marks delta frames, is
  // clear.
  ASSERT_GT(sound0->nEntriesInUse, 0u);
  const auto* soundEntries = reinterpret_cast<const AVISTDINDEXENTRY*>(reinterpret_cast<const BYTE*>(sound0) + kIndexHeaderBytes);
  for (DWORD i = 0; i < sound0->nEntriesInUse; ++i) EXPECT_EQ(7056u, soundEntries[i].dwSize) << i;
  ASSERT_EQ(CFW_S_OK, w.Close());

  RiffReport r = Walk();
  std::vector<uint8_t> b = Bytes();
  auto movis = r.Find("LIST", "movi");
  ASSERT_EQ(2u, movis.size());
  // The list header takes 12 bytes, so the id of the first chunk in the second 'movi' is at that
  // distance.
  EXPECT_EQ(Fourcc("01wb"), U32At(b, movis[1].header + 12));  // the split came with audio
  EXPECT_EQ(firstRiffFrames, CountIn(r, "00dc", 0));
  EXPECT_EQ(static_cast<uint32_t>(firstRiffFrames), U32At(b, 32 + 16));
  auto dmlh = r.Find("dmlh");
  ASSERT_EQ(1u, dmlh.size());
  EXPECT_EQ(static_cast<uint32_t>(frames), U32At(b, dmlh[0].DataStart()));
}

// The split is decided with the chunk being begun counted: frames far larger than the space
// left before the threshold never carry a RIFF past its limit.
TEST_F(AviWriterTest, LargeFramesKeepEveryRiffPieceUnderItsLimit) {
  const LONGLONG kThreshold = 4 << 20;
  // Takes the room that the real split threshold leaves below 2 GiB and adds it to the 4 MiB used
  // here, so the small file is held to the same margin as a full-sized one.
  const LONGLONG kLimit = kThreshold + (0x80000000ll - kRiffSplitThreshold);
  for (DWORD frameBytes : {810u * 1024, 1u << 20, 2u << 20}) {
    SCOPED_TRACE(frameBytes);
    for (DWORD choice : {3u, 2u}) {
      CAviStreamWriter w;
      w.SetSplitThreshold(kThreshold);
      // Choice 3 stands for the null parameter, and 2 is passed by address as the mode itself.
      OpenCapture(w, 40000, choice == 3 ? nullptr : &choice, true);
      std::vector<uint8_t> frame = Pattern(frameBytes, 3), sound(7056, 0);
      for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(CFW_S_OK, Put(w, video, frame, CHUNK_KEYFRAME));
        ASSERT_EQ(CFW_S_OK, Put(w, audio, sound, CHUNK_AUDIO));
      }
      ASSERT_EQ(CFW_S_OK, w.Close());
      RiffReport r = Walk();
      int pieces = 0;
      for (const auto& c : r.chunks)
        if (c.depth == 0) {
          ++pieces;
          // The chunk size leaves out the 8-byte RIFF header, which still counts towards the
          // limit.
          EXPECT_LE(static_cast<LONGLONG>(c.size) + 8, kLimit) << "piece at " << c.header;
        }
      // Even the smallest frames come to 24 x 810 KiB = 19440 KiB, more than four times the 4096
      // KiB threshold. The 48 index entries are the 24 video and 24 audio chunks.
      EXPECT_GE(pieces, 4);
      EXPECT_EQ(48, r.stdIndexEntries);
    }
  }
}

TEST_F(AviWriterTest, Avi10WarnsThenClosesBeforeTheLimit) {
  CAviStreamWriter w;
  w.Set4GBLimits(60000, 100000);
  OpenCapture(w);
  std::vector<uint8_t> frame = Pattern(10000, 4);
  std::vector<LONG> results;
  // The writer ends this loop by closing itself. The bound of 20 keeps a writer that misses its
  // limit from running on: 20 frames make 200160 bytes, twice the closing limit of 100000.
  for (int i = 0; i < 20 && w.IsOpen(); ++i) results.push_back(Put(w, video, frame, CHUNK_KEYFRAME));
  ASSERT_FALSE(w.IsOpen());
  EXPECT_EQ(CFW_S_CLOSED4GB, results.back());
  EXPECT_EQ(CFW_S_OK, results.front());
  EXPECT_NE(results.end(), std::find(results.begin(), results.end(), CFW_S_NEAR4GB));
  EXPECT_EQ(CFW_E_NOTOPEN, Put(w, video, frame, CHUNK_KEYFRAME));
  // The file has already been completed by the write that returned CFW_S_CLOSED4GB, so a further
  // Close finds nothing open. That last write still stored its chunk, which is why the index has
  // as many entries as there are results.
  EXPECT_EQ(CFW_E_NOTOPEN, w.Close());
  RiffReport r = Walk();
  EXPECT_EQ(static_cast<int>(results.size()), r.idx1Entries);
  EXPECT_EQ(static_cast<uint32_t>(results.size()), U32At(Bytes(), 32 + 16));
}

TEST_F(AviWriterTest, Avi10LimitCountsTheIndexStillToCome) {
  // Empty frames cost 8 bytes in 'movi' and 16 in 'idx1': the index decides.
  const LONGLONG kClosed = 50000;
  CAviStreamWriter w;
  w.Set4GBLimits(40000, kClosed);
  OpenCapture(w);
  std::vector<uint8_t> none;
  LONG last = CFW_S_OK;
  LONGLONG positionAtClose = 0;
  for (int i = 0; i < 10000 && w.IsOpen(); ++i) {
    // Taken before the write, since the write may close the file. Counting 24 bytes a frame from
    // 8184, the limit of 50000 comes after about 1742 frames, when the position itself has only
    // reached about 22100.
    positionAtClose = w.GetGenerator().GetFile()->GetPosition();
    last = Put(w, video, none, CHUNK_KEYFRAME);
  }
  EXPECT_EQ(CFW_S_CLOSED4GB, last);
  EXPECT_LT(positionAtClose, kClosed - 10000);  // the position alone was far from the limit
  RiffReport r = Walk();
  // The allowance covers one more empty chunk, its 16-byte index entry and the padding before the
  // index.
  EXPECT_LE(static_cast<LONGLONG>(r.riffEnd), kClosed + 8 + 16 + kIdx1PadReserve);
}

TEST_F(AviWriterTest, Avi10RefusesAChunkThatWouldWrapTheRiff) {
  const LONGLONG kMaxEnd = 60000;
  CAviStreamWriter w;
  // The first two limits keep their normal values, far out of reach here, so the refusal below can
  // come only from the lowered maximum end.
  w.Set4GBLimits(kAviNear4GB, kAviClosed4GB, kMaxEnd);
  OpenCapture(w);
  // The data starts at 8184, so 60000 more bytes would pass the maximum end. The chunk is refused
  // before it leaves a trace: the writer stays open, takes a small chunk next, and the walk finds
  // just that one.
  EXPECT_EQ(CFW_E_WRITE, Put(w, video, Pattern(60000, 1), CHUNK_KEYFRAME));
  EXPECT_TRUE(w.IsOpen());
  EXPECT_EQ(CFW_S_OK, Put(w, video, Pattern(100, 2), CHUNK_KEYFRAME));
  ASSERT_EQ(CFW_S_OK, w.Close());
  RiffReport r = Walk();
  EXPECT_EQ(1u, r.Find("00dc").size());
  EXPECT_LE(static_cast<LONGLONG>(r.riffEnd), kMaxEnd);
}

// A frame time of 0 and a block size of 0 would both be divisors. The rate fields then stay 0, and
// the lengths fall back to counting chunks, one for video and two for audio.
TEST_F(AviWriterTest, StreamsWithoutATimeBaseAreStillCounted) {
  CAviStreamWriter w;
  ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("t.avi").c_str(), 0));  // no frame time
  BUFFERHDR vf = Lend(videoFormat.data(), videoFormat.size());
  ASSERT_EQ(CFW_S_OK, w.AddStream(&video, kTwoccDc, &vf, 0, 0));
  WAVEFORMATEX odd = audioFormat;
  odd.nBlockAlign = 0;
  BUFFERHDR af = Lend(&odd, sizeof odd);
  ASSERT_EQ(CFW_S_OK, w.AddStream(&audio, kTwoccWb, &af, 0, 0));
  ASSERT_EQ(CFW_S_OK, Put(w, video, Pattern(1000, 1), CHUNK_KEYFRAME));
  ASSERT_EQ(CFW_S_OK, Put(w, audio, Pattern(500, 2), CHUNK_AUDIO));
  ASSERT_EQ(CFW_S_OK, Put(w, audio, Pattern(500, 3), CHUNK_AUDIO));
  ASSERT_EQ(CFW_S_OK, w.Close());
  std::vector<uint8_t> b = Bytes();
  EXPECT_EQ(0u, U32At(b, 32 + 4));       // no rate, no bytes a second
  EXPECT_EQ(1u, U32At(b, 108 + 32));
  EXPECT_EQ(2u, U32At(b, 260 + 32));     // without a sample size each chunk is one sample
  Walk();
}

}  // namespace
