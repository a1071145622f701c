/*
 * Hands out fixed slices of one data block in strict ring order. A buffer goes from GetFree
 * (queued) to filled, which the owner sets through SetState, then through GetFilled (writing) and
 * Release back to free. Three indexes follow these steps, and each call looks at just the one
 * header its index points to, so buffers must come back in the order they went out.
 */
#include "BufferRing.h"

#include <atomic>
#include <cstring>
#include <new>

#include "User/WinBase.h"

CBufferRing::CBufferRing()
    : m_nCount(0), m_cbHeader(sizeof(BUFFERHDR)), m_cbHeaders(0), m_pHeaders(nullptr), m_cbBuffer(0), m_cbData(0),
      m_pData(nullptr), m_iNextFree(0), m_iNextFilled(0), m_iNextRelease(0) {}

WORD CBufferRing::State(const BUFFERHDR* hdr) {
  // Acquire pairs with the release store in SetState: whoever sees a new state also sees the
  // fields written before it.
  return std::atomic_ref<WORD>(const_cast<WORD&>(hdr->wFlags)).load(std::memory_order_acquire);
}

void CBufferRing::SetState(BUFFERHDR* hdr, WORD state) {
  std::atomic_ref<WORD>(hdr->wFlags).store(state, std::memory_order_release);
}

LONG CBufferRing::Alloc(int count, DWORD size) {
  if (count <= 0) count = kRingDefaultCount;
  if (size == 0) size = kRingDefaultSize;
  const unsigned long long total = static_cast<unsigned long long>(count) * size;
  // Keeps the byte total within 31 bits; the defaults need 30 * 0x40000 = 7864320.
  if (total > 0x7FFFFFFFull) return -1;
  m_pHeaders = new (std::nothrow) BUFFERHDR[count];
  if (!m_pHeaders) return -1;
  m_nCount = count;
  m_cbHeaders = count * m_cbHeader;
  m_pData = new (std::nothrow) BYTE[total];
  if (!m_pData) {
    // HasMemory is still false here, so Free skips the busy check on headers that have no state
    // yet.
    Free();
    return -1;
  }
  m_cbBuffer = size;
  m_cbData = static_cast<DWORD>(total);
  std::memset(m_pHeaders, kRingFillByte, static_cast<size_t>(m_cbHeaders));
  std::memset(m_pData, kRingFillByte, m_cbData);
  for (int i = 0; i < count; ++i) {
    m_pHeaders[i].cbSize = sizeof(BUFFERHDR);
    m_pHeaders[i].pData = m_pData + static_cast<size_t>(i) * size;
    SetState(&m_pHeaders[i], BUFSTATE_FREE);
  }
  m_iNextFree = m_iNextFilled = m_iNextRelease = 0;
  return 0;
}

LONG CBufferRing::Free() {
  if (HasMemory()) {
    for (int check = 1;; ++check) {
      int busy = 0;
      CountBusy(&busy);
      if (busy == 0) break;
      // Gives up after ten checks and nine sleeps, about 270 ms, with all memory kept.
      if (check == kRingFreeChecks) return -1;
      Sleep(kRingFreeCheckMs);
    }
  }
  delete[] m_pData;
  delete[] m_pHeaders;
  m_pData = nullptr;
  m_pHeaders = nullptr;
  m_nCount = m_cbHeaders = 0;
  m_cbBuffer = m_cbData = 0;
  m_iNextFree = m_iNextFilled = m_iNextRelease = 0;
  return 0;
}

LONG CBufferRing::GetFree(BUFFERHDR** hdr) {
  if (!HasMemory()) return -1;
  BUFFERHDR* h = &m_pHeaders[m_iNextFree];
  if (State(h) != BUFSTATE_FREE) return -1;
  h->cbBuffer = m_cbBuffer;
  h->dwOffset = 0;
  h->dwLength = 0;
  h->hFile = 0;
  h->llPosition = 0;
  h->wLockCount = 0;
  // Set last, once the fields are reset.
  SetState(h, BUFSTATE_QUEUED);
  m_iNextFree = Advance(m_iNextFree);
  *hdr = h;
  return 0;
}

void CBufferRing::Unget(BUFFERHDR* hdr) {
  // Steps back one slot, from 0 to the last, so only the newest header can be returned.
  m_iNextFree = m_iNextFree == 0 ? m_nCount - 1 : m_iNextFree - 1;
  SetState(hdr, BUFSTATE_FREE);
}

LONG CBufferRing::GetFilled(BUFFERHDR** hdr) {
  if (!HasMemory()) return -1;
  BUFFERHDR* h = &m_pHeaders[m_iNextFilled];
  if (State(h) != BUFSTATE_FILLED) return -1;
  SetState(h, BUFSTATE_WRITING);
  m_iNextFilled = Advance(m_iNextFilled);
  *hdr = h;
  return 0;
}

LONG CBufferRing::Release(BUFFERHDR* hdr) {
  if (!HasMemory()) return 0;
  // Equal indexes mean no buffer is with the writer.
  if (m_iNextRelease == m_iNextFilled) m_iNextFilled = Advance(m_iNextFilled);  // dropped before the writer saw it
  m_iNextRelease = Advance(m_iNextRelease);
  SetState(hdr, BUFSTATE_FREE);
  return 0;
}

LONG CBufferRing::CountBusy(int* count) const {
  if (!m_pHeaders || !m_pData) return -1;
  int busy = 0;
  for (int i = 0; i < m_nCount; ++i)
    if (State(&m_pHeaders[i]) != BUFSTATE_FREE) ++busy;
  *count = busy;
  return 0;
}
