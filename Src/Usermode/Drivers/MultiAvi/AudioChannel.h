// The audio half of an instance: it chooses the audio output that fits the material, feeds it
// the reader's audio samples in step with the play position, and mutes it while the audio
// stream is switched off. Every output call is made under the channel's lock, which also
// guards the pending sample and the saved volume: the worker thread pumps while the MCI
// caller opens, pauses, restarts and resets.
#pragma once

#include "AudioOut.h"
#include "ChannelOwner.h"
#include "Mfc/AfxMt.h"
#include "OutputChoice.h"

class CAudioChannel {
 public:
  // With no sample due, what the output holds is sent once the reader is this far ahead.
  static constexpr REFERENCE_TIME kSendHeldLead = 160 * kChannelMillisecond;

  CAudioChannel() = default;
  ~CAudioChannel() { Close(); }
  CAudioChannel(const CAudioChannel&) = delete;
  CAudioChannel& operator=(const CAudioChannel&) = delete;

  CChannelOwner* SetOwner(CChannelOwner* owner);
  BOOL Open();
  BOOL Close();
  BOOL Pause();
  BOOL Restart();
  BOOL Reset();
  BOOL Write(BUFFERHDR* sample, BOOL fill);
  BOOL GetVolume(DWORD* volume, BOOL force);
  BOOL SetVolume(DWORD volume, BOOL force);
  // One step of the worker: TRUE when a sample was consumed, FALSE when nothing more is due now.
  BOOL Pump();

  BOOL IsOpen();
  // The open output, for the instance and its tests; NULL when none is open.
  IAudioOut* Output();

 private:
  BOOL OutputOpen() const { return m_pOut && m_pOut->IsOpen(); }
  BOOL StreamEnabled();
  void ApplyMute();
  void DropPending();

  CCriticalSection m_Lock;  // re-entrant: operations call each other
  OutputPtr<IAudioOut> m_pOut;
  CChannelOwner* m_pOwner = nullptr;
  // A copy: the reader replaces its own format block when its segments change.
  WAVEFORMATEX m_Format{};
  BUFFERHDR* m_pPending = nullptr;  // a sample the output refused
  BOOL m_bPendingFill = FALSE;
  DWORD m_dwSavedVolume = 0;  // while muted; 0 when not muted
};
