/*
 * Plays wave audio by copying samples into a ring of headers that Open prepares once and Close
 * releases. Write passes bytes to Append, which fills the header at m_Current and gives it to Send
 * when it is due; Send queues it on the device and steps round the ring. WaveDone, called by the
 * device, empties a finished header and sets WHDR_DONE, the flag Append tests before it copies.
 * m_Queued counts the headers out on the device and steers sending, Restart, Reset and Close.
 */
#include "WaveAudioOut.h"

#include <cstring>

#include "User/MemoryApi.h"
#include "User/WinBase.h"

namespace {

// Each block is moveable and stays locked for the output's life; the handle is found again
// from the address when it is freed.
void* LockedBlock(SIZE_T bytes) {
  // The zero fill matters to MakeHeaders: a header it has not reached yet has a null lpData, which
  // FreeHeaders skips.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!mem) return nullptr;
  void* p = GlobalLock(mem);
  if (!p) GlobalFree(mem);
  return p;
}

void FreeBlock(void* p) {
  if (!p) return;
  HGLOBAL mem = GlobalHandle(p);
  GlobalUnlock(mem);
  GlobalFree(mem);
}

}  // namespace

BOOL CWaveAudioOut::IsAvailable() {
  WAVEOUTCAPS caps;
  return waveOutGetDevCaps(0, &caps, sizeof(caps)) == MMSYSERR_NOERROR;
}

long CWaveAudioOut::Open(WAVEFORMATEX* format, DWORD_PTR, DWORD_PTR, DWORD) {
  UINT devices = waveOutGetNumDevs();
  if (devices == 0) return AUDIOOUT_NODEVICE;
  // A zero block align would make empty headers that never fill.
  if (!format || format->nBlockAlign == 0 || format->nSamplesPerSec == 0) return WAVERR_BADFORMAT;
  UINT device = devices == 1 ? 0 : WAVE_MAPPER;
  MMRESULT result = waveOutOpen(&m_hWaveOut, device, format, reinterpret_cast<DWORD_PTR>(&WaveDone),
                                reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    m_hWaveOut = nullptr;
    return static_cast<long>(result);
  }
  // Multiplied in 64 bits, as the product can pass 32 before the division. 44100 Hz with a block
  // align of 4 gives 52920000 / 1000 = 52920 bytes.
  m_cbHeader = static_cast<DWORD>(static_cast<uint64_t>(format->nBlockAlign) * format->nSamplesPerSec *
                                  kHeaderMilliseconds / 1000);
  m_Current = 0;
  m_Queued = 0;
  m_Done = 0;
  m_pPartSample = nullptr;
  long made = MakeHeaders();
  if (made != 0) {
    waveOutClose(m_hWaveOut);
    m_hWaveOut = nullptr;
  }
  return made;
}

long CWaveAudioOut::MakeHeaders() {
  m_pHeaders = static_cast<WAVEHDR*>(LockedBlock(sizeof(WAVEHDR) * m_Count));
  if (!m_pHeaders) return AUDIOOUT_NOMEM;
  for (DWORD i = 0; i < m_Count; ++i) {
    WAVEHDR& h = m_pHeaders[i];
    h.lpData = static_cast<LPSTR>(LockedBlock(m_cbHeader));
    if (!h.lpData) {
      FreeHeaders();
      return AUDIOOUT_NOMEM;
    }
    // The header is prepared at its full length; from then on dwBufferLength is the count of bytes
    // filled, starting at 0.
    h.dwBufferLength = m_cbHeader;
    waveOutPrepareHeader(m_hWaveOut, &h, sizeof(WAVEHDR));
    h.dwBufferLength = 0;
    h.dwFlags |= WHDR_DONE | WHDR_PREPARED;
  }
  return 0;
}

void CWaveAudioOut::FreeHeaders() {
  if (!m_pHeaders) return;
  for (DWORD i = 0; i < m_Count; ++i) {
    WAVEHDR& h = m_pHeaders[i];
    if (!h.lpData) continue;
    // Unpreparing gets the length the header was prepared with, not its fill count.
    h.dwBufferLength = m_cbHeader;
    waveOutUnprepareHeader(m_hWaveOut, &h, sizeof(WAVEHDR));
    FreeBlock(h.lpData);
  }
  FreeBlock(m_pHeaders);
  m_pHeaders = nullptr;
}

long CWaveAudioOut::Close() {
  if (!m_hWaveOut) return AUDIOOUT_NODEVICE;
  // Headers still on the device must come back before their memory goes.
  if (m_Queued > 0) waveOutReset(m_hWaveOut);
  // Unpreparing needs the open device, so this comes before waveOutClose.
  FreeHeaders();
  long result = static_cast<long>(waveOutClose(m_hWaveOut));
  m_hWaveOut = nullptr;
  return result;
}

long CWaveAudioOut::PrepareHeader(void* header, UINT size) {
  return static_cast<long>(waveOutPrepareHeader(m_hWaveOut, static_cast<LPWAVEHDR>(header), size));
}

long CWaveAudioOut::UnprepareHeader(void* header, UINT size) {
  return static_cast<long>(waveOutUnprepareHeader(m_hWaveOut, static_cast<LPWAVEHDR>(header), size));
}

long CWaveAudioOut::Send(WAVEHDR& h) {
  h.dwFlags &= ~WHDR_DONE;
  // Counted before the write, since WaveDone may run on the device's thread before waveOutWrite
  // returns.
  ++m_Queued;
  MMRESULT result = waveOutWrite(m_hWaveOut, &h, sizeof(WAVEHDR));
  if (result != MMSYSERR_NOERROR) {
    h.dwFlags |= WHDR_DONE;
    h.dwBufferLength = 0;
    --m_Queued;
    return static_cast<long>(result);
  }
  m_Current = (m_Current + 1) % m_Count;
  return 0;
}

// Appends what fits of `data` to the current header and sends it when due. `taken` gets the
// bytes appended.
long CWaveAudioOut::Append(const BYTE* data, DWORD length, BOOL fill, DWORD* taken) {
  *taken = 0;
  WAVEHDR& h = m_pHeaders[m_Current];
  // Headers go out in ring order, so if this one is still out the whole ring is queued.
  if (!(h.dwFlags & WHDR_DONE)) return AUDIOOUT_NOMEM;
  DWORD n = m_cbHeader - h.dwBufferLength;
  if (data) {
    if (length < n) n = length;
    std::memcpy(h.lpData + h.dwBufferLength, data, n);
    h.dwBufferLength += n;
    *taken = n;
  }
  DWORD freeBytes = m_cbHeader - h.dwBufferLength;
  // Without fill, or with fewer than two headers queued, the data goes out at once; otherwise it
  // waits until less than a quarter is free. For 52920 bytes that means more than 39690 filled.
  bool due = !fill || m_Queued < 2 || freeBytes < m_cbHeader / 4;
  if (!due || h.dwBufferLength == 0) return 0;
  return Send(h);
}

long CWaveAudioOut::Write(BUFFERHDR* sample, BOOL fill) {
  if (!m_hWaveOut) return AUDIOOUT_NODEVICE;
  if (!sample) {
    DWORD none;
    return Append(nullptr, 0, fill, &none);
  }
  if (!sample->pData) return AUDIOOUT_NODATA;
  DWORD length = sample->dwLength > 0 ? static_cast<DWORD>(sample->dwLength) : 0;
  DWORD offset = 0;
  // If 60000 bytes meet an empty 52920-byte header and the next one is still out, 52920 are taken
  // and AUDIOOUT_NOMEM is returned. The same sample offered again goes on at 52920 with the last
  // 7080.
  if (sample == m_pPartSample && sample->pData == m_pPartData && m_cbPartTaken < length) offset = m_cbPartTaken;
  m_pPartSample = nullptr;
  while (true) {
    DWORD taken;
    long result = Append(sample->pData + offset, length - offset, fill, &taken);
    offset += taken;
    if (offset < length && (result != 0 || taken == 0)) {
      if (offset > 0) {
        m_pPartSample = sample;
        m_pPartData = sample->pData;
        m_cbPartTaken = offset;
      }
      return result != 0 ? result : AUDIOOUT_NOMEM;
    }
    if (result != 0 || offset >= length) return result;
  }
}

long CWaveAudioOut::Pause() { return static_cast<long>(waveOutPause(m_hWaveOut)); }

long CWaveAudioOut::Restart() {
  // A part-filled header that Append held back would otherwise stay unplayed with nothing queued
  // ahead of it.
  if (m_Queued == 0) Write(nullptr, FALSE);
  return static_cast<long>(waveOutRestart(m_hWaveOut));
}

long CWaveAudioOut::Reset() {
  // Sends a part-filled header too, so that the reset returns it with the others and its bytes do
  // not lead the next play.
  Write(nullptr, FALSE);
  long result = static_cast<long>(waveOutReset(m_hWaveOut));
  // The count falls on the callback thread, so it is polled: 250 sleeps of 20 ms make up the 5000
  // ms limit.
  for (DWORD waited = 0; m_Queued > 0; waited += kResetPollMs) {
    if (waited >= kResetWaitMs) return AUDIOOUT_TIMEOUT;
    Sleep(kResetPollMs);
  }
  m_pPartSample = nullptr;
  return result;
}

long CWaveAudioOut::GetVolume(DWORD* volume) { return static_cast<long>(waveOutGetVolume(m_hWaveOut, volume)); }

long CWaveAudioOut::SetVolume(DWORD volume) { return static_cast<long>(waveOutSetVolume(m_hWaveOut, volume)); }

void CALLBACK CWaveAudioOut::WaveDone(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  // The device also reports its opening and closing here, with no header in param1.
  if (msg != WOM_DONE) return;
  auto* self = reinterpret_cast<CWaveAudioOut*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(param1);
  --self->m_Queued;
  ++self->m_Done;
  h->dwBufferLength = 0;
  h->dwFlags |= WHDR_DONE;
}
