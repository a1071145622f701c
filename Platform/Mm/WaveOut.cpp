/*
 * Plays wave headers on a simulated device: nothing sounds, and a header is finished by a
 * machine-clock event due when its bytes would have run out at the format's byte rate.
 * waveOutWrite queues a header and ScheduleFront arms one event for the front one; FrontFinished
 * retires it, arms the next and reports WOM_DONE. Pause and reset cancel the event. g_lock guards
 * the handle table and the device count, each Device's lock its playing state; they are not held
 * together, and callbacks run with neither held.
 */
#include "Mm/WaveOut.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "Kernel/MachineClock.h"

namespace {

constexpr DWORD kFullVolume = 0xFFFFFFFFu;
constexpr char kDeviceName[] = "Emulated Wave Out";

// Held by shared_ptr, so a call that has looked it up can finish with it after waveOutClose has
// dropped it from the table.
struct Device {
  HWAVEOUT handle = nullptr;
  UINT requested = 0;
  WAVEFORMATEX format{};
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  DWORD volume = kFullVolume;

  std::mutex lock;
  // The caller's own headers, not copies: they and their data must stay valid until handed back.
  std::deque<WAVEHDR*> queue;
  bool paused = false;
  // Bytes of finished headers since open or reset, and how far the front header has played.
  uint64_t bytesDone = 0;
  DWORD frontPlayed = 0;
  Machine::Time frontStart = 0;  // when the front header (re)started playing
  Machine::EventId pending = 0;
  uint64_t generation = 0;  // tells a cancelled event that is already firing from the live one
  bool scheduled = false;
  std::vector<BYTE> played;
};

std::mutex g_lock;
UINT g_deviceCount = 1;
// Counts up and is not reset, so a closed handle's value is not handed out again and map order is
// the order of opening.
uintptr_t g_nextHandle = 0x5700;
std::map<HWAVEOUT, std::shared_ptr<Device>> g_devices;

std::shared_ptr<Device> Find(HWAVEOUT hwo) {
  std::lock_guard<std::mutex> held(g_lock);
  auto it = g_devices.find(hwo);
  return it == g_devices.end() ? nullptr : it->second;
}

// Multiplies before dividing to keep fractions of a second: 4000 bytes at 8000 per second are half
// of kSecond. The rate cannot be 0, since waveOutOpen refuses such a format.
Machine::Time DurationOf(const Device& d, uint64_t bytes) {
  return static_cast<Machine::Time>(bytes * Machine::kSecond / d.format.nAvgBytesPerSec);
}

// Bytes of the front header played by `now`, while it plays.
DWORD FrontProgress(const Device& d, Machine::Time now) {
  if (d.queue.empty()) return 0;
  if (!d.scheduled) return d.frontPlayed;
  uint64_t more = static_cast<uint64_t>(now - d.frontStart) * d.format.nAvgBytesPerSec / Machine::kSecond;
  uint64_t total = d.frontPlayed + more;
  DWORD length = d.queue.front()->dwBufferLength;
  // Capped because the clock may be past the end before the event has run: 1000 bytes saved plus
  // half a second at 8000 per second make 5000, which for a 4096-byte header counts as 4096.
  return total > length ? length : static_cast<DWORD>(total);
}

void Notify(const Device& d, UINT msg, DWORD_PTR param1) {
  if (d.callback) d.callback(d.handle, msg, d.instance, param1, 0);
}

void FrontFinished(const std::shared_ptr<Device>& d, uint64_t generation);

// Under d->lock: plays the front header's rest, unless paused or already playing.
void ScheduleFront(const std::shared_ptr<Device>& d) {
  // With these checks callers need not know the state: writing behind a playing header, or
  // restarting a device that is not paused, leaves the armed event alone.
  if (d->paused || d->scheduled || d->queue.empty()) return;
  const WAVEHDR* front = d->queue.front();
  d->frontStart = Machine::Peek();
  d->scheduled = true;
  uint64_t generation = ++d->generation;
  // At least one tick, so that an empty header is handed back by the clock, not inside this call.
  Machine::Time rest = DurationOf(*d, front->dwBufferLength - d->frontPlayed);
  std::weak_ptr<Device> weak = d;
  d->pending = Machine::ScheduleEvent(d->frontStart + (rest > 0 ? rest : 1), [weak, generation] {
    if (auto device = weak.lock()) FrontFinished(device, generation);
  });
}

// Under d->lock: the header leaves the device, done.
void Retire(Device& d, WAVEHDR* header, DWORD playedBytes) {
  // The data is copied only now, so what counts is its content when the header leaves the queue.
  // WHDR_PREPARED stays set, which lets the caller write the header again without preparing it.
  d.played.insert(d.played.end(), header->lpData, header->lpData + playedBytes);
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

void StopFront(Device& d) {
  if (d.scheduled) Machine::CancelEvent(d.pending);
  d.scheduled = false;
}

void FrontFinished(const std::shared_ptr<Device>& d, uint64_t generation) {
  WAVEHDR* header;
  {
    std::lock_guard<std::mutex> held(d->lock);
    // An event may already be waiting for the lock when pause or reset cancels it. The scheduled
    // flag catches that, and generation the case where a new event was armed in the meantime.
    if (!d->scheduled || d->generation != generation || d->queue.empty()) return;
    d->scheduled = false;
    header = d->queue.front();
    d->queue.pop_front();
    d->bytesDone += header->dwBufferLength;
    d->frontPlayed = 0;
    Retire(*d, header, header->dwBufferLength);
    ScheduleFront(d);
  }
  // Called after the lock is released: the callback may call waveOutWrite, which takes the same
  // non-recursive mutex and would deadlock.
  Notify(*d, WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
}

// The block align and byte rate are later used as divisors, so zero has to be kept out here.
bool Plays(LPCWAVEFORMATEX f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels != 0 && f->nBlockAlign != 0 &&
         f->nAvgBytesPerSec != 0 && f->nSamplesPerSec != 0;
}

}  // namespace

UINT waveOutGetNumDevs() {
  std::lock_guard<std::mutex> held(g_lock);
  return g_deviceCount;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  if (!caps || size < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
  UINT count = waveOutGetNumDevs();
  if (count == 0) return MMSYSERR_NODRIVER;
  if (deviceId != WAVE_MAPPER && deviceId >= count) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof(*caps));
  caps->vDriverVersion = 0x0100;
  std::strncpy(caps->szPname, kDeviceName, MAXPNAMELEN - 1);
  caps->wChannels = 2;
  caps->dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT hwo, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  UINT count = waveOutGetNumDevs();
  if (count == 0) return MMSYSERR_NODRIVER;
  if (deviceId != WAVE_MAPPER && deviceId >= count) return MMSYSERR_BADDEVICEID;
  DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (!Plays(format)) return WAVERR_BADFORMAT;
  // A query ends here, before the handle pointer is looked at, so it may pass NULL and opens
  // nothing.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!hwo) return MMSYSERR_INVALPARAM;

  auto d = std::make_shared<Device>();
  d->requested = deviceId;
  d->format = *format;
  d->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(callback) : nullptr;
  d->instance = instance;
  {
    std::lock_guard<std::mutex> held(g_lock);
    d->handle = reinterpret_cast<HWAVEOUT>(g_nextHandle++);
    g_devices[d->handle] = d;
  }
  *hwo = d->handle;
  // Sent once the handle is in the table and stored for the caller, so the callback can already
  // use it.
  Notify(*d, WOM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> held(d->lock);
    // Paused headers count too; waveOutReset empties the queue.
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
  }
  {
    std::lock_guard<std::mutex> held(g_lock);
    g_devices.erase(hwo);
  }
  // The handle is already out of the table when the callback runs; d keeps the device alive for
  // it.
  Notify(*d, WOM_CLOSE, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  if (!Find(hwo)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  if (!Find(hwo)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  std::lock_guard<std::mutex> held(d->lock);
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  d->queue.push_back(header);
  ScheduleFront(d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> held(d->lock);
  if (d->paused) return MMSYSERR_NOERROR;
  // Taken while scheduled is still set; after StopFront the time since frontStart would be lost
  // and the header would replay that part.
  d->frontPlayed = FrontProgress(*d, Machine::Peek());
  StopFront(*d);
  d->paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> held(d->lock);
  d->paused = false;
  ScheduleFront(d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::deque<WAVEHDR*> returned;
  {
    std::lock_guard<std::mutex> held(d->lock);
    DWORD progress = FrontProgress(*d, Machine::Peek());
    StopFront(*d);
    returned.swap(d->queue);
    // Only the front header can have played in part; those behind it are returned with nothing
    // added to played.
    for (size_t i = 0; i < returned.size(); ++i) Retire(*d, returned[i], i == 0 ? progress : 0);
    d->bytesDone = 0;
    d->frontPlayed = 0;
    d->paused = false;
  }
  for (WAVEHDR* header : returned) Notify(*d, WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  uint64_t bytes;
  {
    std::lock_guard<std::mutex> held(d->lock);
    bytes = d->bytesDone + FrontProgress(*d, Machine::Poll());
  }
  switch (time->wType) {
    case TIME_SAMPLES:
      // For 4-byte blocks at 176400 bytes per second, 88200 bytes are 22050 samples or 500 ms.
      // Results are cut to 32 bits and so wrap on long playback.
      time->u.sample = static_cast<DWORD>(bytes / d->format.nBlockAlign);
      break;
    case TIME_MS:
      time->u.ms = static_cast<DWORD>(bytes * 1000 / d->format.nAvgBytesPerSec);
      break;
    default:
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<DWORD>(bytes);
      break;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD volume) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!volume) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> held(d->lock);
  *volume = d->volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD volume) {
  auto d = Find(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> held(d->lock);
  d->volume = volume;
  return MMSYSERR_NOERROR;
}

namespace MmWaveOut {

void SetDeviceCount(UINT count) {
  std::lock_guard<std::mutex> held(g_lock);
  g_deviceCount = count > kMaxDevices ? kMaxDevices : count;
}

UINT RequestedDevice(HWAVEOUT hwo) {
  auto d = Find(hwo);
  return d ? d->requested : WAVE_MAPPER;
}

std::vector<BYTE> PlayedData(HWAVEOUT hwo) {
  auto d = Find(hwo);
  if (!d) return {};
  std::lock_guard<std::mutex> held(d->lock);
  // A copy. A header's bytes appear once it is retired, so one still playing is not in it, and
  // reset does not clear what is there.
  return d->played;
}

std::vector<HWAVEOUT> OpenHandles() {
  std::lock_guard<std::mutex> held(g_lock);
  std::vector<HWAVEOUT> handles;
  for (const auto& [handle, device] : g_devices) handles.push_back(handle);
  return handles;
}

}  // namespace MmWaveOut
