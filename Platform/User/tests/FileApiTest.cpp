/*
 * Checks the emulated Win32 file, version and memory calls against the results and last-error
 * codes that Windows programs rely on. The file tests work on a scratch drive seen from two sides:
 * calls under test use its drive path, while setup and verification go through the host's file
 * system, so an error in the emulation cannot hide itself. Switches in UserFiles inject short
 * writes, a full disk and failing calls, and a spy records transfers. The memory tests compare
 * block and region counts before and after, so a leak shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Testing/PageFaults.h"
#include "Testing/ScratchDrive.h"
#include "User/FileApi.h"
#include "Win/Verifier.h"

namespace {

using LumoTesting::ScratchDrive;

// gtest builds a new fixture for each test, so each one begins with its own ScratchDrive and names
// such as f.bin can be reused between tests.
class FileApiTest : public ::testing::Test {
 protected:
  ScratchDrive drive;

  // The defaults share both reading and writing, so a test meets a sharing conflict only when it
  // passes a narrower mode itself.
  HANDLE Open(const std::string& name, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL,
              DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return CreateFileA(drive.Path(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the emulated calls open it. Binary mode keeps line ends untouched.
  void HostWrite(const std::string& name, const std::string& content) {
    std::ofstream(drive.Host(name), std::ios::binary) << content;
  }

  // A missing file reads as an empty string, just like an empty one. Tests that need the
  // difference must ask whether the file exists.
  std::string HostRead(const std::string& name) {
    std::ifstream in(drive.Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Sector-aligned scratch memory for unbuffered transfers.
struct AlignedBuffer {
  // VirtualAlloc returns page-aligned, zeroed memory, so p plus a multiple of 512 is
  // sector-aligned, and p + 8 is deliberately not.
  explicit AlignedBuffer(SIZE_T n) : size(n), p(static_cast<BYTE*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  // MEM_RELEASE demands a size of 0 and the base address, and frees the whole region.
  ~AlignedBuffer() { VirtualFree(p, 0, MEM_RELEASE); }
  SIZE_T size;
  BYTE* p;
};

// One row: whether the file exists beforehand, the disposition used, and the state expected after
// the call. A null content means no file, while an empty string means a file of length zero.
struct DispositionCase {
  const char* name;
  bool exists;
  DWORD disposition;
  bool opens;
  DWORD error;          // last error after the call
  const char* content;  // file content afterwards (nullptr: no file)
};

// Runs the five dispositions with the file absent and present. CREATE_ALWAYS and OPEN_ALWAYS
// succeed on a present file yet set ERROR_ALREADY_EXISTS, so the last error is checked on success
// too.
TEST_F(FileApiTest, CreationDispositions) {
  const DispositionCase cases[] = {
      {"create new, absent", false, CREATE_NEW, true, NO_ERROR, ""},
      {"create new, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"create always, absent", false, CREATE_ALWAYS, true, NO_ERROR, ""},
      {"create always, present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"open existing, absent", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"open existing, present", true, OPEN_EXISTING, true, NO_ERROR, "old"},
      {"open always, absent", false, OPEN_ALWAYS, true, NO_ERROR, ""},
      {"open always, present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"truncate existing, absent", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"truncate existing, present", true, TRUNCATE_EXISTING, true, NO_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left behind, so each row starts from exactly the state it
    // names.
    std::filesystem::remove(drive.Host("f.bin"));
    if (c.exists) HostWrite("f.bin", "old");
    HANDLE h = Open("f.bin", c.disposition);
    // Read straight after the open, before another call can replace it.
    DWORD error = GetLastError();
    EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
    EXPECT_EQ(c.error, error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content) {
      EXPECT_EQ(c.content, HostRead("f.bin"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(drive.Host("f.bin")));
    }
  }
}

// A missing file in an existing directory gives ERROR_FILE_NOT_FOUND, but a missing directory or
// drive gives ERROR_PATH_NOT_FOUND, even with CREATE_ALWAYS, which does not create directories.
// The test needs drive Q to be unmapped.
TEST_F(FileApiTest, MissingDirectoryAndUnmappedDriveAreMissingPaths) {
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("nodir\\f.bin", CREATE_ALWAYS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileA("Q:\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  // A directory cannot be opened as a file.
  ASSERT_TRUE(CreateDirectoryA(drive.Path("sub").c_str(), nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("sub", OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(CreateDirectoryA(drive.Path("sub").c_str(), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
}

// The file is created through forward slashes and looked up through backslashes. A new file
// carries the archive attribute and a directory its own, so the equality checks also show that no
// further bits are set.
TEST_F(FileApiTest, BothSeparatorsNameTheSameFile) {
  ASSERT_TRUE(CreateDirectoryA(drive.Path("a").c_str(), nullptr));
  HANDLE h = CreateFileA((std::string(1, drive.Letter()) + ":/a/x.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA(drive.Path("a\\x.txt").c_str()));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA(drive.Path("a").c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(drive.Path("a\\y.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// Follows the file pointer through ten bytes: reading 4 leaves it at 4, asking for 16 returns the
// remaining 6, and the next read succeeds with 0 bytes. End of file is thus a count of zero and
// not an error.
TEST_F(FileApiTest, ReadsAreShortAtTheEndAndEmptyPastIt) {
  HostWrite("f.bin", "0123456789");
  HANDLE h = Open("f.bin", OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char buf[16] = {};
  DWORD got = 99;
  ASSERT_TRUE(ReadFile(h, buf, 4, &got, nullptr));
  EXPECT_EQ(4u, got);
  ASSERT_TRUE(ReadFile(h, buf, 16, &got, nullptr));
  EXPECT_EQ(6u, got);
  EXPECT_EQ(0, std::memcmp(buf, "456789", 6));
  ASSERT_TRUE(ReadFile(h, buf, 16, &got, nullptr));
  EXPECT_EQ(0u, got);
  // Writing past the end leaves a gap of zeros.
  ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(h, 12, nullptr, FILE_BEGIN));
  DWORD put = 0;
  // The pointer stands at 12, two past the end, so these 2 bytes make the size 14 and bytes 10 and
  // 11 read as zero.
  ASSERT_TRUE(WriteFile(h, "ab", 2, &put, nullptr));
  EXPECT_EQ(2u, put);
  EXPECT_EQ(14u, GetFileSize(h, nullptr));
  CloseHandle(h);
  // The length is passed explicitly because the expected text contains zero bytes, at which a
  // plain C string would stop.
  EXPECT_EQ(std::string("0123456789\0\0ab", 14), HostRead("f.bin"));
}

TEST_F(FileApiTest, FilePointerWithTheHighWord) {
  HANDLE h = Open("big.bin", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The high word supplies bits 32 and up: 1 and 0x10 together mean offset 0x100000010, which is 4
  // GiB plus 16 bytes.
  LONG high = 1;
  EXPECT_EQ(0x10u, SetFilePointer(h, 0x10, &high, FILE_BEGIN));
  EXPECT_EQ(1, high);
  // Seeking alone does not change the size; this call extends the file to the pointer.
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  EXPECT_EQ(0x10u, GetFileSize(h, &sizeHigh));
  EXPECT_EQ(1u, sizeHigh);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(0x100000010LL, size.QuadPart);

  // A low word of all ones is a valid position: the last error tells it from a failure.
  high = 0;
  // A stale error is planted on purpose: the successful seek has to reset it to NO_ERROR, as
  // callers have no other way to tell the position 0xFFFFFFFF from a failure.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, &high, FILE_BEGIN));
  EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
  EXPECT_EQ(0, high);

  // Without the high word a position past 32 bits fails and the pointer stays.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_END));
  // The end of the file is at 0x100000010, which does not fit in 32 bits, so the seek is refused
  // for want of a high word.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // Moving by zero from the current position reads the pointer. It still holds 0xFFFFFFFF from the
  // earlier seek, so the failed one did not move it.
  LARGE_INTEGER zero{}, pos{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
  EXPECT_EQ(0xFFFFFFFFLL, pos.QuadPart);

  // Before the start: a negative seek.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -5, nullptr, FILE_BEGIN));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  LARGE_INTEGER back{};
  // Counted from the end: 0x100000010 - 0x100000000 = 0x10.
  back.QuadPart = -0x100000000LL;
  ASSERT_TRUE(SetFilePointerEx(h, back, &pos, FILE_END));
  EXPECT_EQ(0x10LL, pos.QuadPart);
  CloseHandle(h);
}

// One transfer: the file offset, the length, and how far the buffer address is shifted from an
// aligned start. For an unbuffered file each of the three must be a multiple of the 512-byte
// sector.
struct UnbufferedCase {
  const char* name;
  ULONGLONG offset;
  DWORD length;
  DWORD addressOffset;
  bool ok;
};

// Runs each row once as a read and once as a write on a new file. Breaking one of the three
// alignment rules must fail with ERROR_INVALID_PARAMETER, while a length of zero is accepted.
TEST_F(FileApiTest, UnbufferedTransfersKeepTheSectorRules) {
  const UnbufferedCase cases[] = {
      {"aligned page", 0, 4096, 0, true},
      {"one sector at a sector", 512, 512, 512, true},  // below the host's block: still the target's rule
      {"odd offset", 100, 512, 0, false},
      {"odd length", 0, 1000, 0, false},
      {"odd address", 0, 512, 8, false},
      {"empty", 0, 0, 0, true},
  };
  AlignedBuffer buf(16384);
  for (int write = 0; write < 2; ++write) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (write ? " write" : " read"));
      HANDLE h = Open("u.bin", OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS);
      ASSERT_NE(INVALID_HANDLE_VALUE, h);
      // Reads need content, so the file first gets 8192 bytes of 0x5A, itself an aligned transfer.
      // The write pass starts from an empty file.
      if (!write) {
        std::memset(buf.p, 0x5A, 8192);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(h, buf.p, 8192, &put, nullptr));
      }
      LARGE_INTEGER to{};
      to.QuadPart = static_cast<LONGLONG>(c.offset);
      // Seeking to the odd offset 100 is allowed; the refusal comes with the transfer.
      ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
      // Starts at 77 so that the later check for 0 proves a failed call resets the count.
      DWORD n = 77;
      // Wiped to 0 before a read, so a 0x5A found afterwards must have come from the file.
      std::memset(buf.p + c.addressOffset, write ? 0x33 : 0, c.length);
      BOOL ok = write ? WriteFile(h, buf.p + c.addressOffset, c.length, &n, nullptr)
                      : ReadFile(h, buf.p + c.addressOffset, c.length, &n, nullptr);
      EXPECT_EQ(c.ok, ok != FALSE);
      if (c.ok) {
        EXPECT_EQ(c.length, n);
        // With a length of 0 there is no last byte, and the index below would run one before the
        // transfer.
        if (!write && c.length) {
          EXPECT_EQ(0x5A, buf.p[c.addressOffset + c.length - 1]);
        }
      } else {
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        EXPECT_EQ(0u, n);
      }
      CloseHandle(h);
      // Without the deletion OPEN_ALWAYS would reopen the previous row's file.
      DeleteFileA(drive.Path("u.bin").c_str());
    }
  }
}

// The request of 4096 bytes is aligned, and that is what the sector rule looks at. The file's size
// of 1000 is no multiple of 512, yet the read succeeds and reports the true count.
TEST_F(FileApiTest, UnbufferedReadIsShortAtTheEnd) {
  HostWrite("u.bin", std::string(1000, 'x'));
  HANDLE h = Open("u.bin", OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  AlignedBuffer buf(4096);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf.p, 4096, &got, nullptr));
  EXPECT_EQ(1000u, got);
  EXPECT_EQ('x', buf.p[999]);
  CloseHandle(h);
}

// Sharing is checked both ways: the new access must fit the share mode of the handles already
// open, and their access must fit the new share mode. The last handles are closed before the final
// delete, which then succeeds.
TEST_F(FileApiTest, SharingAndAccessRules) {
  HANDLE a = Open("s.bin", CREATE_ALWAYS, 0, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  // A reader fits the share mode; a writer does not.
  HANDLE r = Open("s.bin", OPEN_EXISTING, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  // Refused by the first handle, which shares reading only, however generous the new handle's own
  // share mode is.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("s.bin", OPEN_EXISTING, 0, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // A reader that refuses to share writing cannot open beside a writer.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("s.bin", OPEN_EXISTING, 0, GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Deletion is blocked while handles are open that did not grant FILE_SHARE_DELETE.
  EXPECT_FALSE(DeleteFileA(drive.Path("s.bin").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());

  DWORD n = 0;
  // The handle was opened for reading only. Changing the file's length needs write access as well,
  // so SetEndOfFile fails too.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(SetEndOfFile(r));

  CloseHandle(r);
  CloseHandle(a);
  // The handle value is kept after CloseHandle to show that a closed handle is recognised and
  // rejected.
  EXPECT_FALSE(ReadFile(a, &n, 1, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(DeleteFileA(drive.Path("s.bin").c_str()));
  EXPECT_FALSE(DeleteFileA(drive.Path("s.bin").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// The final TRUE tells CopyFileA to fail if the target exists. MoveFileA refuses an existing
// target without being asked, and reports it with a different code: ERROR_ALREADY_EXISTS instead
// of ERROR_FILE_EXISTS.
TEST_F(FileApiTest, CopyAndMove) {
  HostWrite("a.txt", "abc");
  EXPECT_TRUE(CopyFileA(drive.Path("a.txt").c_str(), drive.Path("b.txt").c_str(), TRUE));
  EXPECT_FALSE(CopyFileA(drive.Path("a.txt").c_str(), drive.Path("b.txt").c_str(), TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_TRUE(MoveFileA(drive.Path("b.txt").c_str(), drive.Path("c.txt").c_str()));
  EXPECT_EQ("abc", HostRead("c.txt"));
  EXPECT_FALSE(MoveFileA(drive.Path("a.txt").c_str(), drive.Path("c.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
}

TEST_F(FileApiTest, ShortAndZeroWritesReportSuccessWithTheCount) {
  HANDLE h = Open("w.bin", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The first argument is the number of writes affected, the second the number of bytes each lets
  // through, so the next write stores 3 of its 6 bytes.
  UserFiles::ShortWrites(1, 3);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
  EXPECT_EQ(3u, n);
  UserFiles::ShortWrites(1, 0);
  // Returns TRUE although nothing was written. A caller has to compare the count as well as the
  // result.
  EXPECT_TRUE(WriteFile(h, "ghi", 3, &n, nullptr));
  EXPECT_EQ(0u, n);
  EXPECT_TRUE(WriteFile(h, "jk", 2, &n, nullptr));  // the switch ran out
  EXPECT_EQ(2u, n);
  CloseHandle(h);
  // The pointer advances by what was stored and not by what was asked: abc, then nothing, then jk.
  EXPECT_EQ("abcjk", HostRead("w.bin"));
}

TEST_F(FileApiTest, FullDiskStopsWritesAndExtensions) {
  HANDLE h = Open("full.bin", CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Leaves 5000 bytes, chosen to fall between sectors: nine sectors are 4608 bytes and a tenth
  // would need 5120.
  UserFiles::DiskFullAfter(5000);
  ULARGE_INTEGER avail{};
  ASSERT_TRUE(GetDiskFreeSpaceExA(drive.Path("").c_str(), &avail, nullptr, nullptr));
  EXPECT_EQ(5000u, avail.QuadPart);
  AlignedBuffer buf(8192);
  DWORD n = 0;
  // Whole sectors only on an unbuffered file: 4608 of the 5000 bytes left.
  EXPECT_FALSE(WriteFile(h, buf.p, 8192, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
  // The failed write still reports what it stored, unlike the rejected unbuffered transfers, which
  // report 0.
  EXPECT_EQ(4608u, n);
  LONG high = 0;
  // Moves the pointer to 1 MiB, which takes no space by itself. The extension to that point needs
  // far more than the 392 bytes left and is what fails.
  SetFilePointer(h, 1 << 20, &high, FILE_BEGIN);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
  // Rewriting what is already allocated costs nothing.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  // These 4096 bytes lie within the 4608 already stored, so the full disk does not matter.
  EXPECT_TRUE(WriteFile(h, buf.p, 4096, &n, nullptr));
  EXPECT_EQ(4096u, n);
  CloseHandle(h);
}

TEST_F(FileApiTest, FailingCreatesAndReads) {
  // Fails one create with the given error. The same call succeeds a few lines below, after the
  // check that the failed one left no file behind.
  UserFiles::FailCreates(1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("c.bin", CREATE_ALWAYS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(std::filesystem::exists(drive.Host("c.bin")));
  HANDLE h = Open("c.bin", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "data", 4, &n, nullptr));
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  UserFiles::FailReads(1);
  char buf[4];
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_READ_FAULT), GetLastError());
  EXPECT_EQ(0u, n);
  // Gets all 4 bytes, so the injected failure used itself up and left the file pointer at 0.
  EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(4u, n);
  CloseHandle(h);
}

TEST_F(FileApiTest, SpySeesEveryTransfer) {
  std::vector<UserFiles::IoRecord> seen;
  // The spy holds a reference to the local vector, so it must be taken out again before the test
  // returns.
  UserFiles::SetIoSpy([&](const UserFiles::IoRecord& r) { seen.push_back(r); });
  HANDLE h = Open("spy.bin", CREATE_ALWAYS);
  DWORD n = 0;
  WriteFile(h, "abcd", 4, &n, nullptr);
  SetFilePointer(h, 1, nullptr, FILE_BEGIN);
  char buf[8];
  ReadFile(h, buf, 8, &n, nullptr);
  CloseHandle(h);
  UserFiles::SetIoSpy(nullptr);
  // Opening, seeking and closing leave no record, so one write and one read make two.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(UserFiles::IoRecord::Write, seen[0].kind);
  EXPECT_EQ(0u, seen[0].offset);
  EXPECT_EQ(4u, seen[0].transferred);
  EXPECT_EQ(UserFiles::IoRecord::Read, seen[1].kind);
  EXPECT_EQ(1u, seen[1].offset);
  // Requested and transferred differ at the end of the file: from offset 1 of a 4-byte file, 8
  // bytes are asked for and 3 arrive.
  EXPECT_EQ(8u, seen[1].requested);
  EXPECT_EQ(3u, seen[1].transferred);
}

TEST_F(FileApiTest, DiskSpaceQueriesAgree) {
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA(drive.Path("").c_str(), &spc, &bps, &freeClusters, &totalClusters));
  EXPECT_EQ(512u, bps);
  EXPECT_GT(totalClusters, 0u);
  EXPECT_LE(freeClusters, totalClusters);
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA(drive.Path("").c_str(), &avail, &total, &free));
  // What the caller may use can be less than what is free on the volume, for example under a
  // quota, so the test asks for an ordering and not for equality.
  EXPECT_LE(avail.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &avail, nullptr, nullptr));

  char temp[MAX_PATH];
  DWORD len = GetTempPathA(sizeof temp, temp);
  EXPECT_EQ(std::string("C:\\Temp\\"), std::string(temp, len));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA(temp));
  // When the path fits, the result is its length without the terminating zero, here 8. When the
  // buffer is too small, the result is the size needed including the zero, so 9.
  EXPECT_EQ(len + 1, GetTempPathA(3, temp));
}

// The version is global state: SetVersion changes what later calls see, and ResetVersion puts the
// default back for the tests that follow.
TEST(VersionApiTest, DefaultsToNtAndIsSettable) {
  OSVERSIONINFOA v{};
  // The size field must be set before each use; the call at the end shows that a size of 100,
  // smaller than the structure, is rejected.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(VER_PLATFORM_WIN32_NT, v.dwPlatformId);
  UserVersion::SetVersion(4, 10, 0x040A08AE, VER_PLATFORM_WIN32_WINDOWS, " A ");
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(VER_PLATFORM_WIN32_WINDOWS, v.dwPlatformId);
  // The build is compared in its low 16 bits, because on this platform the high word repeats the
  // major and minor version: 0x04 and 0x0A are 4 and 10.
  EXPECT_EQ(0x08AEu, v.dwBuildNumber & 0xFFFF);
  EXPECT_STREQ(" A ", v.szCSDVersion);
  UserVersion::ResetVersion();
  v.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

// A fixed block's handle is its address, so locking returns the same value. A moveable block has a
// handle apart from its memory, and the address must be asked for with GlobalLock.
TEST(MemoryApiTest, GlobalBlocks) {
  size_t before = UserMemory::CountGlobalBlocks();
  HGLOBAL fixed = GlobalAlloc(GPTR, 100);
  ASSERT_NE(nullptr, fixed);
  EXPECT_EQ(fixed, GlobalLock(fixed));
  EXPECT_EQ(100u, GlobalSize(fixed));
  EXPECT_EQ(0, static_cast<BYTE*>(fixed)[99]);

  HGLOBAL moveable = GlobalAlloc(GHND, 10);
  BYTE* p = static_cast<BYTE*>(GlobalLock(moveable));
  ASSERT_NE(nullptr, p);
  EXPECT_NE(static_cast<void*>(p), moveable);
  // This second lock raises the count to 2, so it takes two unlocks to release the block.
  EXPECT_EQ(p, GlobalLock(moveable));
  EXPECT_TRUE(GlobalUnlock(moveable));   // still locked once
  // FALSE is ambiguous for GlobalUnlock: with NO_ERROR it means that the count reached zero, not
  // that the call failed.
  EXPECT_FALSE(GlobalUnlock(moveable));  // now unlocked
  EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
  EXPECT_EQ(moveable, GlobalHandle(p));

  // GlobalFree signals success with null and failure by returning the handle it was given, as the
  // stack address below shows.
  EXPECT_EQ(nullptr, GlobalFree(fixed));
  EXPECT_EQ(nullptr, GlobalFree(moveable));
  EXPECT_EQ(before, UserMemory::CountGlobalBlocks());
  Verifier::Capture capture;
  int stack = 0;
  EXPECT_EQ(static_cast<HGLOBAL>(&stack), GlobalFree(&stack));
  EXPECT_TRUE(capture.Saw("GlobalFree"));
}

// As on the target, reading a fresh page gives it a page of its own: filling a large block after
// reading it through once faults no more (a private host mapping would fault on every page).
TEST(MemoryApiTest, ReadingALargeBlockMakesItsPagesPresent) {
  const SIZE_T bytes = 1 << 20;
  for (UINT flags : {GMEM_FIXED, GHND}) {
    size_t before = UserMemory::CountGlobalBlocks();
    HGLOBAL mem = GlobalAlloc(flags, bytes);
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(bytes, GlobalSize(mem));
    // Volatile keeps the compiler from dropping or merging the page touches, whose side effects
    // are the subject of the test.
    volatile BYTE* p = static_cast<BYTE*>(GlobalLock(mem));
    ASSERT_NE(nullptr, p);
    unsigned sum = 0;
    // One byte per page is enough to bring the page in. The sum uses the values and shows that
    // they read as zero.
    for (SIZE_T i = 0; i < bytes; i += UserMemory::kPageSize) sum += p[i];
    EXPECT_EQ(0u, sum);
    // Counted for this thread alone, after the reading pass, so the difference below covers
    // nothing but the writes.
    const long faults = Testing::PageFaultsOfThisThread();
    for (SIZE_T i = 0; i < bytes; i += UserMemory::kPageSize) p[i] = 1;
    EXPECT_EQ(0, Testing::PageFaultsOfThisThread() - faults) << "flags " << flags;
    GlobalUnlock(mem);
    EXPECT_EQ(nullptr, GlobalFree(mem));
    EXPECT_EQ(before, UserMemory::CountGlobalBlocks());
  }
}

// Sizes are rounded up to whole pages: 10000 bytes become 12288, so index 12287 is the last usable
// byte. The second half separates reserving addresses from committing memory.
TEST(MemoryApiTest, VirtualRegionsArePageAlignedAndZeroed) {
  size_t before = UserMemory::CountVirtualRegions();
  BYTE* p = static_cast<BYTE*>(VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % UserMemory::kAllocationGranularity);
  EXPECT_EQ(0, p[10000 - 1]);
  p[12287] = 1;  // the rounded-up page is usable
  // A release must name the base address with a size of 0. Both wrong forms fail without touching
  // the region, which the third call then frees.
  EXPECT_FALSE(VirtualFree(p, 100, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));

  BYTE* r = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, r);
  // Commits the second page of the reservation; the 100 bytes are rounded up to that whole page.
  BYTE* c = static_cast<BYTE*>(VirtualAlloc(r + 4096, 100, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(r + 4096, c);
  c[0] = 7;
  // Decommitting drops the content but keeps the addresses reserved, so the page can be committed
  // again at the same place and the 7 stored before reads as 0.
  EXPECT_TRUE(VirtualFree(c, 4096, MEM_DECOMMIT));
  EXPECT_EQ(c, VirtualAlloc(c, 4096, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(0, c[0]);
  // Releasing the base takes the committed page along, so the region count returns to its starting
  // value.
  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
  EXPECT_EQ(before, UserMemory::CountVirtualRegions());
}

}  // namespace
