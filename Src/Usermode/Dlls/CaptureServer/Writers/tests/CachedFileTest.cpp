/*
 * Tests CCachedFile against a simulated disk, comparing what the class reports with the bytes that
 * end up in the host file. Settings and cache size are put in place before Open, writes then go
 * through the cache or directly to the disk, and the file is read back after Close, which writes
 * what is left and trims the length. A spy records the platform's writes where their size and
 * order matter, and injected faults make the disk full, slow to accept data or unwilling to
 * create. Spy and faults are shared state outside the file object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CachedFile.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/ScratchDrive.h"

namespace {

using LumoTesting::ScratchDrive;

// The two modes differ in CCF_CACHED alone. A cached file is closed at a multiple of its
// alignment, while an uncached one keeps its exact length.
constexpr CCF_OPEN_FLAGS kCachedRw = CCF_CACHED | CCF_CREATE | 0x2;
constexpr CCF_OPEN_FLAGS kUncachedRw = CCF_CREATE | 0x2;

// The registry call returns 1 on success. A failure here ends this helper but not the calling
// test, although the test is still marked as failed.
void SetCacheSetting(LPCSTR name, DWORD value) {
  DWORD size = 4;
  ASSERT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, name, &value, REG_DWORD, &size));
}

std::vector<BYTE> Pattern(size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<BYTE>(rng() | 1);  // never zero, so zero tails show
  return v;
}

class CachedFileTest : public ::testing::Test {
 protected:
  // Gives the tests a known start: no preallocation and the default packet size. Tests of either
  // setting overwrite it before they call Open.
  void SetUp() override {
    SetCacheSetting(CCF_REGVALUE_CAPTUREFILE, 0);
    SetCacheSetting(CCF_REGVALUE_PACKETSIZE, kCcfDefaultPacket);
  }

  // Reads through the host's file system and not through the class, so bytes still waiting in a
  // cache would be missing. The tests call it after Close. A file that cannot be opened gives an
  // empty vector.
  std::vector<BYTE> HostBytes(const std::string& name) {
    std::ifstream in(drive.Host(name), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  uintmax_t HostSize(const std::string& name) { return std::filesystem::file_size(drive.Host(name)); }

  LumoTesting::RegistrySandbox registry;
  ScratchDrive drive;
};

// Page-aligned source data for the direct path.
struct Aligned {
  // Owns the block for the lifetime of the object. The memory arrives zeroed, so a test that does
  // not care about the contents can write it as it is. MEM_RELEASE requires the size of 0 in the
  // destructor.
  explicit Aligned(size_t n) : p(static_cast<BYTE*>(VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE))) {}
  ~Aligned() { VirtualFree(p, 0, MEM_RELEASE); }
  BYTE* p;
};

TEST_F(CachedFileTest, SmallFileEndsOnTheAlignmentWithZeroTail) {
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("small.bin").c_str(), kCachedRw));
  auto data = Pattern(100, 1);
  EXPECT_EQ(100u, f.Write(data.data(), 100));
  EXPECT_TRUE(f.Close());
  auto bytes = HostBytes("small.bin");
  // The 100 bytes are rounded up to one block of 8192, and the 8092 bytes behind them must be
  // zero.
  ASSERT_EQ(8192u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), 100));
  for (size_t i = 100; i < bytes.size(); ++i) ASSERT_EQ(0, bytes[i]) << i;
}

TEST_F(CachedFileTest, TailAfterACacheWrapHoldsNoOldCaptureData) {
  // One cache's worth of data, then 100 bytes into the next window: the cache memory behind those
  // 100 bytes still holds the first window's bytes.
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("wrap.bin").c_str(), kCachedRw));
  auto data = Pattern(kCcfDefaultCacheSize + 100, 2);
  // Small pieces of 1000 bytes fill the cache step by step until it has to move on. The last piece
  // is cut to what remains.
  for (size_t at = 0; at < data.size(); at += 1000) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(1000, data.size() - at));
    ASSERT_EQ(n, f.Write(data.data() + at, n));
  }
  ASSERT_TRUE(f.Close());
  auto bytes = HostBytes("wrap.bin");
  ASSERT_EQ(kCcfDefaultCacheSize + 8192u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), data.size()));
  // The pattern has no zero bytes, so leftovers of the first window in the final block would show
  // up here.
  for (size_t i = data.size(); i < bytes.size(); ++i) ASSERT_EQ(0, bytes[i]) << i;
}

TEST_F(CachedFileTest, LargeAlignedRunBypassesTheCache) {
  std::vector<UserFiles::IoRecord> writes;
  // The spy holds a reference to the local vector, so it is removed again before the vector goes
  // out of scope.
  UserFiles::SetIoSpy([&](const UserFiles::IoRecord& r) {
    if (r.kind == UserFiles::IoRecord::Write) writes.push_back(r);
  });
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("direct.bin").c_str(), kCachedRw));
  // Three blocks and 5 bytes, 24581 in total. The 24576 aligned bytes can go straight from the
  // caller's memory to the disk, but the last 5 do not fill a block and have to wait.
  const DWORD count = 3 * 8192 + 5;
  Aligned buf(count);
  auto data = Pattern(count, 3);
  std::memcpy(buf.p, data.data(), count);
  EXPECT_EQ(count, f.Write(buf.p, count));
  ASSERT_EQ(1u, writes.size());  // the 5 bytes wait in the cache
  EXPECT_EQ(0u, writes[0].offset);
  EXPECT_EQ(24576u, writes[0].requested);
  EXPECT_TRUE(writes[0].unbuffered);
  ASSERT_TRUE(f.Close());
  UserFiles::SetIoSpy(nullptr);
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(24576u, writes[1].offset);  // the cached remainder as one sector-rounded block
  EXPECT_EQ(8192u, writes[1].requested);
  auto bytes = HostBytes("direct.bin");
  // The 5 waiting bytes occupy a whole block, so the file ends at 24576 + 8192 = 32768.
  ASSERT_EQ(32768u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), count));
}

TEST_F(CachedFileTest, UnalignedSourceGoesThroughTheCacheInPackets) {
  std::vector<UserFiles::IoRecord> writes;
  UserFiles::SetIoSpy([&](const UserFiles::IoRecord& r) {
    if (r.kind == UserFiles::IoRecord::Write) writes.push_back(r);
  });
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("packets.bin").c_str(), kCachedRw));
  auto data = Pattern(300000, 4);
  // Starting one byte into the vector gives an odd source address, which rules out the direct path
  // however long the run is.
  EXPECT_EQ(299999u, f.Write(data.data() + 1, 299999));
  // At most one packet stays dirty; everything sent is whole packets at aligned offsets.
  ASSERT_EQ(2u, writes.size());
  for (const auto& w : writes) {
    EXPECT_EQ(0u, w.offset % 8192);
    EXPECT_EQ(kCcfDefaultPacket, w.requested);
  }
  ASSERT_TRUE(f.Close());
  UserFiles::SetIoSpy(nullptr);
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // during the comparison. The length limits the check to what was written and leaves out the zero
  // tail.
  EXPECT_EQ(0, std::memcmp(HostBytes("packets.bin").data(), data.data() + 1, 299999));
}

// A capture-style stream moves the window many times; what is left of the dirty bytes at each
// move goes down with the window, so the disk sees one run of whole packets and no short writes.
TEST_F(CachedFileTest, StreamAcrossWindowMovesLeavesInWholeContiguousPackets) {
  std::vector<UserFiles::IoRecord> writes;
  UserFiles::SetIoSpy([&](const UserFiles::IoRecord& r) {
    if (r.kind == UserFiles::IoRecord::Write) writes.push_back(r);
  });
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("stream.bin").c_str(), kCachedRw));
  auto source = Pattern(400 * 1024 + 64, 5);
  std::vector<BYTE> model;
  std::mt19937 rng(6);
  while (model.size() < 6u << 20) {
    // Lengths are odd and lie between 102401 and 409599. With a start of up to 60 bytes into the
    // source, the furthest byte needed is within the 64 spare bytes allocated.
    DWORD length = (100 * 1024 + rng() % (300 * 1024)) | 1;
    const BYTE* from = source.data() + rng() % 61;
    ASSERT_EQ(length, f.Write(from, length));
    model.insert(model.end(), from, from + length);
  }
  // Counted before Close, because Close sends the remainder, which may be shorter than a packet
  // and would break the pattern checked below.
  const size_t beforeClose = writes.size();
  ASSERT_TRUE(f.Close());
  UserFiles::SetIoSpy(nullptr);
  ASSERT_GT(beforeClose, 40u);
  for (size_t i = 0; i < beforeClose; ++i) {
    // Write number i must start at i packets. This rules out gaps, overlaps, repeats and a changed
    // order in one comparison.
    EXPECT_EQ(i * kCcfDefaultPacket, writes[i].offset) << i;
    EXPECT_EQ(kCcfDefaultPacket, writes[i].requested) << i;
  }
  auto bytes = HostBytes("stream.bin");
  ASSERT_EQ((model.size() + 8191) / 8192 * 8192, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), model.data(), model.size()));
}

// The second argument picks the origin: 0 is the start, 1 the current position and 2 the end. A
// target before the start is clamped to 0, while one past the end extends the file.
TEST_F(CachedFileTest, SeekCases) {
  CCachedFile f;
  EXPECT_EQ(-1, f.Seek(0, 0));  // nothing open
  ASSERT_TRUE(f.Open(drive.Path("seek.bin").c_str(), kCachedRw));
  auto data = Pattern(1000, 5);
  f.Write(data.data(), 1000);
  EXPECT_EQ(1000, f.Seek(0, 2));
  EXPECT_EQ(0, f.Seek(-10, 0));
  EXPECT_EQ(990, f.Seek(-10, 2));
  EXPECT_EQ(995, f.Seek(5, 1));
  // A seek past the end makes the file that long; the gap reads as zeros.
  EXPECT_EQ(4995, f.Seek(4000, 1));
  EXPECT_EQ(4995, f.GetLength());
  f.Seek(990, 0);
  BYTE back[20] = {};
  // Ten of these bytes are data from 990 to 999 and ten come from the gap. The full count of 20
  // shows that the gap is part of the file.
  EXPECT_EQ(20u, f.Read(back, 20));
  EXPECT_EQ(0, std::memcmp(back, data.data() + 990, 10));
  EXPECT_EQ(0, back[15]);
  f.Seek(0, 2);
  EXPECT_EQ(0u, f.Read(back, 20));  // at the end nothing more comes
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(8192u, HostSize("seek.bin"));
}

TEST_F(CachedFileTest, ExistenceTestAndDelete) {
  CCachedFile f;
  // An existence test neither creates the file nor leaves the object open, whichever way it
  // answers.
  EXPECT_FALSE(f.Open(drive.Path("none.bin").c_str(), CCF_EXISTS));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(drive.Host("none.bin")));
  ASSERT_TRUE(f.Open(drive.Path("here.bin").c_str(), kUncachedRw));
  EXPECT_TRUE(f.Open(drive.Path("none.bin").c_str(), CCF_EXISTS));  // this object has a file open
  ASSERT_TRUE(f.Close());
  CCachedFile g;
  EXPECT_TRUE(g.Open(drive.Path("here.bin").c_str(), CCF_EXISTS));
  EXPECT_FALSE(g.IsOpen());
  EXPECT_TRUE(g.Open(drive.Path("here.bin").c_str(), CCF_DELETE));
  EXPECT_FALSE(std::filesystem::exists(drive.Host("here.bin")));
  // The file is already gone, so a second delete reports failure.
  EXPECT_FALSE(g.Open(drive.Path("here.bin").c_str(), CCF_DELETE));
  EXPECT_FALSE(g.Open(drive.Path("here.bin").c_str(), CCF_CACHED | 0x2));  // must exist without the create bit
}

// The packet is at least eight alignment units and a multiple of the alignment. Thus 8 x 8192 =
// 65536 replaces 1000, and 200000 becomes 25 x 8192 = 204800. With an alignment of 512 the minimum
// drops to 4096.
TEST_F(CachedFileTest, PacketSizeSetting) {
  struct Case {
    DWORD setting;
    DWORD alignment;
    DWORD packet;
  } cases[] = {
      {1000, 8192, 65536},      // raised to eight sectors
      {0x20000, 8192, 0x20000},
      {200000, 8192, 204800},   // rounded up to the alignment
      {1000, 512, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SetCacheSetting(CCF_REGVALUE_PACKETSIZE, c.setting);
    CCachedFile f;
    ASSERT_TRUE(f.SetAlignment(c.alignment));
    ASSERT_TRUE(f.Open(drive.Path("p.bin").c_str(), kCachedRw));
    EXPECT_EQ(c.packet, f.GetWritePacket());
    EXPECT_TRUE(f.Close());
  }
}

TEST_F(CachedFileTest, PreallocationIsCappedByFreeSpaceAndTrimmedAtClose) {
  SetCacheSetting(CCF_REGVALUE_CAPTUREFILE, 100);
  // Set before Open, as preallocation happens there: 100 MiB are asked for and 50 MiB are free, so
  // the file is created with 50 MiB.
  UserFiles::DiskFullAfter(50ull << 20);
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("pre.bin").c_str(), kCachedRw));
  EXPECT_EQ(50ull << 20, HostSize("pre.bin"));
  // The preallocated space does not count as content. Length, seeks from the end and reads follow
  // the logical end, which is still 0 although the host file is already large.
  EXPECT_EQ(0, f.GetLength());
  EXPECT_EQ(0, f.Seek(0, 2));
  auto data = Pattern(100, 6);
  f.Write(data.data(), 100);
  BYTE back[200];
  f.Seek(0, 0);
  EXPECT_EQ(100u, f.Read(back, 200));  // nothing past the logical end
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(8192u, HostSize("pre.bin"));
}

// Writes `data` in pieces of `piece` bytes until one is not taken whole; the bytes taken.
std::vector<BYTE> WriteUntilRefused(CCachedFile& f, const std::vector<BYTE>& data, DWORD piece, DWORD* last) {
  std::vector<BYTE> taken;
  for (size_t at = 0; at < data.size(); at += piece) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(piece, data.size() - at));
    *last = f.Write(data.data() + at, n);
    // Added before the check below, so the part of a piece that was accepted is included. The
    // result is therefore a prefix of the input, as the loop moves on only after a whole piece was
    // taken.
    taken.insert(taken.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + *last));
    if (*last < n) break;
  }
  return taken;
}

// Whatever a fault does to the platform's writes, the file holds every byte Write took, and
// only those: a full disk refuses the write that has no room (whole), short transfers are taken
// up again, and a disk that writes nothing keeps the cache's bytes for when it writes again.
TEST_F(CachedFileTest, FailedPlatformWritesLoseNothingThatWasTaken) {
  struct Case {
    const char* name;
    void (*arm)();
    bool refused;  // a write is not taken whole
  } cases[] = {
      {"full disk", [] { UserFiles::DiskFullAfter(300000); }, true},
      {"one short write", [] { UserFiles::ShortWrites(1, 4096); }, false},
      {"one empty write", [] { UserFiles::ShortWrites(1, 0); }, false},
      {"short unaligned writes", [] { UserFiles::ShortWrites(3, 1000); }, false},
      {"a disk that writes nothing for a while", [] { UserFiles::ShortWrites(-1, 0); }, true},
  };
  auto data = Pattern(3000000, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared before Open and armed after it, so they strike the writes and not the
    // opening of the file.
    UserFiles::ResetFaults();
    CCachedFile f;
    ASSERT_TRUE(f.Open(drive.Path("fail.bin").c_str(), kCachedRw));
    c.arm();
    DWORD last = 0;
    // Pieces of 150001 bytes keep the file offset and the source address moving off the alignment.
    std::vector<BYTE> taken = WriteUntilRefused(f, data, 150001, &last);
    EXPECT_EQ(c.refused, taken.size() < data.size());
    // The disk works again before Close, so bytes still held in the cache can be written. What
    // close then leaves is compared with the bytes that were accepted.
    UserFiles::ResetFaults();
    ASSERT_TRUE(f.Close());
    auto bytes = HostBytes("fail.bin");
    ASSERT_EQ((taken.size() + 8191) / 8192 * 8192, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), taken.data(), taken.size()));
  }
}

TEST_F(CachedFileTest, FullDiskRefusesADirectRunWhole) {
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("dfail.bin").c_str(), kCachedRw));
  Aligned buf(65536);
  UserFiles::DiskFullAfter(16384);
  // There is room for 16384 bytes, yet none are taken: a direct run that does not fit is refused
  // whole instead of being cut. The smaller run after it starts at the same position.
  EXPECT_EQ(0u, f.Write(buf.p, 65536));
  EXPECT_EQ(16384u, f.Write(buf.p, 16384));  // what fits still goes
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(16384u, HostSize("dfail.bin"));
}

// What close writes last (an index) finds the room kept for it.
TEST_F(CachedFileTest, CloseReserveKeepsRoomBehindTheData) {
  CCachedFile f;
  ASSERT_TRUE(f.Open(drive.Path("reserve.bin").c_str(), kCachedRw));
  UserFiles::DiskFullAfter(100000);
  f.SetCloseReserve(40000);
  auto data = Pattern(100000, 8);
  // The reserve is held back from ordinary writes: 70000 + 40000 exceeds 100000, while 50000 +
  // 40000 does not. Once the reserve is 0, the space it protected takes the last 40000 bytes.
  EXPECT_EQ(0u, f.Write(data.data(), 70000));  // 70000 and the reserve do not fit
  EXPECT_EQ(50000u, f.Write(data.data(), 50000));
  f.SetCloseReserve(0);
  EXPECT_EQ(40000u, f.Write(data.data(), 40000));
  EXPECT_TRUE(f.Close());
}

TEST_F(CachedFileTest, DropTailForgetsTheBytesFromThereOn) {
  // None of the three positions is a multiple of 8192, so the block around the cut holds both kept
  // and dropped bytes. They lie near the start, further in and close to the end of the data.
  for (LONGLONG at : {LONGLONG{5000}, LONGLONG{200000}, LONGLONG{1200000}}) {
    SCOPED_TRACE(at);
    CCachedFile f;
    ASSERT_TRUE(f.Open(drive.Path("drop.bin").c_str(), kCachedRw));
    auto data = Pattern(1300000, 9);
    ASSERT_EQ(1300000u, f.Write(data.data(), 1300000));
    f.DropTail(at);
    EXPECT_EQ(at, f.GetLength());
    // The position moves back together with the length, so the next write continues at the cut
    // without a seek.
    EXPECT_EQ(at, f.GetPosition());
    ASSERT_EQ(100u, f.Write(data.data(), 100));
    ASSERT_TRUE(f.Close());
    auto bytes = HostBytes("drop.bin");
    ASSERT_EQ(static_cast<size_t>((at + 100 + 8191) / 8192 * 8192), bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), static_cast<size_t>(at)));
    EXPECT_EQ(0, std::memcmp(bytes.data() + at, data.data(), 100));
    // For a cut at 5000 the file is 8192 bytes long and holds data up to 5100. The rest must be
    // zero and not the dropped bytes.
    for (size_t i = static_cast<size_t>(at) + 100; i < bytes.size(); ++i) ASSERT_EQ(0, bytes[i]) << i;
  }
}

TEST_F(CachedFileTest, CacheSizeOutlivesCloseAndStaysWhileOpen) {
  CCachedFile f;
  // Set while no file is open, then kept for later ones. The second round opens the same object
  // again without setting the size and must find it unchanged.
  EXPECT_TRUE(f.SetCacheSize(0x40000));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(f.Open(drive.Path("size.bin").c_str(), kCachedRw));
    EXPECT_TRUE(f.IsCached());
    EXPECT_EQ(0x40000u, f.GetCacheSize());
    EXPECT_FALSE(f.SetCacheSize(0));  // an unbuffered file cannot go on without it
    EXPECT_TRUE(f.IsCached());
    auto data = Pattern(1000, 10);
    EXPECT_EQ(1000u, f.Write(data.data(), 1000));
    ASSERT_TRUE(f.Close());
  }
}

TEST_F(CachedFileTest, FailingCreateOpensNothing) {
  UserFiles::FailCreates(1);
  CCachedFile f;
  EXPECT_FALSE(f.Open(drive.Path("c.bin").c_str(), kCachedRw));
  EXPECT_FALSE(f.IsOpen());
  // A failed Open must also give up the cache, so the object is back in its closed state.
  EXPECT_FALSE(f.IsCached());
}

// Random writes, seeks and reads against a plain byte model: the cache must never return or
// leave anything but what was written.
TEST_F(CachedFileTest, RandomOperationsMatchAByteModel) {
  for (int cached = 0; cached < 2; ++cached) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    CCachedFile f;
    // A cache of 128 KiB is small against the data written, so the window has to move often. The
    // fixed seed below makes a failing sequence repeatable.
    f.SetCacheSize(0x20000);
    ASSERT_TRUE(f.Open(drive.Path("model.bin").c_str(), cached ? kCachedRw : kUncachedRw));
    std::vector<BYTE> model;
    std::mt19937 rng(42);
    Aligned aligned(0x40000);
    LONGLONG pos = 0;
    for (int op = 0; op < 600; ++op) {
      int kind = static_cast<int>(rng() % 10);
      if (kind < 5) {
        // About a quarter of the writes are two to five blocks long plus 0 to 2 bytes, the lengths
        // where a direct run and a small remainder meet. The others have 1 to 20000 bytes.
        DWORD n = (rng() % 4 == 0) ? (rng() % 4 + 2) * 8192 + rng() % 3 : rng() % 20000 + 1;
        bool useAligned = rng() % 2 == 0;
        std::vector<BYTE> data = Pattern(n, static_cast<unsigned>(op));
        const BYTE* src = data.data();
        if (useAligned) {
          std::memcpy(aligned.p, data.data(), n);
          src = aligned.p;
        }
        ASSERT_EQ(n, f.Write(src, n)) << op;
        // The model grows only when the write passes its end. A write in the middle replaces bytes
        // and leaves the length alone.
        if (model.size() < static_cast<size_t>(pos) + n) model.resize(static_cast<size_t>(pos) + n);
        std::memcpy(model.data() + pos, data.data(), n);
        pos += n;
      } else if (kind < 8) {
        LONGLONG to = model.empty() ? 0 : static_cast<LONGLONG>(rng() % model.size());
        // A third of the targets are rounded down to a block boundary. Together with an aligned
        // source this is what lets a write take the direct path.
        if (rng() % 3 == 0) to -= to % 8192;
        ASSERT_EQ(to, f.Seek(to, 0));
        pos = to;
      } else {
        DWORD n = rng() % 30000 + 1;
        std::vector<BYTE> got(n);
        // A read stops at the logical end. The position does not pass the model's size, so the
        // difference is not negative.
        DWORD expect = static_cast<DWORD>(std::min<LONGLONG>(n, static_cast<LONGLONG>(model.size()) - pos));
        ASSERT_EQ(expect, f.Read(got.data(), n)) << op;
        ASSERT_EQ(0, std::memcmp(got.data(), model.data() + pos, expect)) << op;
        pos += expect;
      }
      ASSERT_EQ(static_cast<LONGLONG>(model.size()), f.GetLength());
    }
    ASSERT_TRUE(f.Close());
    auto bytes = HostBytes("model.bin");
    // The model's length is compared exactly in uncached mode and rounded up to 8192 in cached
    // mode.
    size_t expectSize = cached ? (model.size() + 8191) / 8192 * 8192 : model.size();
    ASSERT_EQ(expectSize, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), model.data(), model.size()));
    for (size_t i = model.size(); i < bytes.size(); ++i) ASSERT_EQ(0, bytes[i]) << i;
  }
}

TEST_F(CachedFileTest, AlignmentAcceptsOnlyPowersOfTwoFromASector) {
  CCachedFile f;
  // The values fail for different reasons: 0 and 256 are below a sector, while 3000 and 8193 are
  // not powers of two. The alignment in force stays at its default of 8192.
  for (DWORD bad : {0u, 256u, 3000u, 8193u}) EXPECT_FALSE(f.SetAlignment(bad)) << bad;
  EXPECT_EQ(8192u, f.GetAlignment());
  ASSERT_TRUE(f.Open(drive.Path("al.bin").c_str(), kCachedRw));
  auto data = Pattern(5000, 8);
  f.Write(data.data(), 5000);
  // Changing it with dirty bytes in the cache keeps them.
  EXPECT_TRUE(f.SetAlignment(4096));
  f.Write(data.data(), 100);
  ASSERT_TRUE(f.Close());
  auto bytes = HostBytes("al.bin");
  // The contents are 5100 bytes long, which rounds up to 8192 with the new alignment of 4096 as
  // well.
  ASSERT_EQ(8192u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), data.data(), 5000));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 5000, data.data(), 100));
}

// A drive is a letter with its colon, and the directory keeps its closing backslash. A network
// path has no drive, so server and share go into the directory part. An empty path gives empty
// parts and CCF_S_NOCACHE instead of 0.
TEST(SplitPathTest, DriveAndDirectory) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    LONG result;
  } cases[] = {
      {"C:\\Capture\\clip.avi", "C:", "\\Capture\\", 0},
      {"d:clip.avi", "d:", "", 0},
      {"\\\\server\\share\\x.avi", "", "\\\\server\\share\\", 0},
      {"clip.avi", "", "", 0},
      {"", "", "", CCF_S_NOCACHE},
  };
  for (const auto& c : cases) {
    CSplitPath split(c.path);
    EXPECT_STREQ(c.drive, split.m_szDrive) << c.path;
    EXPECT_STREQ(c.dir, split.m_szDir) << c.path;
    EXPECT_EQ(c.result, split.m_hResult) << c.path;
  }
}

TEST(DiskFreeSpace64Test, ClusterQueryOnOld9xSystems) {
  ScratchDrive drive;
  UserFiles::DiskFullAfter(10ull << 20);
  std::string root = drive.Path("");
  ULONGLONG availNt = 0, freeNt = 0;
  // The total is passed as null, which the call accepts for a result the caller does not need.
  ASSERT_EQ(0, GetDiskFreeSpace64(root.c_str(), &availNt, nullptr, &freeNt));
  EXPECT_EQ(10ull << 20, availNt);
  // Switches the reported system so that the same disk is measured in the other way. Free and
  // available space must then agree with each other and with the 10 MiB found before.
  UserVersion::SetVersion(4, 0, 950, VER_PLATFORM_WIN32_WINDOWS);
  ULONGLONG avail = 0, total = 0, free = 0;
  ASSERT_EQ(0, GetDiskFreeSpace64(root.c_str(), &avail, &total, &free));
  // Restored before the checks, since the version is shared state and a later test would otherwise
  // run as the old system.
  UserVersion::ResetVersion();
  EXPECT_EQ(10ull << 20, free);
  EXPECT_EQ(free, avail);
  EXPECT_GE(total, free);
  EXPECT_EQ(CCF_E_FILE, GetDiskFreeSpace64("Q:\\", nullptr, nullptr, nullptr));
}

}  // namespace
