/*
 * Fills, locks and compares buffer descriptors; the two comparisons are passed on to BufferRange.
 */
#include "BufferHdr.h"

#include <cstring>

#include "BufferRange.h"

void BHDR_Clear(BUFFERHDR* hdr) {
  if (!hdr) return;
  std::memset(hdr, 0, sizeof(*hdr));
  // Set after the memset, which would wipe it.
  hdr->cbSize = BHDR_SIZE;
}

BUFFERHDR* BHDR_SetFile(BUFFERHDR* hdr, HANDLE hFile, DWORD positionLow, LONG positionHigh, DWORD size) {
  if (!hdr) return nullptr;
  hdr->hFile = hFile;
  hdr->llPosition = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(positionHigh)) << 32) | positionLow);
  hdr->cbBuffer = size;
  // Makes the whole buffer the wanted part, so a narrower part must be given with BHDR_SetData
  // afterwards.
  hdr->dwLength = static_cast<LONG>(size);
  hdr->dwOffset = 0;
  hdr->wFlags |= BHDR_POSVALID;
  return hdr;
}

BUFFERHDR* BHDR_SetData(BUFFERHDR* hdr, LPVOID pData, DWORD offset, LONG length) {
  if (!hdr) return nullptr;
  hdr->pData = static_cast<LPBYTE>(pData);
  hdr->dwOffset = offset;
  hdr->dwLength = length;
  return hdr;
}

LONG BHDR_Lock(BUFFERHDR* hdr) {
  // A count of 0xFFF0 is still raised to 0xFFF1; from there locking fails, well before the 16-bit
  // count could wrap.
  if (!hdr || hdr->wLockCount > BHDR_MAXLOCK) return CACHE_E_FAIL;
  ++hdr->wLockCount;
  return CACHE_S_OK;
}

LONG BHDR_Unlock(BUFFERHDR* hdr) {
  // Returns the locks left. An unlocked header also gives 0 and does not wrap.
  if (!hdr || hdr->wLockCount == 0) return 0;
  return --hdr->wLockCount;
}

LONG BHDR_IsIn(const BUFFERHDR* request, const BUFFERHDR* entry) { return BufferRange::IsIn(request, entry); }

LONG BHDR_IsInCached(const BUFFERHDR* request, const BUFFERHDR* entry) {
  return BufferRange::IsInCached(request, entry);
}
