// What the audio and video channels need of the instance that owns them: its reader, the host
// its outputs are given, the play position and direction that pace the samples, and where the
// video window lets video be drawn. The worker thread's pumps read the position and direction
// while the MCI caller moves them, so the owner answers them safely from any thread.
#pragma once

#include "AviSource.h"
#include "OutputHost.h"
#include "Win/WinGdi.h"

class CChannelOwner {
 public:
  virtual CAVISource& Source() = 0;
  virtual COutputHost* Host() = 0;
  // The play position (100 ns from the material's start).
  virtual CRefTime Position() = 0;
  virtual BOOL Forward() = 0;
  // The video window: NULL while none exists. Its kept device context is NULL until taken.
  virtual HWND VideoWindow() = 0;
  virtual HDC VideoWindowDC() = 0;
  // The window's client rectangle, in client coordinates.
  virtual RECT VideoWindowRect() = 0;

 protected:
  ~CChannelOwner() = default;
};

// One millisecond of play time (100 ns units).
constexpr REFERENCE_TIME kChannelMillisecond = 10000;
// How far samples are delivered ahead of the play position, beyond their stream's own lead.
constexpr REFERENCE_TIME kChannelLead = 400 * kChannelMillisecond;
