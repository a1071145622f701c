// Upstream filters for the synchronisation filter's tests: a feeder whose samples the test
// pushes on its own thread, and a paced source that sends a script of samples, each at its
// own machine time, from its streaming thread.
#pragma once

#include <optional>
#include <vector>

#include "DirectShow/BaseClasses/Source.h"
#include "Kernel/MachineClock.h"

namespace SyncTesting {

struct ScriptedSample {
  Machine::Time due = 0;  // after the source's epoch
  std::optional<REFERENCE_TIME> start, stop;
  std::optional<LONGLONG> mediaStart, mediaStop;
  LONG length = 0;
  DWORD tag = 0;  // written into the first bytes: which sample this is
  bool syncPoint = true, discontinuity = false, preroll = false;
};

// 16-bit stereo PCM at `rate` samples a second, in a WAVEFORMATEX block.
CMediaType PcmType(DWORD rate, DWORD bytesPerSecond);
CMediaType VideoType(bool temporalCompression = false);
DWORD TagOf(const std::vector<BYTE>& bytes);

// One output pin; Push sends a sample downstream on the caller's thread.
class Feeder : public CBaseFilter {
 public:
  Feeder(const CMediaType& type, LONG buffers, LONG bufferSize);
  ~Feeder() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* OutputPin();
  HRESULT Push(const ScriptedSample& s);

 private:
  class Pin;
  CCritSec lock_;
  Pin* pin_;
};

// Sends its script from its streaming thread, then the end of the stream.
class PacedSource : public CSource {
 public:
  PacedSource(const CMediaType& type, std::vector<ScriptedSample> script, LONG bufferSize);
  IPin* OutputPin() { return GetPin(0); }
  // Machine time that the samples' due times count from.
  void SetEpoch(Machine::Time epoch);

 private:
  class Stream;
  Stream* stream_;
};

}  // namespace SyncTesting
