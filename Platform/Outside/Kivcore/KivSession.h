// What stands behind a driver object's handle word: the board, the records of its streams,
// the buffers the streams hold, and the thread that moves buffers between the streams and the
// driver's mapped buffers (capture fills them, playback shows and plays them).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "KivBuffer.h"
#include "KivDevice.h"
#include "KivState.h"

namespace Kiv {

class Session;

// PCM of one or two channels of 8 or 16 bits, its derived fields consistent: what the board's
// audio codec takes.
bool PlayableWave(const WAVEFORMATEX& w);

inline constexpr LONG kNoSlot = -1;

struct Entry {
  Buffer* Hdr;
  LONGLONG Time;          // 100 ns; -1 without a time
  LONG Slot = kNoSlot;    // playback: the driver buffer that holds its copy
};

// A callback to make once the lock is left.
struct Message {
  KivStreamCallback Callback;
  void* Source;
  DWORD Code;
  DWORD User;
  DWORD Param1;
  DWORD Param2;
};

struct Stream {
  Session* Owner;
  DWORD Kind;
  KivStreamCallback Callback;
  DWORD User;
  std::deque<Entry> Queue;  // added, not yet with the driver
  std::deque<Entry> Driver;  // playback: copied into the driver's buffers, not yet given back
  DWORD Filled = 0;          // capture audio: bytes already in the front buffer
  CRefTime Now;
};

class Session {
 public:
  Session(DWORD workModes, KivStreamCallback callback, DWORD user);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool OpenBoard() { return device_.Open(); }
  LONG Start();
  LONG Stop();
  LONG Reset();
  LONG GetState(KIVSTATE* state) const;
  LONG SetState(const KIVSTATE* state);
  LONG DoOne(DWORD kind, Buffer* first);

  Stream* OpenStream(DWORD kind, const void* format, KivStreamCallback callback, DWORD user);
  LONG CloseStream(Stream* stream);
  LONG AddBuffer(Stream* stream, Buffer* hdr, const CRefTime* time);
  LONG GetStreamState(const Stream* stream, KIVSTATE* state) const;
  LONG SetStreamState(Stream* stream, const KIVSTATE* state);
  const CRefTime& TimeOf(Stream* stream) const;

 private:
  class Lock {
   public:
    explicit Lock(const Session& s) : cs_(&s.lock_) { EnterCriticalSection(cs_); }
    ~Lock() { LeaveCriticalSection(cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    CRITICAL_SECTION* cs_;
  };
  static DWORD WINAPI PumpProc(LPVOID session);
  void Pump();
  Stream* Find(DWORD kind) const;
  void Deliver(std::vector<Message>& messages);
  void Say(std::vector<Message>& out, Stream* s, DWORD code, DWORD p1, DWORD p2) const;
  void TellDriver(DWORD code, DWORD p1);
  bool StartPump();
  void StopPump();
  void HandBack(Stream* s, std::deque<Entry>& entries, bool empty, std::vector<Message>& out);
  void SayToMedia(std::vector<Message>& out, DWORD code) const;
  // Tells the 'vids' and 'auds' streams and the driver callback, outside the lock.
  void Announce(DWORD streamCode, DWORD driverCode);
  LONG Resume();
  void EndStream();

  // Records (KivRecords.cpp).
  void DefaultRecords();
  DWORD CapabilityWord() const;
  LumoModeParams CaptureBlock() const;
  LumoModeParams PlayBlock() const;
  DWORD FramePeriod100ns() const;
  DWORD MaxFrameBytes() const;

  // Capture (KivCapture.cpp).
  LONG StartCapture();
  void CaptureStep(std::vector<Message>& out);
  void TakeVideo(Stream* s, LumoBufferHeader* h, std::vector<Message>& out);
  void TakeAudio(Stream* s, LumoBufferHeader* h, std::vector<Message>& out);

  // Playback (KivPlay.cpp).
  LONG StartPlay(std::vector<Message>& out);
  void PlayStep(std::vector<Message>& out);
  void FollowShownBuffer();
  void FeedVideo(Stream* s);
  void FeedAudio(Stream* s, std::vector<Message>& out);
  void ReturnShown(Stream* s, std::vector<Message>& out);
  DWORD StampOf(const Entry& e);

  const DWORD mode_;
  const KivStreamCallback callback_;
  const DWORD user_;
  Device device_;
  mutable CRITICAL_SECTION lock_;
  std::vector<std::unique_ptr<Stream>> streams_;
  HANDLE pump_ = nullptr;
  std::atomic<bool> running_{false};
  bool started_ = false;   // the driver's stream runs
  bool armed_ = false;     // playback set up, waiting for its first buffer
  bool held_ = false;      // playback paused by Stop, the driver keeping its buffers
  bool rendering_ = false; // the board shows single frames (render mode)
  LumoModeParams block_{};

  // Capture positions.
  bool haveFirst_ = false;
  DWORD firstFrame_ = 0;
  ULONGLONG audioFrames_ = 0;
  // Playback ring positions and counts.
  DWORD videoNext_ = 0;
  DWORD audioNext_ = 0;
  DWORD afterShown_ = 0;
  DWORD lastStamp_ = 0;
  DWORD drawn_ = 0;

  KivVideoParams v0pr_{};
  KivVideoHardware vhpr_{};
  KivWaveParams wawp_{};
  KivAudioHardware ahpr_{};
  KivOverlayParams ovpr_{};
  KivWindow hwnd_{};
  KivUpdate updt_{};
  KivAllParams allp_{};
  KivFrameBase vhbs_{};
  BITMAPINFOHEADER playFormat_{};
};

}  // namespace Kiv
