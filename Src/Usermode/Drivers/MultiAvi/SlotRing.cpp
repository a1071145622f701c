/*
 * Describes samples to a library through a fixed ring of locked headers and takes them back when
 * the library is done. Queue goes through Take, and a refused slot returns by GiveBack, while an
 * accepted one returns by Done on the library's thread. BHDR_SLOTFREE says who owns a slot, and
 * m_Queued says whether the ring's memory may go, so WaitDrained comes before Free.
 */
#include "SlotRing.h"

#include "LockedBlock.h"
#include "User/WinBase.h"

namespace {

// A slot's flags are handed between this thread and the library's.
std::atomic_ref<WORD> FlagsOf(BUFFERHDR* slot) { return std::atomic_ref<WORD>(slot->wFlags); }

}  // namespace

bool CSlotRing::IsFree(const BUFFERHDR* slot) {
  return (std::atomic_ref<WORD>(const_cast<BUFFERHDR*>(slot)->wFlags).load(std::memory_order_acquire) &
          BHDR_SLOTFREE) != 0;
}

bool CSlotRing::Make() {
  if (m_pSlots) return true;
  m_pSlots = static_cast<BUFFERHDR*>(LockedBlock(static_cast<SIZE_T>(m_cbSlot) * m_Count));
  if (!m_pSlots) return false;
  for (DWORD i = 0; i < m_Count; ++i) {
    BHDR_Clear(&m_pSlots[i]);
    m_pSlots[i].wFlags = BHDR_SLOTFREE;
  }
  m_Next = 0;
  m_Queued = 0;
  m_Done = 0;
  return true;
}

void CSlotRing::Free() {
  // While a slot is out this does nothing, since the library may still write to that slot's flags.
  if (!m_pSlots || m_Queued.load() > 0) return;
  FreeLockedBlock(m_pSlots);
  m_pSlots = nullptr;
}

bool CSlotRing::Owns(const BUFFERHDR* slot) const {
  return m_pSlots && slot >= m_pSlots && slot < m_pSlots + m_Count;
}

BUFFERHDR* CSlotRing::Take(const BUFFERHDR* sample, COutputHost* host, WORD copied) {
  if (!m_pSlots) return nullptr;
  BUFFERHDR* slot = &m_pSlots[m_Next];
  // Only the next index is tried, so one slot still out blocks the ring even when later ones are
  // free.
  if (!IsFree(slot)) return nullptr;
  BHDR_Clear(slot);
  const auto position = static_cast<ULONGLONG>(sample->llPosition);
  BHDR_SetFile(slot, sample->hFile, static_cast<DWORD>(position), static_cast<LONG>(position >> 32), sample->cbBuffer);
  BHDR_SetData(slot, sample->pData, sample->dwOffset, sample->dwLength);
  slot->wFlags = static_cast<WORD>((slot->wFlags & ~BHDR_SLOTFREE) | (sample->wFlags & copied));
  ++m_Queued;
  host->LockData(slot);
  return slot;
}

void CSlotRing::GiveBack(BUFFERHDR* slot, COutputHost* host) {
  host->Unlock(slot);
  --m_Queued;
  FlagsOf(slot).fetch_or(BHDR_SLOTFREE, std::memory_order_release);
}

bool CSlotRing::Done(BUFFERHDR* slot, COutputHost* host, WORD cleared) {
  if (!Owns(slot)) return false;
  ++m_Done;
  if (cleared) FlagsOf(slot).fetch_and(static_cast<WORD>(~cleared), std::memory_order_relaxed);
  host->Unlock(slot);
  // The release pairs with the acquire in IsFree: whoever sees the slot free also sees the unlock
  // finished.
  FlagsOf(slot).fetch_or(BHDR_SLOTFREE, std::memory_order_release);
  // Counted back last: once nothing is queued the ring's memory may go.
  --m_Queued;
  host->Signal();
  return true;
}

bool CSlotRing::WaitDrained() const {
  for (DWORD waited = 0; m_Queued.load() > 0; waited += kDrainPollMs) {
    if (waited >= kDrainWaitMs) return false;
    Sleep(kDrainPollMs);
  }
  return true;
}
