// Positions past 2 GB on this 32-bit host need the 64-bit file calls.
#define _FILE_OFFSET_BITS 64

#include "User/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "User/DeviceOpen.h"
#include "User/Handles.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Drive table

struct DriveTable {
  std::mutex lock;
  // Keyed by upper-case letter; the value is a host directory, to which Resolve appends a slash
  // and the rest of the path.
  std::map<char, std::string> drives;
  std::string defaultC;  // created on first use, removed at exit
  // Stays true when C: is later unmapped or replaced, so EnsureDefaultDrive does not bring the
  // default back.
  bool defaultMapped = false;

  ~DriveTable() {
    if (!defaultC.empty()) {
      // The error_code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ec;
      fs::remove_all(defaultC, ec);
    }
  }
};

DriveTable& Drives() {
  static DriveTable table;
  return table;
}

// Caller holds the table lock.
void EnsureDefaultDrive(DriveTable& t) {
  if (t.defaultMapped) return;
  t.defaultMapped = true;
  // After ResetDriveMappings the directory already exists and is used again, with its files.
  if (t.defaultC.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "lumo-drive-c-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp writes the final name over the X characters, hence the writable buffer with its own
    // terminator. If it fails, C: stays unmapped.
    if (mkdtemp(buf.data())) t.defaultC = buf.data();
  }
  if (!t.defaultC.empty()) t.drives['C'] = t.defaultC;
}

char UpperDrive(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasDriveLetter(const char* p) {
  return p && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// Turns a machine path into a host path. With C: mapped to /tmp/x, "C:\Temp\a.txt" becomes
// "/tmp/x/Temp/a.txt". A path without a drive letter only has its slashes turned and stays
// relative to the host's current directory if it was relative. An empty result means a null or
// empty path or an unmapped drive.
std::string Resolve(LPCSTR machinePath) {
  if (!machinePath) return "";
  std::string rest;
  std::string base;
  if (HasDriveLetter(machinePath)) {
    DriveTable& t = Drives();
    std::lock_guard<std::mutex> hold(t.lock);
    EnsureDefaultDrive(t);
    auto it = t.drives.find(UpperDrive(machinePath[0]));
    if (it == t.drives.end()) return "";
    base = it->second;
    rest = machinePath + 2;
  } else {
    rest = machinePath;
  }
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (base.empty()) return rest;
  // "C:file" and "C:\file" both name a file at the drive's root.
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  if (rest.empty()) return base;
  return base + "/" + rest;
}

// ---------------------------------------------------------------------------------------------
// Fault switches and spy

struct FaultState {
  // Guards the switches and the spy, which tests set while other threads may be doing transfers.
  std::mutex lock;
  // In this and the other counts, zero is off, a positive number is how many calls are still
  // affected, and a negative one does not run out.
  int failCreates = 0;
  DWORD createError = ERROR_ACCESS_DENIED;
  int shortWrites = 0;
  DWORD shortLimit = 0;
  bool diskFull = false;
  // Bytes by which files may still grow; it counts only while diskFull is set.
  ULONGLONG diskBudget = 0;
  int failReads = 0;
  DWORD readError = ERROR_READ_FAULT;
  UserFiles::IoSpy spy;
};

FaultState& Faults() {
  static FaultState f;
  return f;
}

// The caller holds the fault lock. A count of 2 answers true twice and then false, while -1 stays
// -1 and keeps answering true.
bool TakeCount(int& count) {
  if (count == 0) return false;
  if (count > 0) --count;
  return true;
}

bool TakeCreateFault(DWORD* error) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  if (!TakeCount(f.failCreates)) return false;
  *error = f.createError;
  return true;
}

bool TakeReadFault(DWORD* error) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  if (!TakeCount(f.failReads)) return false;
  *error = f.readError;
  return true;
}

// How much of a write of `bytes` at `offset` may go out, on a file of `size` bytes; `full` says
// the disk ran out. Only growth of the file costs disk space.
DWORD AllowedWrite(DWORD bytes, ULONGLONG offset, ULONGLONG size, bool unbuffered, bool* full) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  *full = false;
  DWORD allowed = bytes;
  if (TakeCount(f.shortWrites)) allowed = std::min(allowed, f.shortLimit);
  // On a 1000-byte file with a budget of 500, writing 1000 bytes at 900 would end at 1900, past
  // the limit of 1500. The room is 600 bytes: 100 that overwrite and 500 that grow the file.
  if (f.diskFull && offset + allowed > size + f.diskBudget) {
    // The comparison comes first because the subtraction is unsigned and would wrap for an offset
    // past the limit.
    ULONGLONG room = size + f.diskBudget > offset ? size + f.diskBudget - offset : 0;
    allowed = static_cast<DWORD>(std::min<ULONGLONG>(allowed, room));
    // An unbuffered transfer ends on a sector: the device writes whole sectors or none.
    if (unbuffered) allowed -= allowed % UserFiles::kSectorSize;
    *full = true;
  }
  return allowed;
}

void ChargeDisk(ULONGLONG bytes) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  // Taking the smaller value stops the unsigned budget at zero.
  if (f.diskFull) f.diskBudget -= std::min(f.diskBudget, bytes);
}

// Growth the disk can still take (all of it when no full disk is set).
bool DiskTakes(ULONGLONG growth) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  if (!f.diskFull) return true;
  if (growth > f.diskBudget) return false;
  f.diskBudget -= growth;
  return true;
}

bool DiskFullArmed() {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  return f.diskFull;
}

// The amount in `left` limits free space only when the answer is true.
bool DiskBudget(ULONGLONG* left) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  *left = f.diskBudget;
  return f.diskFull;
}

// The record (with its copy of the path) is made only when a spy listens: most transfers have
// none, and a read of the cache's read thread should cost no allocation.
template <class MakeRecord>
void Spy(MakeRecord make) {
  UserFiles::IoSpy spy;
  {
    FaultState& f = Faults();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.spy) return;
    spy = f.spy;
  }
  // Runs on a copy outside the fault lock, so the spy may set faults or replace itself. ReadFile
  // and WriteFile still hold the file's lock, so it must not read or write through the same
  // handle.
  spy(make());
}

// ---------------------------------------------------------------------------------------------
// Errors

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    default: return ERROR_GEN_FAILURE;
  }
}

// A missing file below a missing directory is a missing path, as the target tells them apart.
DWORD MissingError(const std::string& hostPath) {
  // A bare file name has no parent here and is reported as a missing file.
  fs::path parent = fs::path(hostPath).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::is_directory(parent, ec)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Must follow the failed host call directly, since errno is overwritten by later calls; it is
// saved before MissingError touches the file system.
DWORD LastErrno(const std::string& hostPath) {
  int e = errno;
  if (e == ENOENT) return MissingError(hostPath);
  return ErrorFromErrno(e);
}

// Returns false so that a caller can set the error and leave in one statement; as a BOOL it
// becomes FALSE.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// ---------------------------------------------------------------------------------------------
// File objects

class FileObject;

// Open files by host identity, for the sharing rules.
struct OpenFiles {
  std::mutex lock;
  // One file can be open several times, hence the multimap. Weak pointers keep the list from
  // holding a file open after its handles are gone.
  std::multimap<std::pair<dev_t, ino_t>, std::weak_ptr<FileObject>> files;
};

OpenFiles& Opened() {
  static OpenFiles o;
  return o;
}

// One open of a host file with the access, sharing and flags it was opened with. The handle table
// and running calls share ownership, so a call can finish with the object after its handle is
// closed. The members that touch the position or close descriptors rely on `lock`.
class FileObject : public UserHandles::Object {
 public:
  FileObject(int fd, std::string hostPath, DWORD access, DWORD share, DWORD flags, bool direct)
      : fd_(fd), hostPath_(std::move(hostPath)), access_(access), share_(share), flags_(flags), direct_(direct) {
    struct stat st {};
    // The identity comes from the open descriptor and not from the name, so two paths to the same
    // file are held to the same sharing rules.
    if (fstat(fd_, &st) == 0) id_ = {st.st_dev, st.st_ino};
  }
  ~FileObject() override { CloseNow(); }

  void OnLastClose() override {
    // Waits for a transfer in progress, so its descriptor is not closed beneath it. The
    // destructor's later CloseNow finds nothing left to do.
    std::lock_guard<std::mutex> hold(lock);
    CloseNow();
  }

  std::mutex lock;
  // Kept here because pread and pwrite do not move the host descriptor's own offset.
  ULONGLONG position = 0;

  int Fd() const { return fd_; }
  const std::string& Path() const { return hostPath_; }
  DWORD Access() const { return access_; }
  DWORD Share() const { return share_; }
  bool Unbuffered() const { return (flags_ & FILE_FLAG_NO_BUFFERING) != 0; }
  bool WriteThrough() const { return (flags_ & FILE_FLAG_WRITE_THROUGH) != 0; }
  bool CanRead() const { return (access_ & (GENERIC_READ | GENERIC_ALL)) != 0; }
  bool CanWrite() const { return (access_ & (GENERIC_WRITE | GENERIC_ALL)) != 0; }
  bool IsOpen() const { return fd_ >= 0; }
  std::pair<dev_t, ino_t> Id() const { return id_; }

  // A buffered descriptor for transfers the host's direct I/O refuses (its block size may be
  // larger than the target's sector); the target's own rules were checked before.
  int BufferedFd() {
    // The second descriptor is opened when first needed and then kept until the file closes.
    if (!direct_) return fd_;
    if (buffered_ < 0) buffered_ = ::open(hostPath_.c_str(), CanWrite() ? O_RDWR : O_RDONLY);
    return buffered_;
  }
  bool Direct() const { return direct_; }

 private:
  void CloseNow() {
    if (fd_ >= 0) {
      // The host lets an open file lose its name, so unlinking before the close is allowed.
      if (flags_ & FILE_FLAG_DELETE_ON_CLOSE) ::unlink(hostPath_.c_str());
      ::close(fd_);
      // Marks the object closed: IsOpen turns false, SharingAllows drops its entry, and a second
      // CloseNow does nothing.
      fd_ = -1;
    }
    if (buffered_ >= 0) {
      ::close(buffered_);
      buffered_ = -1;
    }
  }

  int fd_;
  int buffered_ = -1;
  std::string hostPath_;
  DWORD access_;
  DWORD share_;
  DWORD flags_;
  bool direct_;
  std::pair<dev_t, ino_t> id_{};
};

bool Wants(DWORD access, DWORD genericBit) { return (access & (genericBit | GENERIC_ALL)) != 0; }

// True when an open with (access, share) may coexist with every open file of that identity.
bool SharingAllows(std::pair<dev_t, ino_t> id, DWORD access, DWORD share, bool deleting) {
  OpenFiles& o = Opened();
  std::lock_guard<std::mutex> hold(o.lock);
  auto range = o.files.equal_range(id);
  for (auto it = range.first; it != range.second;) {
    auto other = it->second.lock();
    // Entries of closed files are removed here, during the search, and not when the file closes.
    if (!other || !other->IsOpen()) {
      it = o.files.erase(it);
      continue;
    }
    ++it;
    // A delete depends only on whether the other opens permit it; their read and write access does
    // not matter.
    if (deleting) {
      if (!(other->Share() & FILE_SHARE_DELETE)) return false;
      continue;
    }
    if (Wants(access, GENERIC_READ) && !(other->Share() & FILE_SHARE_READ)) return false;
    if (Wants(access, GENERIC_WRITE) && !(other->Share() & FILE_SHARE_WRITE)) return false;
    // Sharing is checked both ways. A new reader that shares nothing is refused while another
    // reader is open, even if that reader shares reading.
    if (other->CanRead() && !(share & FILE_SHARE_READ)) return false;
    if (other->CanWrite() && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

// Must come after SharingAllows, or the new open could be found in conflict with itself.
void Register(const std::shared_ptr<FileObject>& file) {
  OpenFiles& o = Opened();
  std::lock_guard<std::mutex> hold(o.lock);
  o.files.emplace(file->Id(), file);
}

bool IdOf(const std::string& hostPath, std::pair<dev_t, ino_t>* id) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// The shared pointer keeps the file object alive for the whole call, even if another thread closes
// the handle meanwhile.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto file = UserHandles::LookupAs<FileObject>(h);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

bool SectorMultiple(ULONGLONG v) { return v % UserFiles::kSectorSize == 0; }

// The target's rule for unbuffered transfers.
bool UnbufferedTransferOk(ULONGLONG offset, DWORD length, const void* buffer) {
  // Offset, length and buffer address must all be multiples of the sector size. A length of zero
  // passes that part.
  return SectorMultiple(offset) && SectorMultiple(length) &&
         SectorMultiple(reinterpret_cast<uintptr_t>(buffer));
}

ssize_t HostTransfer(FileObject& f, bool write, void* buffer, size_t length, ULONGLONG offset) {
  int fd = f.Fd();
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = write ? ::pwrite(fd, buffer, length, static_cast<off_t>(offset))
                      : ::pread(fd, buffer, length, static_cast<off_t>(offset));
    // Only EINVAL on a direct descriptor earns a second try, this time through the buffered
    // descriptor. Any other result, errors included, goes straight back with errno intact.
    if (n >= 0 || errno != EINVAL || !f.Direct() || attempt == 1) return n;
    fd = f.BufferedFd();
    if (fd < 0) return -1;
  }
  return -1;
}

// Full transfer with retries on EINTR and partial host transfers; returns bytes done or -1.
ssize_t TransferAll(FileObject& f, bool write, void* buffer, size_t length, ULONGLONG offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = HostTransfer(f, write, static_cast<BYTE*>(buffer) + done, length - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already moved count as a short success, so the caller can advance by the right
      // amount; -1 means that nothing was transferred.
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (n == 0) break;  // end of file on a read
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Asks the host on each call, so growth through another handle is seen. A failed query reads as
// size 0.
ULONGLONG HostSize(const FileObject& f) {
  struct stat st {};
  if (fstat(f.Fd(), &st) != 0) return 0;
  return static_cast<ULONGLONG>(st.st_size);
}

std::string Utf8(LPCWSTR w) {
  std::string out;
  for (; w && *w; ++w) {
    char32_t c = *w;
    // Reading w[1] stays in bounds because the current character is not the terminator. A
    // surrogate without its partner falls through and is encoded alone in three bytes.
    if (c >= 0xD800 && c <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written below
      // as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[1] - 0xDC00);
      ++w;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The host path of a machine path, with ERROR_PATH_NOT_FOUND for an unmapped drive.
bool HostOf(LPCSTR name, std::string* host) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  *host = Resolve(name);
  if (host->empty()) return Fail(ERROR_PATH_NOT_FOUND);
  return true;
}

// Other bits in the caller's argument, such as file attributes, are masked off before the file
// object stores its flags.
constexpr DWORD kKnownFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING |
                              FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE;

// Tells through `direct` whether direct I/O was really obtained, since HostTransfer may fall back
// only in that case. The mode 0644 matters only when the open creates the file.
int OpenHost(const std::string& host, int oflags, bool wantDirect, bool* direct) {
  *direct = false;
  if (wantDirect) {
    int fd = ::open(host.c_str(), oflags | O_DIRECT, 0644);
    if (fd >= 0) {
      *direct = true;
      return fd;
    }
    if (errno != EINVAL) return -1;  // the file system cannot do direct I/O: open it plainly
  }
  return ::open(host.c_str(), oflags, 0644);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Files

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  // Device names are split off first, because Resolve would turn their backslashes and treat them
  // as host paths.
  if (fileName && UserDevices::IsDeviceName(fileName))
    return UserDevices::OpenDevice(fileName, desiredAccess, shareMode, flagsAndAttributes);
  std::string host;
  if (!HostOf(fileName, &host)) return INVALID_HANDLE_VALUE;
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    // Only synchronous file handles exist here.
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  bool wantWrite = Wants(desiredAccess, GENERIC_WRITE);
  bool wantRead = Wants(desiredAccess, GENERIC_READ);
  if (creationDisposition == TRUNCATE_EXISTING && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD fault = 0;
  // Taken after the argument checks, so a call that is invalid anyway does not use up an injected
  // failure.
  if (TakeCreateFault(&fault)) {
    SetLastError(fault);
    return INVALID_HANDLE_VALUE;
  }
  std::error_code ec;
  if (fs::is_directory(host, ec)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Has to be asked before the open, because O_CREAT would make the file exist.
  bool existed = fs::exists(host, ec);
  int oflags = (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY) | O_CLOEXEC;
  switch (creationDisposition) {
    // With O_EXCL the host itself refuses an existing file, which comes back as ERROR_FILE_EXISTS.
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    // CREATE_ALWAYS does not pass O_TRUNC: the file is emptied further down, once sharing has been
    // checked, so a refused open leaves the contents alone.
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    default: break;
  }
  // A file created here by a read-only open still needs write access to be truncated later.
  if ((creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) && !wantWrite)
    oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  bool direct = false;
  int fd = OpenHost(host, oflags, (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0, &direct);
  if (fd < 0) {
    SetLastError(LastErrno(host));
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto file = std::make_shared<FileObject>(fd, host, desiredAccess, shareMode & 7u,
                                           flagsAndAttributes & kKnownFlags, direct);
  // The host has no such sharing rules, so they are applied here on the identity of the file just
  // opened.
  if (!SharingAllows(file->Id(), desiredAccess, shareMode, false)) {
    file.reset();
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if ((creationDisposition == CREATE_ALWAYS && existed) || creationDisposition == TRUNCATE_EXISTING) {
    if (::ftruncate(fd, 0) != 0) {
      // The error is read before the reset, because closing the descriptor may change errno.
      DWORD e = LastErrno(host);
      file.reset();
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  Register(file);
  HANDLE h = UserHandles::Insert(file);
  // The call succeeds and still sets ERROR_ALREADY_EXISTS, which is how a caller learns that the
  // file was there before.
  bool reportExisting = existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return h;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Converted to UTF-8, so both versions of the call share one path through CreateFileA.
  std::string name = Utf8(fileName);
  return CreateFileA(name.c_str(), desiredAccess, shareMode, sa, creationDisposition, flagsAndAttributes,
                     templateFile);
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  // Zeroed before any check, so every failure reports zero bytes.
  if (bytesRead) *bytesRead = 0;
  auto file = FileOf(h);
  if (!file) return FALSE;
  if (!bytesRead && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  if (bytesToRead > 0 && !buffer) return Fail(ERROR_NOACCESS);
  // Held from reading the position to moving it, so two threads on one handle read consecutive
  // parts and not the same one.
  std::lock_guard<std::mutex> hold(file->lock);
  // The two halves form a 64-bit offset: OffsetHigh 1 with Offset 0x10 means 0x100000010.
  ULONGLONG offset = overlapped ? (static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset
                                : file->position;
  if (file->Unbuffered() && !UnbufferedTransferOk(offset, bytesToRead, buffer))
    return Fail(ERROR_INVALID_PARAMETER);
  DWORD fault = 0;
  // An injected failure leaves the position where it was, and the spy still sees the attempt, with
  // zero bytes done.
  if (TakeReadFault(&fault)) {
    Spy([&] {
      return UserFiles::IoRecord{UserFiles::IoRecord::Read, file->Path(), offset, bytesToRead, 0, file->Unbuffered()};
    });
    return Fail(fault);
  }
  ssize_t n = bytesToRead ? TransferAll(*file, false, buffer, bytesToRead, offset) : 0;
  if (n < 0) return Fail(ErrorFromErrno(errno));
  DWORD got = static_cast<DWORD>(n);
  // An offset given in the overlapped structure moves the position too: 100 bytes read at 400
  // leave it at 500.
  file->position = offset + got;
  if (bytesRead) *bytesRead = got;
  if (overlapped) overlapped->InternalHigh = got;
  Spy([&] {
    return UserFiles::IoRecord{UserFiles::IoRecord::Read, file->Path(), offset, bytesToRead, got, file->Unbuffered()};
  });
  SetLastError(NO_ERROR);
  // A synchronous read at or past the end succeeds with a short count, as on the target.
  return TRUE;
}

// Follows ReadFile's order of checks and locking, then limits the length by the fault switches
// before anything reaches the host.
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto file = FileOf(h);
  if (!file) return FALSE;
  if (!bytesWritten && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (bytesToWrite > 0 && !buffer) return Fail(ERROR_NOACCESS);
  std::lock_guard<std::mutex> hold(file->lock);
  ULONGLONG offset = overlapped ? (static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset
                                : file->position;
  if (file->Unbuffered() && !UnbufferedTransferOk(offset, bytesToWrite, buffer))
    return Fail(ERROR_INVALID_PARAMETER);
  bool full = false;
  // Only a full disk needs the file's size (growth is what costs space): no host query per write.
  bool counted = DiskFullArmed();
  ULONGLONG sizeBefore = counted ? HostSize(*file) : 0;
  DWORD allowed = AllowedWrite(bytesToWrite, offset, sizeBefore, file->Unbuffered(), &full);
  // The cast only fits the buffer parameter that reads and writes share; a write does not change
  // the caller's data.
  ssize_t n = allowed ? TransferAll(*file, true, const_cast<LPVOID>(buffer), allowed, offset) : 0;
  if (n < 0) return Fail(ErrorFromErrno(errno));
  DWORD put = static_cast<DWORD>(n);
  ULONGLONG end = offset + put;
  // Overwriting costs nothing: 300 bytes written at 900 on a 1000-byte file end at 1200 and charge
  // 200.
  if (counted && end > sizeBefore) ChargeDisk(end - sizeBefore);
  // Write-through data has to reach the device before the call answers; the result of the sync is
  // not reported.
  if (put > 0 && file->WriteThrough()) ::fdatasync(file->Fd());
  // Moves by what was written even when the call fails below, so the position agrees with the
  // count reported.
  file->position = end;
  if (bytesWritten) *bytesWritten = put;
  if (overlapped) overlapped->InternalHigh = put;
  Spy([&] {
    return UserFiles::IoRecord{UserFiles::IoRecord::Write, file->Path(), offset, bytesToWrite, put, file->Unbuffered()};
  });
  // Part of the data may have been written by now; bytesWritten tells how much.
  if (full) return Fail(ERROR_DISK_FULL);
  // Compared with `allowed` and not with the length asked for, so a write cut down by ShortWrites
  // alone succeeds with the smaller count.
  if (put < allowed) return Fail(ERROR_DISK_FULL);
  SetLastError(NO_ERROR);
  return TRUE;
}

namespace {

// The caller holds the file's lock. A position past the end is accepted and does not change the
// file's size; a refused move leaves the old position.
bool MoveFilePointer(FileObject& f, LONGLONG distance, DWORD method, ULONGLONG* newPosition) {
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<LONGLONG>(f.position); break;
    case FILE_END: base = static_cast<LONGLONG>(HostSize(f)); break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  LONGLONG target = base + distance;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  f.position = static_cast<ULONGLONG>(target);
  *newPosition = f.position;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE h, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  auto file = FileOf(h);
  if (!file) return INVALID_SET_FILE_POINTER;
  std::lock_guard<std::mutex> hold(file->lock);
  // With a high word the two halves make one signed value: high -1 and low -16 give -16. Without
  // it the low word alone is signed, so it can move backwards as well.
  LONGLONG distance = distanceToMoveHigh
                          ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
                                                  static_cast<DWORD>(distanceToMove))
                          : static_cast<LONGLONG>(distanceToMove);
  if (!distanceToMoveHigh) {
    // Without the high word the new position must fit in 32 bits; the pointer stays put if not.
    LONGLONG base = moveMethod == FILE_CURRENT ? static_cast<LONGLONG>(file->position)
                    : moveMethod == FILE_END   ? static_cast<LONGLONG>(HostSize(*file))
                                               : 0;
    // The limit stops one short of 0xFFFFFFFF, which is the failure answer
    // INVALID_SET_FILE_POINTER. An unknown method skips this test and is refused by
    // MoveFilePointer.
    if (moveMethod <= FILE_END && base + distance > 0xFFFFFFFELL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  }
  ULONGLONG pos = 0;
  if (!MoveFilePointer(*file, distance, moveMethod, &pos)) return INVALID_SET_FILE_POINTER;
  // Written only after success, so a failed call leaves the caller's high word as it was.
  if (distanceToMoveHigh) *distanceToMoveHigh = static_cast<LONG>(pos >> 32);
  // A low word of all ones is a valid answer; callers tell it from a failure by this.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(pos);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  auto file = FileOf(h);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> hold(file->lock);
  ULONGLONG pos = 0;
  if (!MoveFilePointer(*file, distanceToMove.QuadPart, moveMethod, &pos)) return FALSE;
  if (newFilePointer) newFilePointer->QuadPart = static_cast<LONGLONG>(pos);
  SetLastError(NO_ERROR);
  return TRUE;
}

// Makes the file end at the current position, whether that grows or shrinks it.
BOOL SetEndOfFile(HANDLE h) {
  auto file = FileOf(h);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> hold(file->lock);
  ULONGLONG size = HostSize(*file);
  // The target allocates the clusters of an extension at once, so a full disk refuses it.
  if (file->position > size && !DiskTakes(file->position - size)) return Fail(ERROR_DISK_FULL);
  // An extension reserves real blocks, as the target's does, so later writes land in place.
  bool extended = false;
  if (file->position > size) {
    // Reserves only the added range, from the old end to the position. The call returns its error
    // code directly and does not set errno.
    int rc = ::posix_fallocate(file->Fd(), static_cast<off_t>(size), static_cast<off_t>(file->position - size));
    if (rc == ENOSPC) return Fail(ERROR_DISK_FULL);
    // After any error other than a full disk, ftruncate below sets the length without reserving
    // blocks. Shrinking takes that path too.
    extended = rc == 0;
  }
  if (!extended && ::ftruncate(file->Fd(), static_cast<off_t>(file->position)) != 0) return Fail(ErrorFromErrno(errno));
  SetLastError(NO_ERROR);
  return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD fileSizeHigh) {
  auto file = FileOf(h);
  if (!file) return INVALID_FILE_SIZE;
  ULONGLONG size = HostSize(*file);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low word of 0xFFFFFFFF can be part of a real size and equals INVALID_FILE_SIZE, so the
  // cleared error tells success apart. A 5 GB file (0x140000000) gives high 1 and low 0x40000000.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER fileSize) {
  auto file = FileOf(h);
  if (!file) return FALSE;
  if (!fileSize) return Fail(ERROR_INVALID_PARAMETER);
  fileSize->QuadPart = static_cast<LONGLONG>(HostSize(*file));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto file = FileOf(h);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->Fd()) != 0) return Fail(ErrorFromErrno(errno));
  return TRUE;
}

// -------------------------------------------------------------------------------------------------
// Names

BOOL DeleteFileA(LPCSTR fileName) {
  std::string host;
  if (!HostOf(fileName, &host)) return FALSE;
  std::error_code ec;
  if (fs::is_directory(host, ec)) return Fail(ERROR_ACCESS_DENIED);
  std::pair<dev_t, ino_t> id{};
  if (!IdOf(host, &id)) return Fail(MissingError(host));
  // With `deleting` set, the access and share arguments are ignored, so zeros will do.
  if (!SharingAllows(id, 0, 0, true)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(host.c_str()) != 0) return Fail(LastErrno(host));
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  std::string host;
  if (!HostOf(fileName, &host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(LastErrno(host));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only reflects the owner's write bit on the host, whoever runs the program.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  std::string from, to;
  if (!HostOf(existingFileName, &from) || !HostOf(newFileName, &to)) return FALSE;
  std::error_code ec;
  // A source that exists but is not a regular file, such as a directory, is denied; otherwise the
  // error tells a missing file from a missing path.
  if (!fs::is_regular_file(from, ec)) return Fail(fs::exists(from, ec) ? ERROR_ACCESS_DENIED : MissingError(from));
  if (fs::exists(to, ec)) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (fs::is_directory(to, ec)) return Fail(ERROR_ACCESS_DENIED);
  }
  // The whole source size is charged before the copy, even when an existing file is to be
  // overwritten.
  if (!DiskTakes(fs::file_size(from, ec))) return Fail(ERROR_DISK_FULL);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(ErrorFromErrno(ec.value()));
  return TRUE;
}

BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) {
  std::string from, to;
  if (!HostOf(existingFileName, &from) || !HostOf(newFileName, &to)) return FALSE;
  std::error_code ec;
  if (!fs::exists(from, ec)) return Fail(MissingError(from));
  // Needed because the host's rename would silently replace an existing file.
  if (fs::exists(to, ec)) return Fail(ERROR_ALREADY_EXISTS);
  fs::rename(from, to, ec);
  if (ec) return Fail(ErrorFromErrno(ec.value()));
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!HostOf(pathName, &host)) return FALSE;
  if (::mkdir(host.c_str(), 0755) != 0) {
    // These two differ from the general mapping: an existing name is ERROR_ALREADY_EXISTS here,
    // and a missing parent is a missing path.
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return Fail(ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
  std::string host;
  if (!HostOf(pathName, &host)) return FALSE;
  // The host removes only empty directories; one with entries comes back as ERROR_DIR_NOT_EMPTY.
  if (::rmdir(host.c_str()) != 0) {
    if (errno == ENOENT) return Fail(MissingError(host));
    return Fail(ErrorFromErrno(errno));
  }
  return TRUE;
}

// -------------------------------------------------------------------------------------------------
// Disk space

namespace {

// The host directory a root path names ("C:\", "C:", "\\dir\\" or NULL for the current drive).
bool VolumeOf(LPCSTR root, struct statvfs* vfs) {
  std::string host;
  if (!root) {
    if (!HostOf("C:\\", &host)) return false;
  } else if (!HostOf(root, &host)) {
    return false;
  }
  // The host is asked about the resolved path itself, so it must exist.
  if (::statvfs(host.c_str(), vfs) != 0) return Fail(LastErrno(host));
  return true;
}

}  // namespace

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
  struct statvfs vfs {};
  if (!VolumeOf(rootPathName, &vfs)) return FALSE;
  // Clusters of 8 sectors of 512 bytes; counts are capped at 32 bits as the old call is.
  constexpr ULONGLONG kCluster = 8 * UserFiles::kSectorSize;
  ULONGLONG total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
  // Uses the blocks open to unprivileged users, which can be fewer than all the free ones.
  ULONGLONG free = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  ULONGLONG left = 0;
  if (DiskBudget(&left)) free = std::min(free, left);
  // Rounds down, so with clusters of 4096 bytes a space of 10000 bytes counts as 2. Larger counts
  // stop at 0xFFFFFFFF instead of wrapping.
  auto clusters = [](ULONGLONG bytes) { return static_cast<DWORD>(std::min<ULONGLONG>(bytes / kCluster, 0xFFFFFFFFull)); };
  if (sectorsPerCluster) *sectorsPerCluster = 8;
  if (bytesPerSector) *bytesPerSector = UserFiles::kSectorSize;
  if (numberOfFreeClusters) *numberOfFreeClusters = clusters(free);
  if (totalNumberOfClusters) *totalNumberOfClusters = clusters(total);
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  struct statvfs vfs {};
  if (!VolumeOf(directoryName, &vfs)) return FALSE;
  ULONGLONG total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
  ULONGLONG avail = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  // Counts all free blocks, including those the host reserves, so it can exceed what the caller
  // may use. An armed disk budget caps both figures.
  ULONGLONG free = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
  ULONGLONG left = 0;
  if (DiskBudget(&left)) {
    avail = std::min(avail, left);
    free = std::min(free, left);
  }
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = avail;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = total;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  const char kTemp[] = "C:\\Temp\\";
  std::string host = Resolve(kTemp);
  if (host.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::error_code ec;
  // Makes the directory so that a caller can create files in it at once; a failure here is not
  // reported.
  fs::create_directories(host, ec);
  // The path has 8 characters. A buffer of 8 gets the answer 9 and stays untouched, while a buffer
  // of 9 gets the path and the answer 8.
  DWORD length = sizeof kTemp - 1;
  // Too small a buffer answers the size needed, terminator included, and writes nothing.
  if (!buffer || bufferLength <= length) return length + 1;
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return length;
}

// -------------------------------------------------------------------------------------------------
// Test controls

namespace UserFiles {

// An empty directory unmaps the letter. Files already open keep their descriptors and are not
// affected.
void MapDrive(char letter, const std::string& hostDirectory) {
  DriveTable& t = Drives();
  std::lock_guard<std::mutex> hold(t.lock);
  // The default has to be set up first; otherwise the next Resolve would do it and overwrite a
  // mapping of C: made here.
  EnsureDefaultDrive(t);
  char d = UpperDrive(letter);
  if (hostDirectory.empty()) {
    t.drives.erase(d);
  } else {
    std::string dir = hostDirectory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    t.drives[d] = dir;
  }
}

// Drops every mapping and puts C: back on its temporary directory, whose files are not cleared.
void ResetDriveMappings() {
  DriveTable& t = Drives();
  std::lock_guard<std::mutex> hold(t.lock);
  t.drives.clear();
  t.defaultMapped = false;
  EnsureDefaultDrive(t);
}

std::string HostPath(LPCSTR machinePath) { return Resolve(machinePath); }

void SetIoSpy(IoSpy spy) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.spy = std::move(spy);
}

void FailCreates(int count, DWORD error) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.failCreates = count;
  f.createError = error;
}

// A limit of 0 makes the affected writes succeed with nothing written.
void ShortWrites(int count, DWORD limit) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.shortWrites = count;
  f.shortLimit = limit;
}

// Starts a fresh budget in place of any earlier one; it stays in force until ResetFaults.
void DiskFullAfter(ULONGLONG bytes) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.diskFull = true;
  f.diskBudget = bytes;
}

void FailReads(int count, DWORD error) {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.failReads = count;
  f.readError = error;
}

// Turns each switch off and drops the spy. The stored errors and the write limit may stay, since
// they have no effect while their counts are zero. Drive mappings are not touched.
void ResetFaults() {
  FaultState& f = Faults();
  std::lock_guard<std::mutex> hold(f.lock);
  f.failCreates = 0;
  f.shortWrites = 0;
  f.diskFull = false;
  f.diskBudget = 0;
  f.failReads = 0;
  f.spy = nullptr;
}

}  // namespace UserFiles
