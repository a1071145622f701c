// Kivcore: the capture interface library over the board driver. A driver object opens the
// board in a work mode; streams of it carry video and audio buffers (capture fills them,
// playback shows and plays them) and the records of the board's inputs and overlay.
#pragma once

#include "KivApi.h"
#include "KivState.h"

class KIV_API CKIVDriver {
 public:
  CKIVDriver();
  ~CKIVDriver();
  CKIVDriver(const CKIVDriver&) = delete;
  CKIVDriver& operator=(const CKIVDriver&) = delete;

  LONG Open(DWORD workModes, KivStreamCallback callback, DWORD user);
  // A playback that Stop holds keeps its buffers and its time, and Start goes on from there;
  // Reset ends it and hands every buffer back.
  LONG Start();
  LONG Stop();
  LONG Reset();
  LONG Close();
  LONG GetState(KIVSTATE* state) const;
  LONG SetState(KIVSTATE* state);
  LONG DoOne(DWORD fourcc, BUFFERHDR* first, BUFFERHDR* second);

  DWORD m_hDriver;  // non-zero while open
  DWORD m_dwReserved;
  DWORD m_dwVersion;
};
static_assert(sizeof(CKIVDriver) == 12);

class KIV_API CKIVStream {
 public:
  CKIVStream();
  ~CKIVStream();
  CKIVStream(const CKIVStream&) = delete;
  CKIVStream& operator=(const CKIVStream&) = delete;

  LONG Open(CKIVDriver* driver, DWORD fourcc, const void* format, KivStreamCallback callback, DWORD user);
  LONG Close();
  LONG GetState(KIVSTATE* state) const;
  LONG SetState(KIVSTATE* state);
  LONG AddBuffer(BUFFERHDR* hdr, const CRefTime* time);
  const CRefTime& GetTime() const;

  DWORD m_hStream;  // non-zero while open
};
static_assert(sizeof(CKIVStream) == 4);
