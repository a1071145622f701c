// A board of a preset started by the Plug and Play manager, and a client of the library that
// keeps every buffer handed back to it, as the capture server and the board outputs use it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "BufferHdr.h"
#include "Kernel/PnpManager.h"
#include "Kivcore.h"
#include "Testing/RegistrySandbox.h"

namespace KivTest {

class StartedBoard {
 public:
  StartedBoard(SimBoard::BoardPreset preset, SimBoard::LineSystem lines);
  ~StartedBoard();
  bool Started() const;
  SimBoard::LumoBoard& Board() { return *board_; }

 private:
  std::unique_ptr<LumoTesting::RegistrySandbox> registry_;
  std::unique_ptr<SimBoard::LumoBoard> board_;
  std::unique_ptr<SimBoard::BoardOnPci> pci_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
};

struct Done {
  BUFFERHDR* Hdr;
  DWORD Time;
  std::vector<BYTE> Data;  // what the buffer held when it came back
};

// The buffers of one stream: added in order, handed back through message 1.
class StreamClient {
 public:
  StreamClient(size_t count, DWORD bytes);
  // Adds every buffer, each with the time `time(i)` (none when it returns -1).
  void AddAll(CKIVStream& stream, LONGLONG (*time)(size_t) = nullptr);
  // Added again as each comes back, while `stream` is set.
  void Recycle(CKIVStream* stream) { recycle_ = stream; }
  // The user word that makes Callback reach this client.
  DWORD User() { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)); }
  static int STDMETHODCALLTYPE Callback(void* source, DWORD message, DWORD user, DWORD param1, DWORD param2);

  std::vector<BUFFERHDR*> Added() const;
  std::vector<Done> Returned() const;
  int Stopped() const { return stopped_; }
  int Running() const { return running_; }
  BUFFERHDR* Header(size_t i) { return &headers_[i]; }
  std::vector<BYTE>& Bytes(size_t i) { return data_[i]; }

 private:
  mutable std::mutex lock_;
  std::vector<BUFFERHDR> headers_;
  std::vector<std::vector<BYTE>> data_;
  std::vector<BUFFERHDR*> added_;
  std::vector<Done> returned_;
  CKIVStream* recycle_ = nullptr;
  int stopped_ = 0;
  int running_ = 0;
};

// True when the handed-back headers are the added ones, each once, in the order added.
::testing::AssertionResult EachOnceInOrder(const StreamClient& c);

}  // namespace KivTest
