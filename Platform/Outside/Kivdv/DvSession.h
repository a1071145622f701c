// What stands behind a DV driver object: the DV output device, the streams' queued buffers,
// the records and the thread that sends one frame each frame duration.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "KivBuffer.h"
#include "KivState.h"
#include "User/WinBase.h"

namespace KivDv {

struct Entry {
  Kiv::Buffer* Hdr;
  LONGLONG Time;  // 100 ns; -1 without one
};

struct Stream {
  class Session* Owner;
  DWORD Kind;
  KivStreamCallback Callback;
  DWORD User;
  std::deque<Entry> Queue;
  CRefTime Now;
};

class Session {
 public:
  Session(KivStreamCallback callback, DWORD user);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool OpenDevice();
  LONG Start();
  LONG Stop();
  LONG Reset();
  LONG GetState(DWORD kind, KIVSTATE* state) const;
  LONG SetState(DWORD kind, const KIVSTATE* state);
  LONG DoOne(DWORD kind, Kiv::Buffer* frame);

  Stream* OpenStream(DWORD kind, KivStreamCallback callback, DWORD user);
  LONG CloseStream(Stream* s);
  LONG AddBuffer(Stream* s, Kiv::Buffer* hdr, const CRefTime* time);
  const CRefTime& TimeOf(const Stream* s) const;

 private:
  struct Done {
    Stream* S;
    Kiv::Buffer* Hdr;
  };
  static DWORD WINAPI PumpProc(LPVOID session);
  void Pump();
  void SendStep(std::vector<Done>& done);
  void Deliver(std::vector<Done>& done);
  Stream* Find(DWORD kind) const;
  LONGLONG Duration() const;

  const KivStreamCallback callback_;
  const DWORD user_;
  mutable CRITICAL_SECTION lock_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::map<DWORD, std::vector<BYTE>> records_;  // the last record set under each tag
  HANDLE pump_ = nullptr;
  std::atomic<bool> running_{false};
  bool open_ = false;
  DWORD drawn_ = 0;
  LONGLONG position_ = 0;  // 100 ns: where the next frame goes out
};

}  // namespace KivDv
