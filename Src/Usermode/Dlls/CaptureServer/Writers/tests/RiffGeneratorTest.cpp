/*
 * Writes RIFF and AVI files through CLRiffGenerator, closes them, and checks the layout that a
 * walker finds in the finished file. The fixture opens a file on a scratch drive, and its short
 * helpers open lists, add data chunks and end lists. The indexed tests follow one order: begin the
 * RIFF, open 'movi', choose the index mode, write data, end the list, call EndFinalRiff, then
 * close and walk. Offsets taken while writing are compared with those in the file, and index
 * entries are read from its raw bytes. At the end the walker itself is tried on small images built
 * by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RegEntry.h"
#include "RiffGenerator.h"
#include "Testing/RiffWalker.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/ScratchDrive.h"

namespace {

using LumoTesting::Fourcc;
using LumoTesting::RiffReport;
using LumoTesting::ScratchDrive;
using LumoTesting::WalkRiffFile;

// In an AVI chunk id the two leading digits are the stream number, so video is stream 0 and audio
// stream 1.
constexpr FOURCC kVideo = mmioFOURCC('0', '0', 'd', 'c');
constexpr FOURCC kAudio = mmioFOURCC('0', '1', 'w', 'b');

class RiffGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
    ASSERT_TRUE(gen.Open(drive.Path("t.avi").c_str(), TRUE));
  }

  void Begin(FOURCC form = kFccAvi) { ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccRiff, form), nullptr, 0)); }
  // `requested` travels in the template's m_llDataStart as a wish for where the list should lie.
  // The generator may settle on another offset, as the cluster test shows.
  void List(FOURCC type, LONGLONG requested = 0) {
    CLRiffChunk t(kFccList, type);
    t.m_llDataStart = requested;
    ASSERT_TRUE(gen.WriteChunk(t, nullptr, 0));
  }
  void EndList(FOURCC type) { ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kFccList, type))); }
  void Data(FOURCC ckid, DWORD size, DWORD flags = AVIIF_KEYFRAME) {
    std::vector<BYTE> d(size, 0x5A);
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(ckid, 0, 0, flags), d.data(), size));
  }
  LONGLONG Pos() { return gen.GetFile()->GetPosition(); }

  // Closes first, because the walker reads the finished file from the host's side. The checks are
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  RiffReport CloseAndWalk() {
    EXPECT_TRUE(gen.Close());
    RiffReport r = WalkRiffFile(drive.Host("t.avi"));
    EXPECT_TRUE(r.ok) << r.Describe();
    return r;
  }

  std::vector<BYTE> Bytes() {
    std::ifstream in(drive.Host("t.avi"), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }

  // Members are destroyed in reverse order, so the generator goes before the drive its file is on,
  // and the registry goes last.
  LumoTesting::RegistrySandbox registry;
  ScratchDrive drive;
  CLRiffGenerator gen;
};

// Filling up to a multiple of 16 takes a 'JUNK' chunk, whose header alone needs 8 bytes. The RIFF
// head and the filler's header take 20 bytes, so a filler of 80 ends at 100, and 112 is reached
// with 8 + 4 bytes. From 104 the bare header fits exactly. From 110 the 2 bytes up to 112 are too
// few, so the padding runs on to 128 with 10 data bytes. 112 is already aligned and gets none.
TEST_F(RiffGeneratorTest, PaddingTable) {
  struct Case {
    DWORD filler;  // data of the chunk after the RIFF head
    LONGLONG before;
    LONGLONG junkData;  // -1: no JUNK
    LONGLONG after;
  } cases[] = {
      {80, 100, 4, 112},
      {84, 104, 0, 112},
      {90, 110, 10, 128},
      {92, 112, -1, 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Each round starts the same file anew, so positions count from 0 again.
    ASSERT_TRUE(gen.Open(drive.Path("t.avi").c_str(), TRUE));
    Begin(Fourcc("TEST"));
    Data(Fourcc("fill"), c.filler);
    gen.EndChunk(CLRiffChunk(Fourcc("fill")));
    ASSERT_EQ(c.before, Pos());
    ASSERT_TRUE(gen.GetFile()->PadToAlignment(0, 16));
    EXPECT_EQ(c.after, Pos());
    RiffReport r = CloseAndWalk();
    // Behind the padding, the 'JUNK' that ends the RIFF on the file's rounded end.
    auto junk = r.Find("JUNK");
    // One 'JUNK' is there in each round, the closing one. The padding adds a second only where the
    // table gives it a size.
    ASSERT_EQ(c.junkData < 0 ? 1u : 2u, junk.size());
    EXPECT_EQ(static_cast<uint64_t>(c.after), junk.back().header);
    EXPECT_EQ(r.fileSize, junk.back().header + 8 + junk.back().size);
    if (c.junkData >= 0) {
      EXPECT_EQ(static_cast<uint64_t>(c.before), junk[0].header);
      EXPECT_EQ(static_cast<uint32_t>(c.junkData), junk[0].size);
    }
  }
}

TEST_F(RiffGeneratorTest, OddChunkIsPaddedAndIndexedWithItsLength) {
  Begin();
  List(kFccMovi);
  gen.SetIndexMode(RIFF_INDEX_IDX1);
  BYTE three[3] = {1, 2, 3};
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kVideo, 0, 0, AVIIF_KEYFRAME), three, 3));
  // The chunk took 12 bytes: 8 of header, 3 of data and 1 pad byte. Going back 12 gives its
  // header.
  LONGLONG header = Pos() - 12;
  EXPECT_EQ(0, Pos() % 2);
  EndList(kFccMovi);
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  RiffReport r = CloseAndWalk();
  auto bytes = Bytes();
  auto chunk = r.Find("00dc");
  ASSERT_EQ(1u, chunk.size());
  EXPECT_EQ(static_cast<uint64_t>(header), chunk[0].header);
  EXPECT_EQ(3u, chunk[0].size);
  // The pad byte follows the third data byte and is 0xFF. Neither the chunk's size nor its index
  // entry counts it; both say 3.
  EXPECT_EQ(0xFF, bytes[chunk[0].header + 8 + 3]);
  ASSERT_EQ(1, r.idx1Entries);
  EXPECT_TRUE(r.idx1FromFileStart);
  auto idx1 = r.Find("idx1");
  ASSERT_EQ(1u, idx1.size());
  EXPECT_EQ(0u, idx1[0].header % 16);
  AVIINDEXENTRY e;
  std::memcpy(&e, bytes.data() + idx1[0].DataStart(), sizeof e);
  EXPECT_EQ(kVideo, e.ckid);
  EXPECT_EQ(AVIIF_KEYFRAME, e.dwFlags);
  // The entry holds the header's offset from the start of the file, not from the 'movi' list.
  EXPECT_EQ(header, e.dwChunkOffset);
  EXPECT_EQ(3u, e.dwChunkLength);
}

TEST_F(RiffGeneratorTest, EndingAListPopsTheInnermostWhateverItsType) {
  Begin();
  List(Fourcc("hdrl"));
  List(kFccStrl);
  Data(Fourcc("strh"), 56);
  EndList(Fourcc("odml"));  // names another type: still ends 'strl'
  ASSERT_NE(nullptr, gen.GetTopChunk());
  EXPECT_EQ(Fourcc("hdrl"), gen.GetTopChunk()->m_fccType);
  Data(Fourcc("avih"), 56);
  // 'hdrl' and the RIFF are still open here. Closing the generator has to end them, or the walk
  // would not be ok.
  RiffReport r = CloseAndWalk();
  auto strl = r.Find("LIST", "strl");
  auto hdrl = r.Find("LIST", "hdrl");
  ASSERT_EQ(1u, strl.size());
  // The list's type (4), the header of 'strh' (8) and its 56 data bytes. 'avih' is not counted, so
  // the list really ended before it.
  EXPECT_EQ(4u + 8 + 56, strl[0].size);
  ASSERT_EQ(1u, hdrl.size());
  auto avih = r.Find("avih");
  ASSERT_EQ(1u, avih.size());
  EXPECT_EQ(hdrl[0].depth + 1, avih[0].depth);  // after 'strl', inside 'hdrl'
}

TEST_F(RiffGeneratorTest, RecListsAreIndexedAndATrailingOneIsDropped) {
  Begin();
  List(kFccMovi);
  gen.SetIndexMode(RIFF_INDEX_IDX1);
  List(kFccRec);
  Data(kVideo, 100);
  Data(kAudio, 40, 0);
  EndList(kFccRec);
  List(kFccRec);  // an empty trailing 'rec ' list
  EndList(kFccRec);
  EndList(kFccMovi);
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  RiffReport r = CloseAndWalk();
  // The second 'rec ' list was opened and ended without data and leaves no entry, otherwise there
  // would be four.
  EXPECT_EQ(3, r.idx1Entries);  // rec, 00dc, 01wb
  auto bytes = Bytes();
  auto idx1 = r.Find("idx1");
  ASSERT_EQ(1u, idx1.size());
  AVIINDEXENTRY e[3];
  std::memcpy(e, bytes.data() + idx1[0].DataStart(), sizeof e);
  EXPECT_EQ(kFccRec, e[0].ckid);
  EXPECT_EQ(AVIIF_LIST, e[0].dwFlags);
  // The list type is 4 bytes, the video chunk 8 + 100 and the audio chunk 8 + 40, which makes 160.
  EXPECT_EQ(4u + 108 + 48, e[0].dwChunkLength);
  // The audio chunk was written with flags 0; the index entry still carries AVIIF_TWOCC.
  EXPECT_EQ(AVIIF_TWOCC, e[2].dwFlags);  // audio
}

TEST_F(RiffGeneratorTest, JunkTemplatesAndSectorAlignment) {
  Begin();
  LONGLONG before = Pos();
  // A 'JUNK' template is a request for alignment and not a chunk to store: the four bytes passed
  // are not written and the position stays. Ending it is what brings the next chunk's header to a
  // multiple of 512.
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccJunk), "xxxx", 4));
  EXPECT_EQ(before, Pos());
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kFccJunk)));
  Data(Fourcc("next"), 10);
  RiffReport r = CloseAndWalk();
  auto next = r.Find("next");
  ASSERT_EQ(1u, next.size());
  EXPECT_EQ(0u, next[0].header % 512);
}

TEST_F(RiffGeneratorTest, MoviHeaderGoesWhereTheFirstDataLandsOnTheCluster) {
  Begin();
  List(Fourcc("hdrl"));
  Data(Fourcc("avih"), 56);
  EndList(Fourcc("hdrl"));
  List(kFccMovi, 8188);
  Data(kVideo, 1000);
  RiffReport r = CloseAndWalk();
  auto movi = r.Find("LIST", "movi");
  ASSERT_EQ(1u, movi.size());
  // 'LIST', size and type take 12 bytes from 8172, and the header of the first chunk takes 8 more,
  // so its data starts at 8192. The list header therefore does not sit at the 8188 that was asked
  // for.
  EXPECT_EQ(8172u, movi[0].header);
  EXPECT_EQ(8192u, r.Find("00dc")[0].DataStart());
}

TEST_F(RiffGeneratorTest, DataAlignmentPlacesChunkDataOnItsBoundary) {
  CLRiffFile* file = gen.GetFile();
  // 3000 and 4097 are no powers of two; 256 is one and is refused all the same.
  for (ULONGLONG bad : {256ull, 3000ull, 4097ull}) EXPECT_FALSE(file->SetDataAlignment(bad)) << bad;
  ASSERT_TRUE(file->SetDataAlignment(4096));
  Begin();
  List(kFccMovi);
  // 5000 bytes starting at 4096 or later run past 8192, so the audio data cannot follow directly
  // and must move on to 12288 or beyond.
  Data(kVideo, 5000);
  Data(kAudio, 333, 0);
  // Once data chunks are placed their alignment stays.
  EXPECT_FALSE(file->SetDataAlignment(8192));
  EXPECT_FALSE(file->SetDataAlignment(0));
  EXPECT_TRUE(file->SetDataAlignment(4096));
  RiffReport r = CloseAndWalk();
  for (const char* id : {"00dc", "01wb"}) {
    auto c = r.Find(id);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0u, c[0].DataStart() % 4096) << id;
  }
}

TEST_F(RiffGeneratorTest, ModeOneNeverSplits) {
  gen.SetSplitThreshold(64 * 1024);
  Begin();
  List(kFccMovi);
  gen.SetIndexMode(RIFF_INDEX_IDX1);
  // 400000 bytes of data are about six times the threshold, yet with only the old index chosen the
  // file stays one RIFF.
  for (int i = 0; i < 40; ++i) Data(kVideo, 10000);
  EndList(kFccMovi);
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  RiffReport r = CloseAndWalk();
  EXPECT_EQ(1u, r.Find("RIFF").size());
  EXPECT_EQ(40, r.idx1Entries);
}

// An OpenDML file as the AVI writer lays it out: one 'indx' per stream, standard indexes in every
// 'movi', further RIFF 'AVIX' pieces after the split.
TEST_F(RiffGeneratorTest, OpenDmlFileSplitsAndEveryIndexPointsAtItsChunks) {
  gen.SetSplitThreshold(256 * 1024);
  Begin();
  // The mode has to be on before the stream lists are written, as each 'strl' gets its 'indx'
  // while the header is built. The count of 2 below confirms it.
  gen.SetIndexMode(RIFF_INDEX_ODML);
  List(Fourcc("hdrl"));
  Data(Fourcc("avih"), 56);
  for (int s = 0; s < 2; ++s) {
    List(kFccStrl);
    Data(Fourcc("strh"), 56);
    Data(Fourcc("strf"), s == 0 ? 40 : 18);
    EndList(kFccStrl);
  }
  EXPECT_EQ(2, gen.GetIndexCtrlCount());
  EndList(Fourcc("hdrl"));
  List(kFccMovi, 8188);
  gen.SetIndexMode(RIFF_INDEX_IDX1 | RIFF_INDEX_ODML);
  // About 648 KB of data against a threshold of 256 KB, which is why at least three RIFF pieces
  // are expected.
  for (int i = 0; i < 60; ++i) {
    Data(kVideo, 9000 + i, i % 5 == 0 ? AVIIF_KEYFRAME : 0);
    Data(kAudio, 1764, 0);
  }
  EndList(kFccMovi);
  gen.ClearIndexMode(RIFF_INDEX_IDX1);
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  RiffReport r = CloseAndWalk();
  auto riffs = r.Find("RIFF");
  ASSERT_GE(riffs.size(), 3u);
  EXPECT_EQ(Fourcc("AVI "), riffs[0].fccType);
  for (size_t i = 1; i < riffs.size(); ++i) EXPECT_EQ(Fourcc("AVIX"), riffs[i].fccType);
  EXPECT_EQ(riffs.size(), r.Find("LIST", "movi").size());
  auto movis = r.Find("LIST", "movi");
  // The position asked for has already been passed, so only the remainder is compared. 8172 leaves
  // 492, and 20 bytes of headers later the first data falls on a multiple of 512.
  EXPECT_EQ(8172u % 512, movis[0].header % 512);  // past the two 16 KB super indexes
  for (size_t i = 1; i < movis.size(); ++i) EXPECT_EQ(0u, movis[i].header % 512);
  EXPECT_EQ(2u, r.Find("indx").size());
  EXPECT_EQ(120, r.stdIndexEntries);  // every data chunk, in all pieces
  EXPECT_GT(r.idx1Entries, 0);        // the first piece keeps its AVI 1.0 index
  EXPECT_EQ(1u, r.Find("idx1").size());
}

// A disk that stops taking writes: the chunks the cache took stay, the one it could not take is
// dropped whole, and once the disk writes again the file goes on from its last complete chunk.
TEST_F(RiffGeneratorTest, ChunkThatCannotGoInIsDroppedWhole) {
  Begin();
  List(kFccMovi);
  gen.SetIndexMode(RIFF_INDEX_IDX1);
  UserFiles::ShortWrites(-1, 0);
  std::vector<BYTE> big(300001, 1);
  int taken = 0;
  // The number of chunks taken depends on the cache, so it is counted and not fixed. The limit of
  // 20 ends the loop should no write ever be refused.
  while (taken < 20 && gen.WriteChunk(CLRiffChunk(kVideo, 0, 0, AVIIF_KEYFRAME), big.data(), static_cast<DWORD>(big.size())))
    ++taken;
  EXPECT_LT(taken, 20);
  UserFiles::ResetFaults();
  Data(kAudio, 1000);
  EndList(kFccMovi);
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  RiffReport r = CloseAndWalk();
  EXPECT_EQ(static_cast<size_t>(taken), r.Find("00dc").size());
  // The chunks taken plus the audio chunk written after the fault. An entry for the refused chunk
  // would make it one more.
  EXPECT_EQ(taken + 1, r.idx1Entries);
}

TEST(RiffFileTest, DescendReadsHeadsForRewriting) {
  ScratchDrive drive;
  CLRiffGenerator gen;
  ASSERT_TRUE(gen.Open(drive.Path("d.avi").c_str(), FALSE));
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccRiff, kFccAvi), nullptr, 0));
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(Fourcc("avih")), "0123456789", 10));
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(Fourcc("avih"))));
  CLRiffFile* f = gen.GetFile();
  f->Seek(0, 0);
  CLRiffChunk riff, avih;
  ASSERT_TRUE(f->Descend(&riff));
  EXPECT_EQ(kFccRiff, riff.m_ckid);
  EXPECT_EQ(kFccAvi, riff.m_fccType);
  // The data of a RIFF counts from its form type, so it starts at 8. The next header then lies at
  // 12 and its data at 20.
  EXPECT_EQ(8, riff.m_llDataStart);
  ASSERT_TRUE(f->Descend(&avih));
  EXPECT_EQ(Fourcc("avih"), avih.m_ckid);
  EXPECT_EQ(10u, avih.m_cksize);
  EXPECT_EQ(20, avih.m_llDataStart);
  EXPECT_EQ(20, f->GetPosition());
  // Overwrites the 10 data bytes in place, which is what Descend leaving the position on the data
  // is good for.
  ASSERT_EQ(10u, f->Write("abcdefghij", 10));
  ASSERT_TRUE(f->Ascend(&avih));  // a chunk read back: steps over its data
  EXPECT_EQ(30, f->GetPosition());
  f->Seek(0, 2);
  CLRiffChunk none;
  EXPECT_FALSE(f->Descend(&none));
  ASSERT_TRUE(gen.Close());
  RiffReport r = WalkRiffFile(drive.Host("d.avi"));
  EXPECT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(30u, r.fileSize);  // uncached: exactly what was written
}

}  // namespace

namespace {

// A RIFF 'AVI ' holding one 'movi' list with the given chunks (each 4 data bytes), then `tail`
// bytes after the RIFF.
std::vector<uint8_t> HandMadeAvi(const std::vector<const char*>& movi, size_t tail) {
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Each chunk takes 12 bytes, 8 of header and 4 of data, after the 4 of the list type. With one
  // chunk 'movi' is 16, the RIFF size 4 + 8 + 16 = 28 and the file 36 bytes before the tail.
  uint32_t moviSize = static_cast<uint32_t>(4 + 12 * movi.size());
  put(Fourcc("RIFF"));
  put(4 + 8 + moviSize);
  put(Fourcc("AVI "));
  put(Fourcc("LIST"));
  put(moviSize);
  put(Fourcc("movi"));
  for (const char* id : movi) {
    put(Fourcc(id));
    put(4);
    put(0);
  }
  // The tail is zero bytes that no size field covers.
  b.resize(b.size() + tail);
  return b;
}

TEST(RiffWalkerTest, EndOfFileRules) {
  struct Case {
    std::vector<const char*> movi;
    size_t tail;
    bool ok;
  } cases[] = {
      {{"00dc", "01wb", "ix00", "ix01"}, 0, true},
      {{"00dc", "01wb", "00ix"}, 0, false},  // read as stream data past the last data chunk
      {{"00dc", "JUNK"}, 0, true},
      {{"00dc"}, 8, false},                   // bytes outside every RIFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movi.back());
    RiffReport r = LumoTesting::WalkRiff(HandMadeAvi(c.movi, c.tail));
    EXPECT_EQ(c.ok, r.ok) << r.Describe();
  }
}

}  // namespace
