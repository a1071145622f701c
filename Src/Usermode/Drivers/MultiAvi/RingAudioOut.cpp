/*
 * Plays audio blocks through one library stream fed from a slot ring. Open makes the ring and then
 * the stream, Write queues blocks into slots, and the library's callback reports each slot done.
 * Close takes the slots back before the stream and the ring go. Library results checked through
 * Call stay in m_Result.
 */
#include "RingAudioOut.h"

template <class Library>
long CRingAudioOut<Library>::Open(WAVEFORMATEX* format, DWORD_PTR, DWORD_PTR, DWORD) {
  if (IsOpen()) return AUDIOOUT_NODEVICE;
  // The ring comes first because the callback handed to the stream works on it.
  if (!m_Ring.Make()) return AUDIOOUT_NOMEM;
  const DWORD self = static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
  if (Call(m_Audio.Open(&Driver(), KIV_STREAM_AUDS, format, SlotDoneCallback<CRingAudioOut>, self)) == 0) return 0;
  m_Ring.Free();
  return AUDIOOUT_NODEVICE;
}

template <class Library>
long CRingAudioOut<Library>::Close() {
  if (!IsOpen()) return AUDIOOUT_NODEVICE;
  RecallSlots(Library::DriverOf(*m_pHost), m_Ring);
  const long closed = Answer(m_Audio.Close());
  m_Ring.Free();
  return closed;
}

template <class Library>
long CRingAudioOut<Library>::Write(BUFFERHDR* sample, BOOL) {
  // Nothing is held back to send.
  if (!sample) return 0;
  if (!IsOpen()) return AUDIOOUT_NODEVICE;
  if (Library::kDv && !HasData(sample)) return AUDIOOUT_NODATA;
  return m_Ring.Queue(m_Audio, sample, m_pHost, 0, nullptr, &m_Result) ? 0 : AUDIOOUT_NOMEM;
}

template <class Library>
long CRingAudioOut<Library>::Pause() {
  return IsOpen() ? Answer(Driver().Stop()) : AUDIOOUT_NODEVICE;
}

template <class Library>
long CRingAudioOut<Library>::Restart() {
  return IsOpen() ? Answer(Driver().Start()) : AUDIOOUT_NODEVICE;
}

template <class Library>
long CRingAudioOut<Library>::Reset() {
  if (!IsOpen()) return AUDIOOUT_NODEVICE;
  if (Call(Driver().Reset()) != 0) return AUDIOOUT_NODEVICE;
  // The wait follows the driver reset; on a timeout the done slots are left uncleared.
  if (!m_Ring.WaitDrained()) return AUDIOOUT_TIMEOUT;
  m_Ring.ClearDone();
  return 0;
}

template class CRingAudioOut<KivBoardLibrary>;
template class CRingAudioOut<KivDvLibrary>;
