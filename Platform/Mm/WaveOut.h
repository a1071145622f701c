// The winmm wave-out subset. The machine has 0, 1 or 2 wave-out devices (one by default); an
// open device plays the headers written to it in order, each taking its length at the format's
// byte rate on the machine clock, and hands each back with WOM_DONE.
#pragma once

#include <cstddef>
#include <vector>

#include "User/TimePeriod.h"
#include "Win/MmReg.h"
#include "Win/WinTypes.h"

struct HWAVEOUT__;
typedef HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

#define WAVE_MAPPER (static_cast<UINT>(-1))
#define WAVE_FORMAT_QUERY 0x0001u
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_FUNCTION 0x00030000u

#define WOM_OPEN 0x3BBu
#define WOM_CLOSE 0x3BCu
#define WOM_DONE 0x3BDu

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

typedef struct wavehdr_tag {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct wavehdr_tag* lpNext;
  DWORD_PTR reserved;
} WAVEHDR, *PWAVEHDR, *LPWAVEHDR;
static_assert(sizeof(WAVEHDR) == 32);
static_assert(offsetof(WAVEHDR, dwBufferLength) == 4);
static_assert(offsetof(WAVEHDR, dwFlags) == 16);
static_assert(offsetof(WAVEHDR, lpNext) == 24);

#define MAXPNAMELEN 32
typedef struct tagWAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  CHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
} WAVEOUTCAPSA, *LPWAVEOUTCAPSA;
typedef WAVEOUTCAPSA WAVEOUTCAPS;
typedef LPWAVEOUTCAPSA LPWAVEOUTCAPS;
static_assert(sizeof(WAVEOUTCAPSA) == 52);
static_assert(offsetof(WAVEOUTCAPSA, dwFormats) == 40);

#define WAVECAPS_VOLUME 0x0004u
#define WAVECAPS_LRVOLUME 0x0008u

#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u

typedef struct mmtime_tag {
  UINT wType;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
    DWORD ticks;
    struct {
      BYTE hour, min, sec, frame, fps, dummy;
      BYTE pad[2];
    } smpte;
    struct {
      DWORD songptrpos;
    } midi;
  } u;
} MMTIME, *LPMMTIME;
static_assert(sizeof(MMTIME) == 12);

typedef void(CALLBACK* LPWAVECALLBACK)(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                                       DWORD_PTR param2);

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size);
#define waveOutGetDevCaps waveOutGetDevCapsA
// Only PCM with a non-zero block align and byte rate plays; the callback is CALLBACK_NULL or
// CALLBACK_FUNCTION.
MMRESULT waveOutOpen(LPHWAVEOUT hwo, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
// Stops playing, hands every queued header back done and sets the position to 0.
MMRESULT waveOutReset(HWAVEOUT hwo);
// TIME_BYTES, TIME_SAMPLES or TIME_MS of what has played since open or the last reset; any other
// type is answered in bytes, as the real device does.
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size);
MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD volume);
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD volume);

namespace MmWaveOut {
constexpr UINT kMaxDevices = 2;
// For tests: how many wave-out devices the machine has (0 to kMaxDevices). Only while none is open.
void SetDeviceCount(UINT count);
// The device id an open handle asked for (WAVE_MAPPER or a device number).
UINT RequestedDevice(HWAVEOUT hwo);
// Every byte the handle has played, in order, since it was opened.
std::vector<BYTE> PlayedData(HWAVEOUT hwo);
// The open handles, oldest first: how a test finds the device a driver opened.
std::vector<HWAVEOUT> OpenHandles();
}  // namespace MmWaveOut
