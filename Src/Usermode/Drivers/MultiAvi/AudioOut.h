// The audio channel's output device, modelled on the waveOut calls.
#pragma once

#include "BufferHdr.h"
#include "OutDevice.h"
#include "Win/MmReg.h"

// Results besides 0 and the device's own errors.
constexpr long AUDIOOUT_NODEVICE = 6;      // no device, or not open
constexpr long AUDIOOUT_NOMEM = 7;         // no memory, no free slot, or refused
constexpr long AUDIOOUT_NODATA = 11;       // a sample without data
constexpr long AUDIOOUT_TIMEOUT = -100;    // a reset that did not drain

class IAudioOut : public IOutDevice {
 public:
  // The callback, user word and flags are ignored by every output.
  virtual long Open(WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR user, DWORD flags) = 0;
  virtual long Close() = 0;
  virtual long PrepareHeader(void* header, UINT size) = 0;
  virtual long UnprepareHeader(void* header, UINT size) = 0;
  // Takes the sample's data; with `fill` a part-filled slot may wait for more.
  virtual long Write(BUFFERHDR* sample, BOOL fill) = 0;
  virtual long Pause() = 0;
  virtual long Restart() = 0;
  virtual long Reset() = 0;
  virtual long GetVolume(DWORD* volume) = 0;
  virtual long SetVolume(DWORD volume) = 0;

 protected:
  ~IAudioOut() = default;
};
