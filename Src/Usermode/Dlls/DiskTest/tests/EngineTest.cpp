/*
 * Checks the disk test engine: CDriveInfo's sizing, writing, reading, speeds and error codes, and
 * CSystemSpeed's platform margins and memory speed. A drive test runs in a fixed order:
 * PrepareTest sizes it, WriteTest leaves the files on the disk, ReadTest times and removes them,
 * and ComputeSpeeds turns the tick records into rates. Under the fixture a transfer takes 1 ms of
 * simulated time unless a hook slows it, so rates can be compared exactly. The last test leaves
 * the fixture aside and uses the host's clock and disk.
 */
#include <cstring>
#include <filesystem>

#include "DiskTestFixture.h"
#include "DriveInfo.h"
#include "SystemSpeed.h"
#include "User/TimePeriod.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {

// A global, because a plain function pointer carries no state of its own; the tests set it before
// they construct the drive.
ULONGLONG g_fakeFreeBytes = 0;
BOOL WINAPI FakeFreeSpaceEx(LPCSTR, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
  available->QuadPart = free->QuadPart = g_fakeFreeBytes;
  total->QuadPart = g_fakeFreeBytes * 2;
  return TRUE;
}

using EngineTest = DiskTestFixture;

// The test size is held between 10240 and 4194304 KB, and the block count is rounded down: 10240 /
// 96 gives 106. The space needed is counted in whole blocks: two files of 1066 blocks take 2 *
// 1066 * 96 = 204672 KB, more than the 150000 KB free.
TEST_F(EngineTest, TestSizesBlocksAndFileCounts) {
  struct Case {
    DWORD sizeKB, blockKB, files, mode;
    const char* fs;
    ULONGLONG freeKB;
    DWORD result, testKB, blocks;
  } cases[] = {
      {5000, 96, 1, 1, "EXT4", 1u << 30, DT_OK, 10240, 106},
      {5000000, 96, 1, 1, "EXT4", 1u << 30, DT_OK, 4194304, 43690},
      {102400, 96, 1, 1, "EXT4", 1u << 30, DT_OK, 102400, 1066},
      {102400, 96, 1, 2, "EXT4", 20000, DT_OK, 20000, 208},   // size mode 2: the free space
      {102400, 96, 1, 2, "EXT4", 5000, DT_DISK_FULL, 10240, 106},  // at least 10 MB, then too big
      {102400, 96, 1, 2, "FAT32", 1u << 30, DT_OK, 102400, 1066},  // FAT ignores size mode 2
      {102400, 96, 6, 1, "EXT4", 1u << 30, DT_OK, 102400, 1066},
      {102400, 96, 2, 1, "EXT4", 150000, DT_DISK_FULL, 102400, 1066},  // two files need 204672 KB
      {102400, 96, 0, 1, "EXT4", 1u << 30, DT_INVALID_PARAMETER, 0, 0},
      {102400, 96, 7, 1, "EXT4", 1u << 30, DT_INVALID_PARAMETER, 0, 0},
      {102400, 0, 1, 1, "EXT4", 1u << 30, DT_INVALID_PARAMETER, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sizeKB << "/" << c.blockKB << " files " << c.files << " mode " << c.mode);
    g_fakeFreeBytes = c.freeKB * 1024;
    UserVolumes::SetFileSystemName('D', c.fs);
    CDriveInfo d(kDriveD, DRIVE_FIXED, FakeFreeSpaceEx);
    EXPECT_EQ(d.PrepareTest("t.avi", c.sizeKB, c.blockKB, static_cast<DWORD>(-1), c.files, c.mode), c.result);
    // A test refused for lack of space still shows the size and block count worked out for it; one
    // refused for its parameters shows 0 for both.
    EXPECT_EQ(d.TestSizeKB(), c.testKB);
    EXPECT_EQ(d.BlockCount(), c.blocks);
  }
  // PrepareTest only plans: even the cases that end in DT_OK create no file.
  EXPECT_EQ(FilesOnDrive(), 0u);
}

// Cut to 32 bits, 0x140000000 KB would read as 0x40000000, or 1 TiB. The total is twice the free
// space and must saturate as well.
TEST_F(EngineTest, FreeSpaceAboveFourTebibytesSaturatesInsteadOfWrapping) {
  g_fakeFreeBytes = 5ull << 40;  // 5 TiB: 0x140000000 KB
  CDriveInfo d(kDriveD, DRIVE_FIXED, FakeFreeSpaceEx);
  EXPECT_EQ(d.FreeKB(), 0xFFFFFFFFu);
  EXPECT_EQ(d.TotalKB(), 0xFFFFFFFFu);
  EXPECT_EQ(d.PrepareTest("t.avi", 102400, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
}

TEST_F(EngineTest, ShortFreeSpaceGives112BeforeAnyFileAndIsQueriedAgain) {
  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);  // the cluster query
  ASSERT_GT(d.FreeKB(), 10240u);
  // Leaves 1024 KB free, while the test needs 106 * 96 = 10176 KB. The free space seen at
  // construction would still have been enough, so the refusal shows that PrepareTest asks again.
  UserFiles::DiskFullAfter(1024 * 1024);  // the disk filled since the drive was listed
  EXPECT_EQ(d.PrepareTest("t.avi", 10240, 96, static_cast<DWORD>(-1), 1, 1), DT_DISK_FULL);
  EXPECT_EQ(d.FreeKB(), 1024u);
  EXPECT_EQ(FilesOnDrive(), 0u);
}

// A 96 KB block in one 1 ms transfer gives 96000 KB/s, and one that takes 2 ms gives 48000. Both
// hooks are set so that a single slow block shows up in the read figures but not in the write
// figures.
TEST_F(EngineTest, ExactRatesFromWriteAndReadTests) {
  // Write 3 and the read of block 5 (transfers 9 and 10 with two files) take twice as long.
  slowTransfer = [](UserFiles::IoRecord::Kind k, int n) {
    return k == UserFiles::IoRecord::Write ? n == 3 : (n == 9 || n == 10);
  };
  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
  ASSERT_EQ(d.PrepareTest("t.avi", 10240, 96, static_cast<DWORD>(-1), 2, 1), DT_OK);
  ASSERT_EQ(d.BlockCount(), 106u);
  EXPECT_EQ(d.WriteTest(FALSE), DT_OK);
  EXPECT_EQ(FilesOnDrive(), 2u);
  EXPECT_EQ(d.ReadTest(FALSE), DT_OK);
  EXPECT_EQ(FilesOnDrive(), 0u);
  // 106 blocks from each of two files.
  EXPECT_EQ(reads, 212);
  ASSERT_TRUE(d.ComputeSpeeds());
  EXPECT_TRUE(d.Tested());
  // Records hold cumulative counts; the last file's write timing is kept: blocks 2..106 took
  // 105 transfers plus the slow third one's extra (on file 0 only, so not in file 1's records).
  const LONGLONG t = 10000;
  EXPECT_EQ(d.Records()[0].WriteTicks, t);
  // The span from record 0 to the last times blocks 2..106: 105 blocks in 105 transfers.
  EXPECT_EQ(d.AverageWrite(), static_cast<DWORD>(96ull * 105 * 10000000 / (105 * t)));
  EXPECT_EQ(d.MaximumWrite(), 96000u);
  EXPECT_EQ(d.MinimumWrite(), 96000u);
  // Read: two transfers per block, divided by the file count; block 5 took twice as long.
  // Cumulative read counts: 2t per block, 2t more from block 5 on; the span is (214t - 2t) / 2.
  EXPECT_EQ(d.Records()[105].ReadTicks, 214 * t);
  // 105 blocks over 106 ms: 10080000 KB / 106 s, rounded down to 95094 KB/s.
  EXPECT_EQ(d.AverageRead(), static_cast<DWORD>(96ull * 105 * 10000000 / (106 * t)));
  EXPECT_EQ(d.MaximumRead(), 96000u);
  EXPECT_EQ(d.MinimumRead(), 48000u);
}

// 10240 KB in 32 KB blocks make 320 blocks. The key is posted from inside the transfer hook, so
// the engine can meet it only at a later block that looks at the queue; blocks written until then
// still count.
TEST_F(EngineTest, EscStopsAtTheBlockItIsSeenAt) {
  struct Case {
    int postAfterWrite;
    DWORD key;
    DWORD result, blocks;
  } cases[] = {
      {249, VK_ESCAPE, DT_ABORTED, 249},  // seen at block 250
      {99, VK_ESCAPE, DT_ABORTED, 100},   // block 100 does not look; 101 does
      {10, 'A', DT_OK, 320},              // another key is taken and ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postAfterWrite);
    // The hook compares transfer numbers that start from 1, so each case needs fresh counters.
    writes = reads = 0;
    afterTransfer = [&](UserFiles::IoRecord::Kind k, int n) {
      if (k != UserFiles::IoRecord::Write || n != c.postAfterWrite) return;
      PostThreadMessageA(GetCurrentThreadId(), WM_KEYDOWN, c.key, 0);
      PostThreadMessageA(GetCurrentThreadId(), WM_KEYUP, c.key, 0);
    };
    // Empties the thread's queue first, as a key left over from earlier would be taken for this
    // case's input.
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
    CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
    ASSERT_EQ(d.PrepareTest("t.avi", 10240, 32, static_cast<DWORD>(-1), 1, 1), DT_OK);
    EXPECT_EQ(d.WriteTest(TRUE), c.result);
    EXPECT_EQ(d.BlockCount(), c.blocks);
    // The read covers just the blocks that were written. It watches for ESC too, so DT_OK also
    // shows that the write took the key-down off the queue.
    EXPECT_EQ(d.ReadTest(TRUE), DT_OK);
    EXPECT_EQ(reads, static_cast<int>(c.blocks));
    if (c.key == VK_ESCAPE) {
      EXPECT_EQ(UserWindows::QueuedMessages(GetCurrentThreadId()), 0u);  // key-up taken too
    }
    EXPECT_EQ(FilesOnDrive(), 0u);
  }
}

// The write completes, but the stopped read cuts the shared block count to 0. That leaves the
// write without an average too, although its blocks were timed.
TEST_F(EngineTest, EscAtTheFirstReadBlockLeavesNothingToCompute) {
  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
  ASSERT_EQ(d.PrepareTest("t.avi", 10240, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
  ASSERT_EQ(d.WriteTest(TRUE), DT_OK);
  PostThreadMessageA(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(d.ReadTest(TRUE), DT_ABORTED);
  EXPECT_EQ(d.BlockCount(), 0u);
  EXPECT_FALSE(d.ComputeSpeeds());
  EXPECT_EQ(d.AverageRead(), 0u);
  EXPECT_EQ(d.AverageWrite(), 0u);
}

TEST_F(EngineTest, FailureCodes) {
  {
    CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
    ASSERT_EQ(d.PrepareTest("t.avi", 10240, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
    UserFiles::FailCreates(1);
    EXPECT_EQ(d.WriteTest(FALSE), DT_CANNOT_CREATE);
    // The same prepared test can be written again after a failed attempt, without another
    // PrepareTest.
    UserFiles::ShortWrites(1, 4096);
    EXPECT_EQ(d.WriteTest(FALSE), DT_WRITE_FAULT);  // a short block
    EXPECT_EQ(d.BlockCount(), 106u);                // only ESC shortens the test
    EXPECT_EQ(FilesOnDrive(), 1u);                  // the engine leaves its file to the caller
  }
  {
    CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
    ASSERT_EQ(d.PrepareTest("t.avi", 10240, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
    // Room for exactly 50 blocks of 96 KB, so the 51st is the first that does not fit.
    UserFiles::DiskFullAfter(50 * 96 * 1024);
    EXPECT_EQ(d.WriteTest(FALSE), DT_WRITE_FAULT);  // disk full at block 51
    UserFiles::ResetFaults();
    // The reads are counted only through this spy, so it is installed again after the reset.
    UserFiles::SetIoSpy([this](const UserFiles::IoRecord& r) { OnTransfer(r); });
    reads = 0;
    UserFiles::FailReads(3);
    EXPECT_EQ(d.ReadTest(FALSE), DT_READ_FAULT);
    // Counts attempted transfers: all 106 planned blocks are tried, although the disk had room for
    // only 50.
    EXPECT_EQ(reads, 106);  // the loop goes on after a failed read
    EXPECT_EQ(FilesOnDrive(), 0u);
    UserFiles::FailCreates(1);
    EXPECT_EQ(d.ReadTest(FALSE), DT_CANNOT_CREATE);  // no file left to open
  }
}

// Timing falls back to a clock of 1000 ticks a second. Blocks grow eightfold, 96 to 768 KB, which
// leaves 10240 / 768 = 13 whole blocks.
TEST_F(EngineTest, WithoutTheCounterBlocksGrowAndTheTimerIsRaised) {
  UserPerfCounter::SetPresent(false);
  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
  ASSERT_EQ(d.PrepareTest(nullptr, 10240, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
  EXPECT_EQ(d.BlockSizeKB(), 768u);
  EXPECT_EQ(d.BlockCount(), 13u);
  EXPECT_EQ(d.Frequency(), 1000);
  EXPECT_EQ(d.TestPath(), "D:\\Tovrin.avi");  // no name: the default test file
  UINT during = 0;
  // The raised timer resolution can be seen only while a test runs, so it is sampled from the
  // transfer hook. The active count of 0 afterwards shows that each test gives its request back.
  afterTransfer = [&](UserFiles::IoRecord::Kind, int) { during = UserTimePeriod::CurrentResolution(); };
  EXPECT_EQ(d.WriteTest(FALSE), DT_OK);
  EXPECT_EQ(during, 1u);
  EXPECT_EQ(UserTimePeriod::ActiveCount(), 0);
  EXPECT_EQ(d.ReadTest(FALSE), DT_OK);
  EXPECT_EQ(UserTimePeriod::ActiveCount(), 0);
  ASSERT_TRUE(d.ComputeSpeeds());
  EXPECT_GT(d.AverageWrite(), 0u);
}

TEST_F(EngineTest, DrivesPathsAndLeftoverFiles) {
  // Index 25 is Z:, so 26 is the first index past the letters.
  CDriveInfo outside(26, 0, nullptr);  // no drive letter
  EXPECT_EQ(outside.DriveIndex(), -1);
  EXPECT_EQ(outside.DriveType(), DRIVE_UNKNOWN);
  EXPECT_EQ(outside.PrepareTest("t.avi", 10240, 96, 0, 1, 1), DT_INVALID_PARAMETER);
  CDriveInfo z(25, 0, nullptr);
  EXPECT_EQ(z.GetDrivePath(), "Z:");
  EXPECT_EQ(z.RootPath(), "Z:\\");
  CDriveInfo wrongType(kDriveD, DRIVE_CDROM, nullptr);
  EXPECT_FALSE(wrongType.Init(DRIVE_CDROM));

  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
  // A leading backslash in the name is not doubled when the path is joined.
  ASSERT_EQ(d.PrepareTest("\\t.avi", 10240, 96, 0, 2, 1), DT_OK);
  EXPECT_EQ(d.TestPath(), "D:\\t.avi");
  // Cleaning up must take the plain name as well as the numbered ones, though this test was
  // prepared for two files.
  for (const char* name : {"t.avi", "t.avi0", "t.avi1"}) {
    HANDLE h = CreateFileA(drive.Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  d.DeleteTestFiles("t.avi");
  EXPECT_EQ(FilesOnDrive(), 0u);
  EXPECT_EQ(d.SystemErrorText(DT_DISK_FULL), "There is not enough space on the disk.");
  EXPECT_EQ(d.ErrorText(), "There is not enough space on the disk.");
}

// With k = 0 and the default memory speed, 20000 * 80000 / 100000 = 16000, and the margin comes
// off that: 100 per mille leaves 14400, 95 leaves 14480. The builds sit on the limits: 1380 still
// gets the smaller NT margin, 1544 already the larger 9x one. Build 1111 carries a high word that
// must be masked off, or it would count as a newer build. With k = 2000 the overhead is 10 * 2000,
// so y is exactly 0.
TEST_F(EngineTest, TransferRateMarginsPerPlatformAndBuild) {
  struct Case {
    DWORD platform, build;
    LONG x, k;
    DWORD margin, rate;
  } cases[] = {
      {VER_PLATFORM_WIN32_NT, 1381, 20000, 0, 100, 14400},
      {VER_PLATFORM_WIN32_NT, 1380, 20000, 0, 95, 14480},
      {VER_PLATFORM_WIN32_WINDOWS, 0x040A0000u | 1111, 20000, 0, 130, 13920},
      {VER_PLATFORM_WIN32_WINDOWS, 0x040A0000u | 1544, 20000, 0, 140, 13760},
      // y = 20000 - 10 * 100 = 19000; z = 19000 * 80000 / 100000 = 15200; 90 % = 13680
      {VER_PLATFORM_WIN32_NT, 2600, 20000, 100, 100, 13680},
      {VER_PLATFORM_WIN32_NT, 2600, 20000, 2000, 100, 0},  // the overhead exceeds the rate
      {VER_PLATFORM_WIN32_NT, 2600, -5, 0, 100, 0},
      {VER_PLATFORM_WIN32_NT, 2600, 0, 0, 100, 0},
      {VER_PLATFORM_WIN32_NT, 2600, 20000, -1, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << "/" << c.build << " x " << c.x << " k " << c.k);
    UserVersion::SetVersion(c.platform == VER_PLATFORM_WIN32_NT ? 4 : 4, 0, c.build, c.platform);
    // Constructed after SetVersion, because the constructor reads the version once and keeps it.
    CSystemSpeed s;
    EXPECT_EQ(s.SafetyMargin(), c.margin);
    EXPECT_EQ(s.MemorySpeed(), CSystemSpeed::kDefaultMemorySpeed);
    EXPECT_EQ(s.TransferRate(c.x, c.k), c.rate);
  }
}

TEST_F(EngineTest, ExtendedFreeSpaceEntryByBuild) {
  UserVersion::SetVersion(4, 0, 1381, VER_PLATFORM_WIN32_NT);
  EXPECT_TRUE(CSystemSpeed().FreeSpaceEx());
  // Only the low word, 950, is compared with the limit of 1000; the whole number would pass it.
  UserVersion::SetVersion(4, 0, 0x04000000u | 950, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_FALSE(CSystemSpeed().FreeSpaceEx());
  UserVersion::SetVersion(4, 0, 1381, VER_PLATFORM_WIN32_NT);
  Machine::Modules::InjectMissingEntry("kernel32", "GetDiskFreeSpaceExA");
  EXPECT_FALSE(CSystemSpeed().FreeSpaceEx());
  // The fixture clears injections in its constructor but not in its destructor, so a later test
  // without the fixture would still meet this one.
  Machine::Modules::ClearInjections();
}

TEST_F(EngineTest, MemorySpeedSurvivesACopyFasterThanOneTick) {
  int cursor = UserWindows::CursorDisplayCount();
  CSystemSpeed exact;
  // Elapsed time stays 0 through all 16 copies of the first round, so measuring ends there with no
  // round timed and the default is kept.
  exact.MeasureMemorySpeed();  // counter reads do not move the clock: no copy takes a tick
  EXPECT_EQ(exact.MemorySpeed(), CSystemSpeed::kDefaultMemorySpeed);
  EXPECT_EQ(exact.TransferRate(20000, 0), 14400u);
  // The cursor's display count is back where it was, so hiding and showing stay paired even when
  // nothing was measured.
  EXPECT_EQ(UserWindows::CursorDisplayCount(), cursor);
  UserPerfCounter::SetExactReads(false);
  CSystemSpeed polled;
  polled.MeasureMemorySpeed();
  EXPECT_GT(polled.MemorySpeed(), 0u);
}

// Real unbuffered I/O on a directory of this machine, timed by the host clock.
TEST(EngineRealTest, MeasuresAHostDirectoryAndRemovesItsFiles) {
  // Without the fixture, the test picks the clock itself and resets the counter, which drops exact
  // reads set by earlier tests.
  Machine::SetClockMode(Machine::ClockMode::Real);
  UserPerfCounter::Reset();
  LumoTesting::ScratchDrive drive('D');
  CDriveInfo d(kDriveD, DRIVE_FIXED, nullptr);
  ASSERT_EQ(d.PrepareTest("Tovrin.avi", CDriveInfo::kMinTestKB, 96, static_cast<DWORD>(-1), 1, 1), DT_OK);
  ASSERT_EQ(d.WriteTest(FALSE), DT_OK);
  ASSERT_EQ(d.ReadTest(FALSE), DT_OK);
  ASSERT_TRUE(d.ComputeSpeeds());
  // A real disk has no fixed rate, so only bounds are checked.
  EXPECT_GT(d.AverageWrite(), 0u);
  EXPECT_GT(d.AverageRead(), 0u);
  EXPECT_GE(d.MaximumWrite(), d.MinimumWrite());
  EXPECT_TRUE(std::filesystem::is_empty(drive.HostRoot()));
  // The clock mode is process-wide and the fixture does not set it, while its exact rates depend
  // on simulated time.
  Machine::SetClockMode(Machine::ClockMode::Simulated);
}

}  // namespace
