// Audio through the system's wave-out device: the sample data is copied into a ring of 13
// headers of 300 ms each, so the samples go back to the cache at once.
#pragma once

#include <atomic>

#include "AudioOut.h"
#include "Mm/WaveOut.h"
#include "OutputHost.h"

class CWaveAudioOut : public IAudioOut {
 public:
  static constexpr DWORD kHeaderCount = 13;
  static constexpr DWORD kHeaderMilliseconds = 300;
  static constexpr DWORD kResetPollMs = 20;
  static constexpr DWORD kResetWaitMs = 5000;

  explicit CWaveAudioOut(COutputHost* host) : m_pHost(host) {}

  BOOL IsAvailable() override;
  BOOL IsOpen() override { return m_hWaveOut != nullptr; }
  long Open(WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR user, DWORD flags) override;
  long Close() override;
  long PrepareHeader(void* header, UINT size) override;
  long UnprepareHeader(void* header, UINT size) override;
  long Write(BUFFERHDR* sample, BOOL fill) override;
  long Pause() override;
  long Restart() override;
  long Reset() override;
  long GetVolume(DWORD* volume) override;
  long SetVolume(DWORD volume) override;

  // The header the next bytes go into, and the bytes each holds (for the channel and tests).
  DWORD CurrentHeader() const { return m_Current; }
  DWORD HeaderBytes() const { return m_cbHeader; }
  HWAVEOUT Handle() const { return m_hWaveOut; }

 private:
  static void CALLBACK WaveDone(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  long MakeHeaders();
  void FreeHeaders();
  long Append(const BYTE* data, DWORD length, BOOL fill, DWORD* taken);
  long Send(WAVEHDR& header);

  HWAVEOUT m_hWaveOut = nullptr;
  COutputHost* m_pHost;
  WAVEHDR* m_pHeaders = nullptr;
  DWORD m_Current = 0;
  DWORD m_cbHeader = 0;
  DWORD m_Count = kHeaderCount;
  // Counted here and on the device's callback thread.
  std::atomic<LONG> m_Queued{0};
  std::atomic<LONG> m_Done{0};
  // A sample the ring could take only part of: offered again, it goes on from where it stopped
  // instead of playing its start twice.
  const BUFFERHDR* m_pPartSample = nullptr;
  const BYTE* m_pPartData = nullptr;
  DWORD m_cbPartTaken = 0;
};
