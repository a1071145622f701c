// Kivdv: the DV twin of the capture interface library. The same calls as Kivcore drive the
// machine's DV output device: 'vids' frames go out one frame duration apart at their times,
// 'auds' blocks with them; DoOne sends a single frame at once.
#pragma once

#include "KivApi.h"
#include "KivState.h"

class KIV_API CKIVDriverDV {
 public:
  CKIVDriverDV();
  ~CKIVDriverDV();
  CKIVDriverDV(const CKIVDriverDV&) = delete;
  CKIVDriverDV& operator=(const CKIVDriverDV&) = delete;

  LONG Open(DWORD workModes, KivStreamCallback callback, DWORD user);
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
static_assert(sizeof(CKIVDriverDV) == 12);

class KIV_API CKIVStreamDV {
 public:
  CKIVStreamDV();
  ~CKIVStreamDV();
  CKIVStreamDV(const CKIVStreamDV&) = delete;
  CKIVStreamDV& operator=(const CKIVStreamDV&) = delete;

  LONG Open(CKIVDriverDV* driver, DWORD fourcc, const void* format, KivStreamCallback callback, DWORD user);
  LONG Close();
  LONG GetState(KIVSTATE* state) const;
  LONG SetState(KIVSTATE* state);
  LONG AddBuffer(BUFFERHDR* hdr, const CRefTime* time);
  const CRefTime& GetTime() const;

  DWORD m_hStream;  // non-zero while open
};
static_assert(sizeof(CKIVStreamDV) == 4);
