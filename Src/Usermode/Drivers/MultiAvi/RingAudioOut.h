// The common part of the board and DV audio outputs: audio blocks go to the library's 'auds'
// stream as slots of a ring.
#pragma once

#include "AudioOut.h"
#include "KivLibrary.h"
#include "SlotRing.h"

template <class Library>
class CRingAudioOut : public IAudioOut {
 public:
  static constexpr DWORD kSlotCount = 50;

  explicit CRingAudioOut(COutputHost* host) : m_pHost(host) {}

  BOOL IsAvailable() override { return LibraryAvailable<Library>(*m_pHost); }
  BOOL IsOpen() override { return m_Audio.m_hStream != 0; }
  long Open(WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR user, DWORD flags) override;
  long Close() override;
  long PrepareHeader(void* header, UINT size) override { return OpenAnswer(); }
  long UnprepareHeader(void* header, UINT size) override { return OpenAnswer(); }
  long Write(BUFFERHDR* sample, BOOL fill) override;
  long Pause() override;
  long Restart() override;
  long Reset() override;
  long GetVolume(DWORD* volume) override { return OpenAnswer(); }
  long SetVolume(DWORD volume) override { return OpenAnswer(); }

  const CSlotRing& Ring() const { return m_Ring; }
  // On the library's thread.
  bool SlotDone(BUFFERHDR* slot) { return m_Ring.Done(slot, m_pHost, 0); }

 protected:
  // An output freed while open gives its slots back first: the library must not call into it.
  ~CRingAudioOut() {
    if (IsOpen()) Close();
  }

 private:
  typename Library::Driver& Driver() { return OpenedDriver<Library>(*m_pHost); }
  LONG Call(LONG result) { return m_Result = result; }
  long Answer(LONG result) { return Call(result) == 0 ? 0 : AUDIOOUT_NODEVICE; }
  long OpenAnswer() { return IsOpen() ? 0 : AUDIOOUT_NODEVICE; }

  typename Library::Stream m_Audio;
  COutputHost* m_pHost;
  CSlotRing m_Ring{kSlotCount};
  LONG m_Result = 0;  // of the last library call
};
