/*
 * Checks the OpenDML indexes from single buffers up to whole files. Index chunk ids, buffer
 * layouts and the index controller are tested in memory first. The fixture then has a generator
 * write a small AVI up to an open 'movi' list; its tests add frames, some look at the generator's
 * index for stream 0, and Finish ends the lists in order and walks the file. A frame enters the
 * standard index when its chunk ends, and the super index lists the standard indexes of its
 * stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "NewIndexCtrl.h"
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

constexpr FOURCC kVideo = mmioFOURCC('0', '0', 'd', 'c');

// Memory from AllocIndexBuffer goes back through FreeIndexBuffer. unique_ptr does not call this
// for a null pointer, so a layout that was not made needs no care.
struct IndexDeleter {
  void operator()(AVIMETAINDEX* p) const { FreeIndexBuffer(p); }
};
using IndexPtr = std::unique_ptr<AVIMETAINDEX, IndexDeleter>;

TEST(IndexChunkIdTest, MakeAndParse) {
  EXPECT_EQ(Fourcc("indx"), MakeIndexChunkId(-1));
  // "ix" first: a reader walking 'movi' takes ids that start with two digits for stream data.
  EXPECT_EQ(Fourcc("ix00"), MakeIndexChunkId(0));
  EXPECT_EQ(Fourcc("ix01"), MakeIndexChunkId(1));
  EXPECT_EQ(Fourcc("ix0A"), MakeIndexChunkId(10));
  struct Case {
    const char* id;
    // Stream numbers are two hex digits, so 0A is 10 and 1F is 31. Parsing takes them on either
    // side of 'ix', while MakeIndexChunkId puts them last.
    int stream;
  } cases[] = {{"01ix", 1}, {"ix01", 1}, {"ix0A", 10}, {"0Aix", 10}, {"ix1F", 31}};
  for (const auto& c : cases) EXPECT_EQ(c.stream, ChunkIdToStream(Fourcc(c.id))) << c.id;
  for (int s : {0, 1, 9, 10, 15, 16, 99}) EXPECT_EQ(s, ChunkIdToStream(MakeIndexChunkId(s))) << s;
  for (const char* id : {"ix00", "00ix", "ix1F"}) EXPECT_TRUE(IsStdIndexChunkId(Fourcc(id))) << id;
  for (const char* id : {"00dc", "01wb", "indx", "idx1"}) EXPECT_FALSE(IsStdIndexChunkId(Fourcc(id))) << id;
}

TEST(IndexBufferTest, LayoutByType) {
  // longs is the number of DWORDs in an entry, and cb leaves out the 8 bytes of id and size at the
  // front: a request for 1,000 bytes gives 992. AVI_INDEX_IS_DATA is made for 'tcd1' and 'time'
  // but not for '00dc'.
  struct Case {
    BYTE type;
    const char* chunkId;
    DWORD size;
    bool made;
    WORD longs;
    DWORD cb;
    const char* fcc;
  } cases[] = {
      {AVI_INDEX_OF_INDEXES, "00dc", 0, true, 4, 16376, "indx"},
      {AVI_INDEX_OF_CHUNKS, "00dc", 32, true, 2, 16376, "ix03"},  // 32 bytes counts as none
      {AVI_INDEX_OF_TIMED_CHUNKS, "00dc", 0, true, 3, 27304, "ix03"},
      {AVI_INDEX_IS_DATA, "tcd1", 0, true, 7, 32760, "ix03"},
      {AVI_INDEX_IS_DATA, "time", 0, true, 4, 32760, "ix03"},
      {AVI_INDEX_IS_DATA, "00dc", 0, false, 0, 0, ""},
      {AVI_INDEX_OF_CHUNKS, "00dc", 1000, true, 2, 992, "ix03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chunkId) + " type " + std::to_string(c.type));
    IndexPtr index(AllocIndexBuffer(3, c.size, c.type, Fourcc(c.chunkId), 0));
    ASSERT_EQ(c.made, index != nullptr);
    if (!index) continue;
    EXPECT_EQ(c.longs, index->wLongsPerEntry);
    EXPECT_EQ(c.cb, index->cb);
    EXPECT_EQ(Fourcc(c.fcc), index->fcc);
    EXPECT_EQ(Fourcc(c.chunkId), index->dwChunkId);
    EXPECT_EQ(0u, index->nEntriesInUse);
  }
  IndexPtr noId(AllocIndexBuffer(0, 0, AVI_INDEX_OF_CHUNKS, kFccIndx, 0));
  EXPECT_EQ(0u, noId->dwChunkId);  // given by the first entry
}

TEST(NewIndexCtrlTest, EntryLimits) {
  std::unique_ptr<CNewIndexCtrl> ctrl(CNewIndexCtrl::Create(0, nullptr, AVI_INDEX_OF_CHUNKS, kVideo, 0));
  ASSERT_NE(nullptr, ctrl);
  // Creating the controller makes the first standard index and gives it a super index entry at
  // once.
  EXPECT_EQ(1u, ctrl->GetSuperIndex()->nEntriesInUse);
  // A cb of 16,376 less the 24 bytes of header that it covers leaves 16,352: 1,022 entries of 16
  // bytes here, or the 2,044 entries of 8 bytes that the standard index takes below.
  EXPECT_EQ(1022u, IndexCapacity(ctrl->GetSuperIndex()));
  for (DWORD i = 0; i < 2043; ++i) ASSERT_EQ(0, ctrl->AddEntry(i * 100, 100)) << i;
  EXPECT_EQ(1, ctrl->AddEntry(0, 0));   // the 2044th fills it
  EXPECT_EQ(-1, ctrl->AddEntry(0, 0));  // and no more fit
  EXPECT_EQ(2044u, ctrl->GetStdIndex(0)->nEntriesInUse);

  std::unique_ptr<CNewIndexCtrl> timed(CNewIndexCtrl::Create(1, nullptr, AVI_INDEX_OF_TIMED_CHUNKS, kVideo, 0));
  EXPECT_EQ(-2, timed->AddEntry(0, 0));
  EXPECT_TRUE(timed->SetBaseOffset(5));
  std::unique_ptr<CNewIndexCtrl> data(CNewIndexCtrl::Create(1, nullptr, AVI_INDEX_IS_DATA, kFccTime, 0));
  EXPECT_FALSE(data->SetBaseOffset(5));
}

TEST(NewIndexCtrlTest, DurationsBySampleSize) {
  std::unique_ptr<CNewIndexCtrl> ctrl(CNewIndexCtrl::Create(1, nullptr, AVI_INDEX_OF_CHUNKS, kVideo, 0));
  ctrl->AddEntry(0, 17640);
  ctrl->AddEntry(0, 17640 | AVISTDINDEX_DELTAFRAME);
  EXPECT_EQ(2u, ctrl->GetIndexDuration(ctrl->GetStdIndex(0)));
  // Without a sample size an entry counts as one unit; with 4 bytes a sample the two make 2 *
  // 17,640 / 4 = 8,820. The delta-frame flag in the second entry's size has to be left out of that
  // sum.
  ctrl->SetSampleSize(4);
  EXPECT_EQ(8820u, ctrl->GetIndexDuration(ctrl->GetStdIndex(0)));
}

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
    ASSERT_TRUE(gen.Open(drive.Path("x.avi").c_str(), TRUE));
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccRiff, kFccAvi), nullptr, 0));
    gen.SetIndexMode(RIFF_INDEX_ODML);
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccList, kFccStrl), nullptr, 0));
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(Fourcc("strh")), std::vector<BYTE>(56).data(), 56));
    ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kFccList, kFccStrl)));
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccList, kFccMovi), nullptr, 0));
  }
  // The chunk stays open after this, and the next chunk or an EndChunk ends it. Tests that look at
  // the index before Finish have to end the last frame first.
  void Frame(DWORD size, DWORD flags) {
    std::vector<BYTE> d(size, 7);
    ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kVideo, 0, 0, flags), d.data(), size));
  }
  // EXPECT and not ASSERT, since an ASSERT cannot return from a function that gives a value. The
  // generator is closed before the file is walked, so this comes once, after the last frame.
  RiffReport Finish() {
    EXPECT_TRUE(gen.EndChunk(CLRiffChunk(kFccList, kFccMovi)));
    EXPECT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
    EXPECT_TRUE(gen.Close());
    RiffReport r = WalkRiffFile(drive.Host("x.avi"));
    EXPECT_TRUE(r.ok) << r.Describe();
    return r;
  }
  std::vector<BYTE> Bytes() {
    std::ifstream in(drive.Host("x.avi"), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }

  LumoTesting::RegistrySandbox registry;
  ScratchDrive drive;
  CLRiffGenerator gen;
};

TEST_F(IndexFileTest, DeltaFrameSizeAndChunkIdInTheStandardIndex) {
  Frame(100, 0);
  Frame(100, AVIIF_KEYFRAME);
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kVideo)));  // a chunk is indexed when it ends
  CNewIndexCtrl* ctrl = gen.GetIndexCtrl(0);
  ASSERT_NE(nullptr, ctrl);
  PAVIINDEX std0 = ctrl->GetStdIndex(0);
  ASSERT_EQ(2u, std0->nEntriesInUse);
  auto* entries = reinterpret_cast<AVISTDINDEXENTRY*>(reinterpret_cast<BYTE*>(std0) + kIndexHeaderBytes);
  // 0x64 is 100, and the top bit marks the frame written without AVIIF_KEYFRAME.
  EXPECT_EQ(0x80000064u, entries[0].dwSize);
  EXPECT_EQ(100u, entries[1].dwSize);
  EXPECT_EQ(kVideo, std0->dwChunkId);
  EXPECT_EQ(kVideo, ctrl->GetSuperIndex()->dwChunkId);
  RiffReport r = Finish();
  EXPECT_EQ(2, r.stdIndexEntries);
  EXPECT_EQ(1, r.superIndexEntries);
  ASSERT_EQ(1u, r.Find("ix00").size());
  EXPECT_EQ(0u, r.Find("ix00")[0].header % 16);
  EXPECT_EQ(16376u, r.Find("indx")[0].size);
}

TEST_F(IndexFileTest, FullStandardIndexIsWrittenAndFollowedByOneWithTheSameBase) {
  for (int i = 0; i < 2044; ++i) Frame(10, AVIIF_KEYFRAME);
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kVideo)));
  CNewIndexCtrl* ctrl = gen.GetIndexCtrl(0);
  ASSERT_EQ(2, ctrl->GetStdIndexCount());
  EXPECT_EQ(2044u, ctrl->GetStdIndex(0)->nEntriesInUse);
  EXPECT_EQ(0u, ctrl->GetStdIndex(1)->nEntriesInUse);
  EXPECT_EQ(ctrl->GetStdIndex(0)->qwBaseOffset, ctrl->GetStdIndex(1)->qwBaseOffset);
  // One frame past the limit of 2,044 needs the second index, hence two 'ix00' chunks and 2,045
  // entries.
  Frame(10, 0);
  RiffReport r = Finish();
  EXPECT_EQ(2u, r.Find("ix00").size());
  EXPECT_EQ(2045, r.stdIndexEntries);
  EXPECT_EQ(2, r.superIndexEntries);
}

TEST_F(IndexFileTest, EmptyMoviWritesNoStandardIndex) {
  // In memory the super index starts with one entry in use, so that entry has to be gone from the
  // file when no frame came.
  RiffReport r = Finish();
  EXPECT_TRUE(r.Find("ix00").empty());
  EXPECT_EQ(0, r.superIndexEntries);  // the file lists no index that is not there
}

TEST_F(IndexFileTest, FlushMidCaptureRewritesInPlace) {
  Frame(50, AVIIF_KEYFRAME);
  // This flush puts the index into the file early. The later write has to reuse its place, or the
  // file would hold two 'ix00' chunks.
  gen.FlushStdIndexes();
  Frame(60, AVIIF_KEYFRAME);
  RiffReport r = Finish();
  EXPECT_EQ(1u, r.Find("ix00").size());
  EXPECT_EQ(2, r.stdIndexEntries);
}

// A standard index already in the file is rewritten in place; a rewrite the platform refuses is
// reported, and the index stays out of date until a later flush writes it.
TEST(IndexRewriteTest, FailedRewriteIsReportedAndTriedAgain) {
  ScratchDrive drive;
  CLRiffGenerator gen;
  ASSERT_TRUE(gen.Open(drive.Path("u.avi").c_str(), FALSE));  // uncached: every write reaches the platform
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccRiff, kFccAvi), nullptr, 0));
  gen.SetIndexMode(RIFF_INDEX_ODML);
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccList, kFccStrl), nullptr, 0));
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kFccList, kFccStrl)));
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccList, kFccMovi), nullptr, 0));
  std::vector<BYTE> d(50, 7);
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kVideo, 0, 0, AVIIF_KEYFRAME), d.data(), 50));
  ASSERT_TRUE(gen.FlushStdIndexes());
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kVideo, 0, 0, AVIIF_KEYFRAME), d.data(), 50));
  // Ending the frame adds it to the index, so the copy in the file is out of date and the next
  // flush has something to write.
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kVideo)));
  UserFiles::ShortWrites(1, 0);
  EXPECT_FALSE(gen.FlushStdIndexes());
  EXPECT_TRUE(gen.FlushStdIndexes());
  ASSERT_TRUE(gen.EndChunk(CLRiffChunk(kFccList, kFccMovi)));
  ASSERT_TRUE(gen.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)));
  ASSERT_TRUE(gen.Close());
  RiffReport r = WalkRiffFile(drive.Host("u.avi"));
  EXPECT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(2, r.stdIndexEntries);
}

TEST(CreateStreamIndexTest, OnlyInOpenDmlModes) {
  ScratchDrive drive;
  CLRiffGenerator gen;
  ASSERT_TRUE(gen.Open(drive.Path("m.avi").c_str(), FALSE));
  ASSERT_TRUE(gen.WriteChunk(CLRiffChunk(kFccRiff, kFccAvi), nullptr, 0));
  gen.SetIndexMode(RIFF_INDEX_IDX1);
  EXPECT_EQ(-1, gen.CreateStreamIndex(0, AVI_INDEX_OF_CHUNKS, kFccIndx, 0));
  gen.SetIndexMode(RIFF_INDEX_ODML);
  EXPECT_EQ(0, gen.CreateStreamIndex(0, AVI_INDEX_OF_CHUNKS, kFccIndx, 0));
  // 0 is returned here too, so the result does not tell whether a controller was made; the count
  // does.
  EXPECT_EQ(0, gen.CreateStreamIndex(100, AVI_INDEX_OF_CHUNKS, kFccIndx, 0));
  EXPECT_EQ(1, gen.GetIndexCtrlCount());  // stream 100 gets no controller
  // The same pairing of type and id for which AllocIndexBuffer makes no buffer.
  EXPECT_EQ(-2, gen.CreateStreamIndex(1, AVI_INDEX_IS_DATA, kVideo, 0));
  ASSERT_TRUE(gen.Close());
}

}  // namespace
