// Files written for real past the 32-bit marks (label large: several GiB of disk). The files are
// too big to hold in memory, so they are checked by seeking through them. A disk without the
// room skips them, saying so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AviStreamWriter.h"
#include "CaptureFileWriter.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

using LumoTesting::Fourcc;
using namespace WriterTest;

constexpr uint64_t kFourGiB = 1ull << 32;
constexpr DWORD kFrameBytes = 1024 * 1024 + 1;  // odd: every frame carries its pad byte
constexpr DWORD kSoundBytes = 7056;
// One file past 4 GiB at a time, with room to spare for everything else on the disk.
constexpr uint64_t kRoomNeeded = kFourGiB + (2ull << 30);

// Takes single values from 64-bit file offsets, one seek for each read, so memory use does not
// grow with the file. A read that gets nothing gives zero and leaves the stream in its failed
// state, so later reads give zero too.
class FileReader {
 public:
  explicit FileReader(const std::string& host) : in_(host, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
  }
  uint64_t Size() const { return size_; }
  uint32_t U32(uint64_t at) { return Read<uint32_t>(at); }
  uint64_t U64(uint64_t at) { return Read<uint64_t>(at); }

 private:
  template <class T>
  T Read(uint64_t at) {
    T v{};
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }
  std::ifstream in_;
  uint64_t size_ = 0;
};

// header is the file offset of the 8-byte chunk header, and size is the stored length without that
// header or a pad byte. type is the form type for a piece from TopLevelPieces but the chunk id for
// one from Children, so a list shows up there as 'LIST'.
struct Piece {
  uint64_t header, size;
  uint32_t type;
};

std::vector<Piece> TopLevelPieces(FileReader& f) {
  std::vector<Piece> pieces;
  uint64_t pos = 0;
  while (pos + 12 <= f.Size() && f.U32(pos) == Fourcc("RIFF")) {
    Piece p{pos, f.U32(pos + 4), f.U32(pos + 8)};
    pieces.push_back(p);
    pos += 8 + p.size + (p.size & 1);
  }
  return pieces;
}

// The children of a list, without descending.
std::vector<Piece> Children(FileReader& f, uint64_t list) {
  std::vector<Piece> kids;
  // A RIFF or LIST has 12 bytes ahead of its children: id, size and type. The size counts from the
  // type on, so a list at 12 with size 100 has children from 24 up to 120.
  uint64_t end = list + 8 + f.U32(list + 4);
  for (uint64_t pos = list + 12; pos + 8 <= end;) {
    Piece p{pos, f.U32(pos + 4), f.U32(pos)};
    kids.push_back(p);
    pos += 8 + p.size + (p.size & 1);
  }
  return kids;
}

class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::space_info room = std::filesystem::space(drive.HostRoot(), ec);
    if (ec || room.available < kRoomNeeded)
      GTEST_SKIP() << "needs " << (kRoomNeeded >> 20) << " MiB free on the scratch disk, which has "
                   << (ec ? 0 : room.available >> 20) << " MiB";
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
    MakeFrame(kFrameBytes);
    sound = MakeTone(kSoundBytes / kToneBlockAlign);
  }
  void MakeFrame(DWORD bytes) {
    frame.resize(bytes);
    for (DWORD i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(i * 13);
  }
  void ExpectWalks() {
    LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(drive.Host("big.avi"));
    EXPECT_TRUE(r.ok) << r.Describe();
  }

  // A non-null odml makes the file an OpenDML one, which is asked for before the first stream is
  // added. Video goes in ahead of audio, and the checks rely on that order: stream 0 is '00dc' and
  // stream 1 is '01wb'.
  void OpenCapture(CCaptureFileWriter& front, const DWORD* odml) {
    ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("big.avi").c_str(), 40000));
    if (odml) {
      ASSERT_EQ(CFW_S_OK, front.WriteSpecial(kFccSpecialOdml, nullptr));
    }
    std::vector<uint8_t> format = MjpgFormat();
    BUFFERHDR vf = Lend(format.data(), format.size());
    ASSERT_EQ(CFW_S_OK, front.AddStream(&video, kTwoccDc, &vf, 0, 0));
    WAVEFORMATEX wfx = PcmFormat();
    BUFFERHDR af = Lend(&wfx, sizeof wfx);
    ASSERT_EQ(CFW_S_OK, front.AddStream(&audio, kTwoccWb, &af, 0, 0));
  }

  // One frame and its sound: the audio's result, or the frame's when that ended the file.
  LONG PutPair(CCaptureFileWriter& front) {
    BUFFERHDR v = Lend(frame.data(), frame.size(), CHUNK_KEYFRAME);
    LONG r = front.Write(video, &v);
    if (r >= 0 && r != CFW_S_CLOSED4GB) ++chunks;
    if (r < 0 || r == CFW_S_CLOSED4GB) return r;
    BUFFERHDR a = Lend(sound.data(), sound.size(), CHUNK_AUDIO);
    LONG ra = front.Write(audio, &a);
    if (ra >= 0 && ra != CFW_S_CLOSED4GB) ++chunks;
    // A plain success of the sound must not hide what the frame reported: CFW_S_NEAR4GB for the
    // frame and CFW_S_OK for the sound give CFW_S_NEAR4GB.
    return ra == CFW_S_OK ? r : ra;
  }

  void WriteOpenDmlPastFourGiB();

  // Gives -1 for a writer that is not an open AVI one. The loop that waits for a position then
  // goes on to PutPair, whose result fails the test.
  static LONGLONG Position(CCaptureFileWriter& front) {
    auto* avi = dynamic_cast<CAviStreamWriter*>(front.GetWriter());
    return avi && avi->IsOpen() ? avi->GetGenerator().GetFile()->GetPosition() : -1;
  }

  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
  std::vector<uint8_t> frame, sound;
  DWORD video = 0, audio = 0;
  int chunks = 0;  // written and not refused, the chunk that closed the file not counted
};

// With the real split threshold, frames of 1 and 2 MiB: every RIFF piece stays under 2 GiB.
TEST_F(LargeFileTest, OpenDmlGoesOnPastFourGiB) {
  for (DWORD frameBytes : {kFrameBytes, 2 * kFrameBytes - 1}) {
    SCOPED_TRACE(frameBytes);
    MakeFrame(frameBytes);
    chunks = 0;
    WriteOpenDmlPastFourGiB();
    // An ASSERT inside the helper returns from the helper only, so the loop has to look for its
    // failure.
    if (HasFatalFailure()) return;
  }
}

void LargeFileTest::WriteOpenDmlPastFourGiB() {
  CCaptureFileWriter front;
  DWORD withIdx1 = 1;
  OpenCapture(front, &withIdx1);
  int pairs = 0;
  // The mark is 4,563,402,752 bytes, 256 MiB past 4 GiB. A pair with the 1 MiB frame takes
  // 1,048,586 + 7,064 = 1,055,650 bytes, so this is some 4,300 pairs.
  while (Position(front) < static_cast<LONGLONG>(kFourGiB + (256u << 20))) {
    ASSERT_EQ(CFW_S_OK, PutPair(front)) << pairs;
    ++pairs;
  }
  ASSERT_EQ(CFW_S_OK, front.Close());

  FileReader f(drive.Host("big.avi"));
  std::vector<Piece> pieces = TopLevelPieces(f);
  // Two pieces below 2 GiB each end short of the mark, so a third is needed, and three have room
  // for it.
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ(Fourcc("AVI "), pieces[0].type);
  for (size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(Fourcc("AVIX"), pieces[i].type);
  for (const Piece& p : pieces) EXPECT_LT(p.size + 8, 0x80000000ull);
  ExpectWalks();
  EXPECT_GT(pieces.back().header + 8 + pieces.back().size, kFourGiB);

  // hdrl: the stream lists' super indexes, and 'dmlh'.
  std::vector<Piece> first = Children(f, 0);
  ASSERT_GE(first.size(), 3u);
  ASSERT_EQ(Fourcc("LIST"), first[0].type);
  std::vector<Piece> hdrl = Children(f, first[0].header);
  std::vector<uint64_t> superIndexes;
  uint64_t dmlh = 0;
  for (const Piece& c : hdrl) {
    if (c.type != Fourcc("LIST")) continue;
    for (const Piece& k : Children(f, c.header)) {
      if (k.type == Fourcc("indx")) superIndexes.push_back(k.header);
      if (k.type == Fourcc("dmlh")) dmlh = k.header;
    }
  }
  ASSERT_EQ(2u, superIndexes.size());
  ASSERT_NE(0u, dmlh);
  EXPECT_EQ(static_cast<uint32_t>(pairs), f.U32(dmlh + 8));
  bool idx1 = false;
  for (const Piece& c : first) idx1 = idx1 || c.type == Fourcc("idx1");
  EXPECT_TRUE(idx1);

  const FOURCC ids[2] = {Fourcc("00dc"), Fourcc("01wb")};
  const uint32_t lengths[2] = {static_cast<uint32_t>(frame.size()), kSoundBytes};
  const uint64_t durations[2] = {static_cast<uint64_t>(pairs), static_cast<uint64_t>(pairs) * kSoundBytes / kToneBlockAlign};
  uint64_t firstRiffFrames = 0;
  bool beyond = false;
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    // d is the start of the super index's data. Its 24-byte head has the DWORDs per entry in the
    // low word and the entry count at 4; each 16-byte entry after it holds a 64-bit offset, a size
    // and a duration.
    uint64_t d = superIndexes[static_cast<size_t>(s)] + 8;
    ASSERT_EQ(4u, f.U32(d) & 0xFFFF);
    uint32_t count = f.U32(d + 4);
    ASSERT_GE(count, 3u);
    uint64_t entries = 0, duration = 0;
    for (uint32_t e = 0; e < count; ++e) {
      uint64_t at = d + 24 + 16ull * e;
      uint64_t std = f.U64(at);
      beyond = beyond || std > kFourGiB;
      duration += f.U32(at + 12);
      ASSERT_EQ(f.U32(at + 8), f.U32(std + 4)) << e;  // the size the super index gives
      uint64_t sd = std + 8;
      ASSERT_EQ(2u, f.U32(sd) & 0xFFFF);
      ASSERT_EQ(ids[s], f.U32(sd + 8));
      uint64_t base = f.U64(sd + 12);
      uint32_t n = f.U32(sd + 4);
      bool known = false;
      for (const Piece& p : pieces) known = known || p.header == base;
      // Entries hold 32-bit offsets from this base, and the base has to be the start of one of the
      // RIFF pieces. That is how data past 4 GiB stays within reach.
      ASSERT_TRUE(known) << base;
      for (uint32_t k = 0; k < n; ++k) {
        // An entry points at the chunk's data, so the chunk header is 8 bytes before it.
        uint64_t chunk = base + f.U32(sd + 24 + 8ull * k) - 8;
        ASSERT_EQ(ids[s], f.U32(chunk)) << e << " " << k;
        ASSERT_EQ(lengths[s], f.U32(chunk + 4) & 0x7FFFFFFFu);
        // Bit 31 of an entry's size is the delta-frame flag and not part of the length.
        ASSERT_EQ(lengths[s], f.U32(sd + 28 + 8ull * k) & 0x7FFFFFFFu);
        if (s == 0 && base == 0) ++firstRiffFrames;
      }
      entries += n;
    }
    EXPECT_EQ(static_cast<uint64_t>(pairs), entries);
    EXPECT_EQ(durations[s], duration);
  }
  EXPECT_TRUE(beyond);
  EXPECT_EQ(firstRiffFrames, f.U32(32 + 16));  // avih dwTotalFrames: the first RIFF's

  if (HaveTool("ffprobe")) {
    ToolRun run = RunTool("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of flat " +
                          Quote(drive.Host("big.avi")));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::to_string(pairs), KeyValues(run.out)["streams.stream.0.nb_read_packets"]);
  }
}

TEST_F(LargeFileTest, Avi10IsFinishedBeforeItsRiffWraps) {
  CCaptureFileWriter front;
  OpenCapture(front, nullptr);
  int pairs = 0;
  LONG result = CFW_S_OK;
  int firstNear = -1;
  while (result == CFW_S_OK || result == CFW_S_NEAR4GB) {
    result = PutPair(front);
    if (result == CFW_S_NEAR4GB && firstNear < 0) firstNear = pairs;
    ++pairs;
    // 4 GiB is reached after about 4,070 pairs, so a writer that does not close the file fails
    // here, at under 5 GiB, and not by filling the disk.
    ASSERT_LT(pairs, 5000);
  }
  ASSERT_EQ(CFW_S_CLOSED4GB, result);
  EXPECT_GT(firstNear, 0);
  EXPECT_FALSE(front.IsOpen());
  EXPECT_EQ(CFW_E_NOTOPEN, PutPair(front));

  FileReader f(drive.Host("big.avi"));
  std::vector<Piece> pieces = TopLevelPieces(f);
  ASSERT_EQ(1u, pieces.size());
  uint64_t end = 8 + pieces[0].size;
  EXPECT_LE(end, 0xFFFFFFFFull);
  EXPECT_GT(end, static_cast<uint64_t>(kAviClosed4GB));
  EXPECT_EQ(end, f.Size());
  ExpectWalks();
  // 'idx1', then the 'JUNK' out to the file's rounded end.
  std::vector<Piece> top = Children(f, 0);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(Fourcc("JUNK"), top.back().type);
  const Piece& idx1 = top[top.size() - 2];
  ASSERT_EQ(Fourcc("idx1"), idx1.type);
  uint32_t entries = static_cast<uint32_t>(idx1.size / 16);
  EXPECT_EQ(static_cast<uint32_t>(chunks + 1), entries);  // with the chunk that closed the file
  // Each checked entry costs several seeks, so only one in 97 is read until the end is near, then
  // each one. The step is odd, so it lands on frames and sounds in turn. With 8,000 entries it
  // goes 0, 97 and so on to 7,954, then one by one to 7,999.
  for (uint32_t e = 0; e < entries; e += (e + 97 < entries ? 97 : 1)) {
    uint64_t at = idx1.header + 8 + 16ull * e;
    // Offsets in this 'idx1' count from the start of the file and point at the chunk header,
    // unlike the standard index entries of an OpenDML file.
    uint64_t chunk = f.U32(at + 8);
    ASSERT_EQ(f.U32(at), f.U32(chunk)) << e;
    ASSERT_EQ(f.U32(at + 12), f.U32(chunk + 4)) << e;
  }
}

}  // namespace
