#include "CachedFile.h"

#include <algorithm>
#include <cstring>

#include "RegEntry.h"

namespace {

DWORD ReadCacheSetting(LPCSTR valueName, DWORD fallback) {
  CRegEntry entry(CCF_REGKEY, FALSE, valueName, REG_DWORD);
  DWORD value = 0;
  if (!RegRead(entry.m_hRoot, entry.m_pszSubKey, entry.m_pszValueName, &value, entry.m_dwType, nullptr))
    return fallback;
  return value;
}

bool IsPowerOfTwo(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// -------------------------------------------------------------------------------------------------
// Path splitter and free space

CSplitPath::CSplitPath(LPCSTR path) : m_szDrive{}, m_szDir{}, m_hResult(0) {
  if (!path || !*path) {
    m_hResult = CCF_S_NOCACHE;
    return;
  }
  LPCSTR rest = path;
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
    m_szDrive[0] = path[0];
    m_szDrive[1] = ':';
    rest = path + 2;
  }
  LPCSTR lastSep = nullptr;
  for (LPCSTR p = rest; *p; ++p)
    if (IsSeparator(*p)) lastSep = p;
  if (!lastSep) return;
  size_t n = std::min<size_t>(static_cast<size_t>(lastSep - rest + 1), sizeof m_szDir - 1);
  std::memcpy(m_szDir, rest, n);
  m_szDir[n] = '\0';
}

LONG GetDiskFreeSpace64(LPCSTR rootPath, ULONGLONG* availableToCaller, ULONGLONG* totalBytes, ULONGLONG* freeBytes) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  BOOL haveVersion = GetVersionExA(&version);
  bool isNt = haveVersion && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  // The 9x systems gained the extended query with OSR2 (build numbers above 1000).
  bool has9xExtended = haveVersion && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
                       LOWORD(version.dwBuildNumber) > 1000;
  if (isNt || has9xExtended) {
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(rootPath, &avail, &total, &free)) return CCF_E_FILE;
    if (availableToCaller) *availableToCaller = avail.QuadPart;
    if (totalBytes) *totalBytes = total.QuadPart;
    if (freeBytes) *freeBytes = free.QuadPart;
    return 0;
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
    return CCF_E_FILE;
  ULONGLONG cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
  ULONGLONG free = freeClusters * cluster;
  if (availableToCaller) *availableToCaller = free;
  if (totalBytes) *totalBytes = totalClusters * cluster;
  if (freeBytes) *freeBytes = free;
  return 0;
}

// -------------------------------------------------------------------------------------------------
// Cached file

CCachedFile::CCachedFile()
    : m_hFile(nullptr),
      m_pCache(nullptr),
      m_dwWritePacket(kCcfDefaultPacket),
      m_dwCacheSize(kCcfDefaultCacheSize),
      m_llPosition(0),
      m_llLogicalSize(0),
      m_llWindowStart(0),
      m_llWindowEnd(0),
      m_llDirtyStart(0),
      m_dwDirtyLength(0),
      m_dwAlignment(kCcfDefaultAlignment),
      m_bWriteFailed(FALSE),
      m_llDiskEnd(0),
      m_llCloseReserve(0) {}

CCachedFile::~CCachedFile() {
  Close();
  FreeCache();
}

BOOL CCachedFile::IsOpen() const { return m_hFile != nullptr && m_hFile != INVALID_HANDLE_VALUE; }

BOOL CCachedFile::Open(LPCSTR path, CCF_OPEN_FLAGS flags) {
  if (flags & CCF_EXISTS) {
    if (IsOpen()) return 1;
    return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  }
  Close();
  if (flags & CCF_DELETE) return path && DeleteFileA(path);
  return OpenFile(path, flags);
}

BOOL CCachedFile::OpenFile(LPCSTR path, CCF_OPEN_FLAGS flags) {
  bool cached = (flags & CCF_CACHED) != 0;
  if (cached && m_dwCacheSize != 0) {
    m_dwCacheSize = static_cast<DWORD>(AlignUp(std::max(m_dwCacheSize, kCcfMinCacheSize)));
    // Unbuffered I/O cannot take the byte stream without its sector cache.
    if (!AllocCache()) return 0;
    DWORD packet = std::max(ReadCacheSetting(CCF_REGVALUE_PACKETSIZE, kCcfDefaultPacket),
                            kCcfPacketSectors * m_dwAlignment);
    m_dwWritePacket = static_cast<DWORD>(AlignUp(packet));
  }
  m_llPosition = 0;
  m_llLogicalSize = 0;
  ResetWindow();
  m_bWriteFailed = FALSE;
  m_llCloseReserve = 0;

  DWORD accessBits = flags & CCF_ACCESS_MASK;
  bool writable = accessBits == 1 || accessBits == 2;
  DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  DWORD share;
  switch (flags & CCF_SHARE_MASK) {
    case CCF_SHARE_NONE: share = 0; break;
    case CCF_SHARE_READ: share = FILE_SHARE_READ; break;
    case CCF_SHARE_WRITE: share = FILE_SHARE_WRITE; break;
    default: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  DWORD disposition = (flags & CCF_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
  DWORD fileFlags = FILE_FLAG_RANDOM_ACCESS | (m_pCache ? FILE_FLAG_NO_BUFFERING : 0);
  HANDLE h = path ? CreateFileA(path, access, share, nullptr, disposition, fileFlags, nullptr) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    FreeCache();
    return 0;
  }
  m_hFile = h;
  PlatformSeek(0);

  // The logical size is what the file held before any preallocation: close cuts the file back
  // to what was written, not to the space reserved for it.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(m_hFile, &size)) m_llLogicalSize = size.QuadPart;
  m_llDiskEnd = m_llLogicalSize;
  if (writable && m_pCache) Preallocate(path);
  return 1;
}

void CCachedFile::Preallocate(LPCSTR path) {
  DWORD megabytes = ReadCacheSetting(CCF_REGVALUE_CAPTUREFILE, 0);
  if (megabytes == 0) return;
  CSplitPath split(path);
  CHAR root[4] = {};
  if (split.m_szDrive[0]) {
    root[0] = split.m_szDrive[0];
    root[1] = ':';
    root[2] = '\\';
  }
  ULONGLONG freeBytes = 0;
  if (GetDiskFreeSpace64(root[0] ? root : nullptr, nullptr, nullptr, &freeBytes) != 0) freeBytes = 0;
  LONGLONG wanted = static_cast<LONGLONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(megabytes) * 0x100000u, freeBytes));
  // Preallocation reserves room; it never cuts an existing file shorter.
  if (wanted <= m_llLogicalSize) return;
  ExtendTo(wanted);
  PlatformSeek(0);
}

BOOL CCachedFile::AllocCache() {
  if (m_pCache) return TRUE;
  // Page-aligned memory, zero-filled: every sector of the cache is a legal unbuffered buffer.
  m_pCache = static_cast<BYTE*>(VirtualAlloc(nullptr, m_dwCacheSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  return m_pCache != nullptr;
}

void CCachedFile::FreeCache() {
  if (m_pCache) VirtualFree(m_pCache, 0, MEM_RELEASE);
  m_pCache = nullptr;
}

void CCachedFile::ResetWindow() {
  m_llWindowStart = 0;
  m_llWindowEnd = 0;
  m_llDirtyStart = 0;
  m_dwDirtyLength = 0;
}

BOOL CCachedFile::Close() {
  if (!IsOpen()) return 1;
  LONGLONG end = m_llLogicalSize;
  if (m_pCache) end = AlignUp(end);
  // The size stays for the next Open; only the memory goes.
  BOOL ok = Flush(0) != CCF_E_WRITE;
  FreeCache();
  if (!PlatformSeek(end) || !SetEndOfFile(m_hFile)) ok = 0;
  if (!CloseHandle(m_hFile)) return 0;
  m_hFile = nullptr;
  ResetWindow();
  return ok;
}

void CCachedFile::DropTail(LONGLONG position) {
  if (!IsOpen() || position < 0 || position >= m_llLogicalSize) return;
  m_llLogicalSize = position;
  m_llPosition = position;
  if (!m_pCache) {
    PlatformSeek(position);
    return;
  }
  if (m_dwDirtyLength > 0 && m_llDirtyStart + m_dwDirtyLength > position)
    m_dwDirtyLength = m_llDirtyStart < position ? static_cast<DWORD>(position - m_llDirtyStart) : 0;
  if (position <= m_llWindowStart) {
    ResetWindow();
    return;
  }
  m_llWindowEnd = std::min(m_llWindowEnd, position);
}

BOOL CCachedFile::ExtendTo(LONGLONG end) {
  if (!PlatformSeek(end) || !SetEndOfFile(m_hFile)) return FALSE;
  m_llDiskEnd = end;
  return TRUE;
}

BOOL CCachedFile::ReserveTo(LONGLONG end) {
  LONGLONG needed = AlignUp(end) + AlignUp(m_llCloseReserve);
  if (needed <= m_llDiskEnd) return TRUE;
  // A step ahead when the disk has it, else only what this write needs.
  return ExtendTo(std::max(needed, m_llDiskEnd + kCcfReserveStep)) || ExtendTo(needed);
}

BOOL CCachedFile::PlatformSeek(LONGLONG position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  return SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN);
}

LONGLONG CCachedFile::Seek(LONGLONG offset, int origin) {
  if (!IsOpen()) return -1;
  LONGLONG base = origin == 1 ? m_llPosition : origin == 2 ? m_llLogicalSize : 0;
  if (m_pCache) {
    m_llPosition = std::max<LONGLONG>(0, base + offset);
  } else {
    LARGE_INTEGER to{}, now{};
    to.QuadPart = offset;
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    if (origin == 2) {
      // The logical end, which may lie past what the platform holds after a seek beyond it.
      to.QuadPart = base + offset;
      method = FILE_BEGIN;
    }
    if (!SetFilePointerEx(m_hFile, to, &now, method)) return m_llPosition;
    m_llPosition = now.QuadPart;
  }
  m_llLogicalSize = std::max(m_llLogicalSize, m_llPosition);
  return m_llPosition;
}

// -------------------------------------------------------------------------------------------------
// Writing

DWORD CCachedFile::WriteAligned(const BYTE* data, LONGLONG at, DWORD count) {
  DWORD done = 0;
  int retries = 0;
  while (done < count && PlatformSeek(at + done)) {
    DWORD written = 0;
    BOOL ok = WriteFile(m_hFile, data + done, count - done, &written, nullptr);
    m_llDiskEnd = std::max(m_llDiskEnd, at + done + written);
    if (ok && written == count - done) return count;
    m_bWriteFailed = TRUE;
    // Unbuffered transfers go on from a sector boundary: the cut sector is written again.
    DWORD kept = static_cast<DWORD>(AlignDown(written));
    done += kept;
    if (kept == 0 && ++retries > kCcfWriteRetries) break;
  }
  return done;
}

DWORD CCachedFile::Write(const void* data, DWORD count) {
  if (!IsOpen() || (count > 0 && !data)) return 0;
  if (!m_pCache) {
    DWORD written = 0;
    if (!WriteFile(m_hFile, data, count, &written, nullptr) || written < count) m_bWriteFailed = TRUE;
    m_llPosition += written;
    m_llLogicalSize = std::max(m_llLogicalSize, m_llPosition);
    return written;
  }
  if (count == 0) return 0;
  // Whole or nothing when the disk is full: bytes taken into the cache must find room later.
  // Rewrites inside the file need no new room.
  if (m_llPosition + count > m_llLogicalSize && !ReserveTo(m_llPosition + count)) return 0;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  DWORD done = 0;
  DWORD aligned = count - count % m_dwAlignment;
  bool addressAligned = reinterpret_cast<uintptr_t>(bytes) % m_dwAlignment == 0;
  if (aligned > m_dwAlignment && aligned > kCcfDirectMinimum && addressAligned && m_llPosition % m_dwAlignment == 0) {
    done = WriteDirect(bytes, aligned);
    if (done < aligned) return done;
  }
  if (done < count) done += WriteCached(bytes + done, count - done);
  // A packet that will not leave now stays dirty and goes with a later flush.
  Flush(m_dwWritePacket);
  return done;
}

DWORD CCachedFile::WriteDirect(const BYTE* data, DWORD count) {
  // Older dirty bytes must reach the disk first, or the run would stand behind a hole.
  if (Flush(0) == CCF_E_WRITE) return 0;
  DWORD written = WriteAligned(data, m_llPosition, count);
  // The window may hold older bytes of the range just written; it is clean, so drop it.
  LONGLONG end = m_llPosition + written;
  if (m_llWindowStart < end && m_llPosition < m_llWindowEnd) ResetWindow();
  m_llPosition = end;
  m_llLogicalSize = std::max(m_llLogicalSize, m_llPosition);
  return written;
}

DWORD CCachedFile::WriteCached(const BYTE* data, DWORD count) {
  DWORD done = 0;
  while (done < count) {
    DWORD remaining = count - done;
    // Appending fills the window to its end first: its dirty bytes then leave as whole packets
    // and the next window starts empty, with nothing to move down or read in.
    bool append = m_llPosition == m_llWindowEnd && m_llPosition >= m_llLogicalSize &&
                  m_llPosition >= m_llWindowStart && m_llPosition < m_llWindowStart + m_dwCacheSize;
    if (!append && (m_llPosition < m_llWindowStart || m_llPosition + remaining > m_llWindowEnd) &&
        !FillCache(remaining))
      return done;
    LONGLONG room = m_llWindowStart + m_dwCacheSize - m_llPosition;
    DWORD copy = static_cast<DWORD>(std::min<LONGLONG>(remaining, room));
    LONGLONG dirtyEnd = m_llDirtyStart + m_dwDirtyLength;
    if (m_dwDirtyLength > 0 && (m_llPosition > dirtyEnd || m_llPosition + copy < m_llDirtyStart) &&
        Flush(0) == CCF_E_WRITE)
      return done;
    BYTE* at = m_pCache + (m_llPosition - m_llWindowStart);
    // A gap between the valid end and the new bytes reads as zeros, never as older cache contents.
    if (m_llPosition > m_llWindowEnd) std::memset(m_pCache + (m_llWindowEnd - m_llWindowStart), 0, m_llPosition - m_llWindowEnd);
    std::memcpy(at, data + done, copy);
    LONGLONG newEnd = m_llPosition + copy;
    if (m_dwDirtyLength == 0) {
      m_llDirtyStart = m_llPosition;
      m_dwDirtyLength = copy;
    } else {
      LONGLONG start = std::min(m_llDirtyStart, m_llPosition);
      LONGLONG end = std::max(m_llDirtyStart + m_dwDirtyLength, newEnd);
      m_llDirtyStart = start;
      m_dwDirtyLength = static_cast<DWORD>(end - start);
    }
    m_llWindowEnd = std::max(m_llWindowEnd, newEnd);
    m_llPosition = newEnd;
    m_llLogicalSize = std::max(m_llLogicalSize, m_llPosition);
    done += copy;
  }
  return done;
}

LONG CCachedFile::Flush(DWORD threshold) {
  if (!m_pCache) return CCF_S_NOCACHE;
  if (m_dwDirtyLength <= threshold) return CCF_S_NOTHINGTOFLUSH;
  LONGLONG start = AlignDown(m_llDirtyStart);
  LONGLONG end = AlignUp(m_llDirtyStart + m_dwDirtyLength);
  DWORD length = static_cast<DWORD>(end - start);
  while (length > threshold) {
    DWORD piece = std::min(m_dwWritePacket, length);
    // Whole sectors leave the cache: what lies past the valid end goes out as zeros.
    if (start + piece > m_llWindowEnd)
      std::memset(m_pCache + (m_llWindowEnd - m_llWindowStart), 0, static_cast<size_t>(start + piece - m_llWindowEnd));
    DWORD written = WriteAligned(m_pCache + (start - m_llWindowStart), start, piece);
    start += written;
    length -= written;
    // What did not leave stays dirty, for a later flush to try again.
    if (written < piece) {
      m_llDirtyStart = start;
      m_dwDirtyLength = length;
      return CCF_E_WRITE;
    }
  }
  m_llDirtyStart = start;
  m_dwDirtyLength = length;
  return 0;
}

// -------------------------------------------------------------------------------------------------
// Reading

LONGLONG CCachedFile::ReadIntoWindow(LONGLONG from, LONGLONG to) {
  LONGLONG alignedFrom = AlignDown(from);
  DWORD length = static_cast<DWORD>(to - alignedFrom);
  if (length == 0 || !PlatformSeek(alignedFrom)) return 0;
  DWORD got = 0;
  if (alignedFrom == from) {
    ReadFile(m_hFile, m_pCache + (from - m_llWindowStart), length, &got, nullptr);
    return got;
  }
  // The sector holds valid cached bytes before `from`: read it aside and take only the rest.
  BYTE* scratch = static_cast<BYTE*>(VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!scratch) return 0;
  ReadFile(m_hFile, scratch, length, &got, nullptr);
  LONGLONG skip = from - alignedFrom;
  LONGLONG useful = got > skip ? got - skip : 0;
  std::memcpy(m_pCache + (from - m_llWindowStart), scratch + skip, static_cast<size_t>(useful));
  VirtualFree(scratch, 0, MEM_RELEASE);
  return useful;
}

// Where a window that slides down starts. Dirty bytes below the sector under the position
// would leave now, the last of them as a short write: only whole packets of them leave, and the
// rest moves down with the window, so that the data keeps reaching the disk in full packets. A
// kept part that would take more than half the cache leaves as it is, so the window always has
// room for new bytes.
LONGLONG CCachedFile::SlideStart(LONGLONG positionSector) const {
  if (m_dwDirtyLength == 0 || m_llDirtyStart >= positionSector) return positionSector;
  const LONGLONG dirtySector = AlignDown(m_llDirtyStart);
  const LONGLONG start = positionSector - (positionSector - dirtySector) % m_dwWritePacket;
  return m_llPosition - start <= m_dwCacheSize / 2 ? start : positionSector;
}

BOOL CCachedFile::FillCache(LONGLONG n) {
  LONGLONG cacheEnd = m_llWindowStart + m_dwCacheSize;
  bool outside = m_llPosition < m_llWindowStart || m_llPosition >= cacheEnd;
  if (outside || m_llPosition + n > cacheEnd || n <= 0) {
    LONGLONG start = AlignDown(m_llPosition);
    // The sectors from the one under the position on are often still in the old window: they
    // move down with their dirty bytes instead of being written now and read back.
    bool slide = !outside && start >= m_llWindowStart && m_llWindowEnd > start;
    if (slide) start = SlideStart(start);
    LONGLONG dirtyEnd = m_llDirtyStart + m_dwDirtyLength;
    LONGLONG keptDirtyStart = 0, keptDirtyEnd = 0;
    if (slide && m_dwDirtyLength > 0 && dirtyEnd > start) {
      keptDirtyStart = std::max(m_llDirtyStart, start);
      keptDirtyEnd = dirtyEnd;
      m_dwDirtyLength = m_llDirtyStart < start ? static_cast<DWORD>(start - m_llDirtyStart) : 0;
    }
    if (Flush(0) == CCF_E_WRITE) {
      // The window stays where it is, with every dirty byte it held.
      if (keptDirtyEnd > keptDirtyStart) {
        m_llDirtyStart = std::min(m_llDirtyStart, keptDirtyStart);
        m_dwDirtyLength = static_cast<DWORD>(keptDirtyEnd - m_llDirtyStart);
      }
      return FALSE;
    }
    n = std::max<LONGLONG>(0, std::min(n, m_llLogicalSize - m_llPosition));
    LONGLONG keep = 0;
    if (slide) {
      keep = std::min<LONGLONG>(m_llWindowEnd - start, m_dwCacheSize);
      std::memmove(m_pCache, m_pCache + (start - m_llWindowStart), static_cast<size_t>(keep));
    }
    m_llWindowStart = start;
    m_llWindowEnd = start + keep;
    if (keptDirtyEnd > keptDirtyStart) {
      m_llDirtyStart = keptDirtyStart;
      m_dwDirtyLength = static_cast<DWORD>(keptDirtyEnd - keptDirtyStart);
    }
    cacheEnd = m_llWindowStart + m_dwCacheSize;
  }
  // Only bytes the file holds below its logical end need to come in; past it the cache is the file.
  LONGLONG wantedEnd = std::min(m_llPosition + n, m_llLogicalSize);
  if (wantedEnd <= m_llWindowEnd) return TRUE;
  LONGLONG readEnd = std::min(AlignUp(wantedEnd), cacheEnd);
  LONGLONG got = ReadIntoWindow(m_llWindowEnd, readEnd);
  // What the disk holds past the logical end (a dropped tail) is not the file's: it leaves as zeros.
  LONGLONG newEnd = std::min(m_llWindowEnd + got, m_llLogicalSize);
  // A hole below the logical end (a seek past the platform's end) reads as zeros.
  if (newEnd < wantedEnd) {
    std::memset(m_pCache + (newEnd - m_llWindowStart), 0, wantedEnd - newEnd);
    newEnd = wantedEnd;
  }
  m_llWindowEnd = newEnd;
  return TRUE;
}

DWORD CCachedFile::Read(void* buffer, DWORD count) {
  if (!IsOpen() || (count > 0 && !buffer)) return 0;
  BYTE* out = static_cast<BYTE*>(buffer);
  if (!m_pCache) {
    DWORD got = 0;
    ReadFile(m_hFile, out, count, &got, nullptr);
    m_llPosition += got;
    m_llLogicalSize = std::max(m_llLogicalSize, m_llPosition);
    return got;
  }
  // Bytes past the logical end are not part of the file, whatever the platform holds there.
  LONGLONG available = m_llLogicalSize - m_llPosition;
  if (available <= 0) return 0;
  DWORD wanted = static_cast<DWORD>(std::min<LONGLONG>(count, available));
  DWORD done = 0;
  while (done < wanted) {
    DWORD remaining = wanted - done;
    if (m_llPosition < m_llWindowStart || m_llPosition + remaining > m_llWindowEnd) FillCache(remaining);
    LONGLONG inWindow = m_llWindowEnd - m_llPosition;
    if (m_llPosition < m_llWindowStart || inWindow <= 0) break;  // the platform gave nothing more
    DWORD copy = static_cast<DWORD>(std::min<LONGLONG>(remaining, inWindow));
    std::memcpy(out + done, m_pCache + (m_llPosition - m_llWindowStart), copy);
    m_llPosition += copy;
    done += copy;
  }
  return done;
}

// -------------------------------------------------------------------------------------------------
// Cache and alignment

BOOL CCachedFile::SetCacheSize(DWORD bytes) {
  // An open unbuffered file cannot go on without its cache, nor drop dirty bytes with it.
  if (IsOpen()) return FALSE;
  if (bytes == m_dwCacheSize || (bytes != 0 && bytes < m_dwAlignment)) return TRUE;
  m_dwCacheSize = static_cast<DWORD>(AlignUp(bytes));
  return TRUE;
}

BOOL CCachedFile::SetAlignment(DWORD alignment) {
  if (alignment < UserFiles::kSectorSize || !IsPowerOfTwo(alignment)) return FALSE;
  if (alignment == m_dwAlignment) return TRUE;
  if (m_pCache) {
    Flush(0);
    DWORD size = m_dwCacheSize;
    FreeCache();
    ResetWindow();
    m_dwAlignment = alignment;
    m_dwCacheSize = static_cast<DWORD>(AlignUp(size));
    m_dwWritePacket = static_cast<DWORD>(AlignUp(std::max(m_dwWritePacket, kCcfPacketSectors * alignment)));
    if (!AllocCache()) {
      // Without its cache an unbuffered file cannot go on.
      m_bWriteFailed = TRUE;
      return FALSE;
    }
    return TRUE;
  }
  m_dwAlignment = alignment;
  return TRUE;
}
