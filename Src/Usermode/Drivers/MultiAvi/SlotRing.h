// The ring of buffer descriptors a board or DV output hands to its library. Samples are not
// copied: a slot describes the sample's bytes in the reader's cache, which the host keeps locked
// until the library gives the slot back on its own thread.
#pragma once

#include <atomic>

#include "BufferHdr.h"
#include "Outside/Kivcore/KivApi.h"
#include "OutputHost.h"

class CSlotRing {
 public:
  static constexpr DWORD kSlotSize = sizeof(BUFFERHDR);
  static constexpr DWORD kDrainPollMs = 20;
  static constexpr DWORD kDrainWaitMs = 5000;

  explicit CSlotRing(DWORD count) : m_Count(count) {}
  ~CSlotRing() { Free(); }
  CSlotRing(const CSlotRing&) = delete;
  CSlotRing& operator=(const CSlotRing&) = delete;

  // Every slot free, the counts 0; false without memory.
  bool Make();
  // Slots still with the library keep their memory: it is freed only once none is out.
  void Free();

  // Queues `sample` to the library's `stream` (AddBuffer with `time`) in the slot at the next
  // index, with the sample's flags in `copied`; its data stays locked until the slot comes back.
  // False while that slot is still out, or when the library refused it: the slot is then free
  // again and the next index stays. `result` gets the library's answer.
  template <class Stream>
  bool Queue(Stream& stream, const BUFFERHDR* sample, COutputHost* host, WORD copied, const CRefTime* time,
             LONG* result) {
    BUFFERHDR* slot = Take(sample, host, copied);
    if (!slot) return false;
    *result = stream.AddBuffer(slot, time);
    if (*result != 0) {
      GiveBack(slot, host);
      return false;
    }
    m_Next = (m_Next + 1) % m_Count;
    return true;
  }
  // The library is done with the slot (on its thread): `cleared` flags go, the data is unlocked
  // and the worker woken; false for a slot not of this ring.
  bool Done(BUFFERHDR* slot, COutputHost* host, WORD cleared);
  // Until no slot is out, polling on the machine clock; false when they stay out.
  bool WaitDrained() const;

  LONG Queued() const { return m_Queued.load(); }
  LONG DoneCount() const { return m_Done.load(); }
  void ClearDone() { m_Done = 0; }
  DWORD Count() const { return m_Count; }
  DWORD Next() const { return m_Next; }
  const BUFFERHDR* Slot(DWORD i) const { return m_pSlots ? &m_pSlots[i] : nullptr; }
  static bool IsFree(const BUFFERHDR* slot);

 private:
  BUFFERHDR* Take(const BUFFERHDR* sample, COutputHost* host, WORD copied);
  void GiveBack(BUFFERHDR* slot, COutputHost* host);
  bool Owns(const BUFFERHDR* slot) const;

  BUFFERHDR* m_pSlots = nullptr;
  DWORD m_Next = 0;
  const DWORD m_cbSlot = kSlotSize;
  const DWORD m_Count;
  // Changed here and on the library's callback thread.
  std::atomic<LONG> m_Queued{0};
  std::atomic<LONG> m_Done{0};
};

// The libraries' buffer-done callback of a ring output, whose user word is the output: message
// 1 gives the slot back; other messages are answered 0, a missing output 1.
template <class Output>
int STDMETHODCALLTYPE SlotDoneCallback(void*, DWORD message, DWORD user, DWORD param1, DWORD) {
  auto* output = reinterpret_cast<Output*>(static_cast<uintptr_t>(user));
  if (!output) return 1;
  if (message != KIV_MSG_DONE) return 0;
  return output->SlotDone(reinterpret_cast<BUFFERHDR*>(static_cast<uintptr_t>(param1))) ? 0 : 1;
}

// Whether a sample has bytes to hand on.
inline bool HasData(const BUFFERHDR* sample) { return sample && sample->pData && sample->dwLength > 0; }

// Slots still with the library come back before their ring goes: the driver stops and hands
// back everything it holds (a closed one has handed them back already).
template <class Driver>
void RecallSlots(Driver& driver, const CSlotRing& ring) {
  if (ring.Queued() == 0) return;
  driver.Stop();
  driver.Reset();
  ring.WaitDrained();
}
