// The file object under every capture file: a byte stream with a 64-bit position over
// unbuffered, sector-aligned platform I/O. Small and unaligned writes collect in a write-back
// cache window of whole sectors that leaves in large packets; large aligned runs go straight to
// the file; close trims the file to its logical length (rounded up to the alignment).
#pragma once

#include "User/FileApi.h"
#include "Win/WinTypes.h"

// Open flags (CCF_OPEN_FLAGS).
typedef DWORD CCF_OPEN_FLAGS;
#define CCF_ACCESS_MASK 0x00000003u      // 1 or 2: read and write; 0 or 3: read only
#define CCF_SHARE_MASK 0x00000070u       // 0x10 none, 0x20 read, 0x30 write, else read and write
#define CCF_SHARE_NONE 0x00000010u
#define CCF_SHARE_READ 0x00000020u
#define CCF_SHARE_WRITE 0x00000030u
#define CCF_DELETE 0x00000200u           // delete the named file instead of opening it
#define CCF_CREATE 0x00001000u           // create (replace) the file
#define CCF_EXISTS 0x00004000u           // existence test instead of opening
#define CCF_CACHED 0x00010000u           // unbuffered I/O through the cache

// Result codes.
#define CCF_E_FILE static_cast<LONG>(0xA0000001u)
#define CCF_S_NOTHINGTOFLUSH static_cast<LONG>(0x20000001u)
#define CCF_S_NOCACHE static_cast<LONG>(0x20000003u)
// The platform refused a flush write; the dirty bytes stay in the cache for a later flush.
#define CCF_E_WRITE static_cast<LONG>(0xA0000002u)

// Settings key and values (REG_DWORD, HKEY_LOCAL_MACHINE).
#define CCF_REGKEY "Software\\Corvane Systems\\Cache"
#define CCF_REGVALUE_PACKETSIZE "PacketSize"
#define CCF_REGVALUE_CAPTUREFILE "CaptureFile"
#define CCF_REGVALUE_SIZE "Size"

constexpr DWORD kCcfDefaultPacket = 0x20000;
constexpr DWORD kCcfDefaultCacheSize = 0x100000;
constexpr DWORD kCcfMinCacheSize = 0x20000;
constexpr DWORD kCcfDefaultAlignment = 8192;
// Aligned runs longer than this (and than the alignment) bypass the cache.
constexpr DWORD kCcfDirectMinimum = 8192;
constexpr DWORD kCcfPacketSectors = 8;
// A cached file claims disk space this far ahead of its data, so that what the cache has taken
// always has room on the disk when it leaves, and a full disk shows at the write that needs it.
constexpr LONGLONG kCcfReserveStep = 0x1000000;
// Further attempts at a transfer the platform cut short before the transfer counts as failed.
constexpr int kCcfWriteRetries = 2;

// Drive and directory of a path.
class CSplitPath {
 public:
  explicit CSplitPath(LPCSTR path);
  CHAR m_szDrive[3];  // "C:" or ""
  CHAR m_szDir[256];  // directory with its trailing separator, or ""
  LONG m_hResult;     // 0, or CCF_S_NOCACHE for an empty path
};

// Free space of the volume of `rootPath` ("C:\"); each out pointer may be NULL. 0 or CCF_E_FILE.
LONG GetDiskFreeSpace64(LPCSTR rootPath, ULONGLONG* availableToCaller, ULONGLONG* totalBytes, ULONGLONG* freeBytes);

class CCachedFile {
 public:
  CCachedFile();
  ~CCachedFile();
  CCachedFile(const CCachedFile&) = delete;
  CCachedFile& operator=(const CCachedFile&) = delete;

  // Nonzero on success. The existence test answers 1 when a file is open here or the path
  // exists; the delete bit answers whether the file could be deleted.
  BOOL Open(LPCSTR path, CCF_OPEN_FLAGS flags);
  // 1, or 0 when the platform refused to close the handle (it then stays) or data was lost:
  // a failed flush, a failed trim.
  BOOL Close();
  // Forgets every byte from `position` on (the logical size and the position become it): a
  // caller takes back what a failed write left half done.
  void DropTail(LONGLONG position);
  // Disk space kept free behind the data for what the caller writes last (an index, a trailer).
  // A write succeeds only when the disk has room for it and for this reserve.
  void SetCloseReserve(LONGLONG bytes) { m_llCloseReserve = bytes; }
  // New position, or -1 (all bits set) when no file is open. Origin 0 start, 1 position, 2 end.
  LONGLONG Seek(LONGLONG offset, int origin);
  DWORD Read(void* buffer, DWORD count);
  // Bytes written. Cached, a write is taken whole or not at all when the disk has no room for
  // it; a write the cache cannot make room for (its flush failing) is taken in part.
  DWORD Write(const void* data, DWORD count);
  // Writes dirty bytes until at most `threshold` remain: 0, CCF_S_NOCACHE, CCF_S_NOTHINGTOFLUSH
  // or CCF_E_WRITE.
  LONG Flush(DWORD threshold);
  // FALSE (nothing changes) while a file is open.
  BOOL SetCacheSize(DWORD bytes);
  // Sector alignment of every transfer: a power of two of 512 or more, else FALSE. Dirty bytes
  // are flushed with the old alignment first.
  BOOL SetAlignment(DWORD alignment);

  BOOL IsOpen() const;
  LONGLONG GetPosition() const { return m_llPosition; }
  LONGLONG GetLength() const { return m_llLogicalSize; }
  DWORD GetAlignment() const { return m_dwAlignment; }
  DWORD GetWritePacket() const { return m_dwWritePacket; }
  DWORD GetCacheSize() const { return m_dwCacheSize; }
  BOOL IsCached() const { return m_pCache != nullptr; }
  // A platform write failed since Open (it may have been made good by a later flush).
  BOOL HasWriteFailed() const { return m_bWriteFailed; }

 private:
  BOOL OpenFile(LPCSTR path, CCF_OPEN_FLAGS flags);
  void Preallocate(LPCSTR path);
  BOOL AllocCache();
  void FreeCache();
  // Brings the file's bytes for `n` bytes at the position into the cache window; FALSE when the
  // window could not move (its dirty bytes would not leave).
  BOOL FillCache(LONGLONG n);
  // Reads file bytes [from, to) into the window at their place; `to` ends on the alignment.
  LONGLONG ReadIntoWindow(LONGLONG from, LONGLONG to);
  DWORD WriteDirect(const BYTE* data, DWORD count);
  DWORD WriteCached(const BYTE* data, DWORD count);
  // Writes an aligned run at `at`, taking up again after short transfers; the bytes written.
  DWORD WriteAligned(const BYTE* data, LONGLONG at, DWORD count);
  // Makes the disk hold room up to `end` and the close reserve behind it.
  BOOL ReserveTo(LONGLONG end);
  BOOL ExtendTo(LONGLONG end);
  BOOL PlatformSeek(LONGLONG position);
  void ResetWindow();
  LONGLONG SlideStart(LONGLONG positionSector) const;
  LONGLONG AlignDown(LONGLONG v) const { return v - v % m_dwAlignment; }
  LONGLONG AlignUp(LONGLONG v) const { return AlignDown(v + m_dwAlignment - 1); }

  HANDLE m_hFile;
  BYTE* m_pCache;
  DWORD m_dwWritePacket;
  DWORD m_dwCacheSize;
  LONGLONG m_llPosition;
  LONGLONG m_llLogicalSize;
  LONGLONG m_llWindowStart;
  LONGLONG m_llWindowEnd;
  LONGLONG m_llDirtyStart;
  DWORD m_dwDirtyLength;
  DWORD m_dwAlignment;
  BOOL m_bWriteFailed;
  LONGLONG m_llDiskEnd;  // the platform's file size as this object made it
  LONGLONG m_llCloseReserve;
};
