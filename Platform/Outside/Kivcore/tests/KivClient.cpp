/*
 * Runs the board driver and the library against a simulated board and records what a client gets
 * back. StartedBoard plugs the board in under a registered driver and takes both away again.
 * StreamClient owns headers and their memory; AddAll queues them, and Callback copies each
 * returned buffer and may queue it again. Callbacks also arrive on the session's pump thread, so
 * the two lists are kept under a lock. EachOnceInOrder then compares them.
 */
#include <gtest/gtest.h>

#include "KivClient.h"

#include "Kernel/MachineClock.h"
#include "WDMinit.h"

namespace KivTest {

namespace {
constexpr const char* kService = "LumoMJPG";
constexpr const char* kBridgePrefix = "PCI\\VEN_11DE";
}  // namespace

// The comma expression resets the machine before the sandbox is made; board and PCI wrapper follow
// in member order.
StartedBoard::StartedBoard(SimBoard::BoardPreset preset, SimBoard::LineSystem lines)
    : registry_((Machine::ResetForTest(), std::make_unique<LumoTesting::RegistrySandbox>())),
      board_(std::make_unique<SimBoard::LumoBoard>(preset)),
      pci_(std::make_unique<SimBoard::BoardOnPci>(*board_)) {
  board_->Fields().SetLineSystem(lines);
  // The driver must be registered before the plug, which looks for one to start the device.
  Machine::Pnp::RegisterDriver(kService, kBridgePrefix, DriverEntry);
  node_ = Machine::Pnp::PlugPciDevice(pci_->Model());
}

// The device goes first, while the board behind it still exists; members are destroyed only after
// this body.
StartedBoard::~StartedBoard() {
  if (node_ != Machine::Pnp::kNoNode) Machine::Pnp::RemoveDevice(node_);
  Machine::Pnp::UnregisterDriver(kService);
}

bool StartedBoard::Started() const { return Machine::Pnp::State(node_) == Machine::Pnp::NodeState::Started; }

StreamClient::StreamClient(size_t count, DWORD bytes) : headers_(count), data_(count, std::vector<BYTE>(bytes)) {
  for (size_t i = 0; i < count; ++i) {
    headers_[i] = {};
    headers_[i].cbSize = BHDR_SIZE;
    // Points into data_[i], which must not be resized while the header is in use.
    headers_[i].pData = data_[i].data();
    headers_[i].cbBuffer = bytes;
  }
}

void StreamClient::AddAll(CKIVStream& stream, LONGLONG (*time)(size_t)) {
  for (size_t i = 0; i < headers_.size(); ++i) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Recorded before AddBuffer, since a running pump may hand the buffer back before that call
      // returns.
      added_.push_back(&headers_[i]);
    }
    const LONGLONG t = time ? time(i) : -1;
    const CRefTime at(t);
    // Time 0 is a real time; only a negative one is passed as null.
    EXPECT_EQ(stream.AddBuffer(&headers_[i], t >= 0 ? &at : nullptr), 0);
  }
}

int STDMETHODCALLTYPE StreamClient::Callback(void*, DWORD message, DWORD user, DWORD param1, DWORD param2) {
  auto* self = reinterpret_cast<StreamClient*>(static_cast<uintptr_t>(user));
  auto* hdr = reinterpret_cast<BUFFERHDR*>(static_cast<uintptr_t>(param1));
  CKIVStream* again = nullptr;
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    if (message == KIV_MSG_STOPPED) ++self->stopped_;
    if (message == KIV_MSG_RUNNING) ++self->running_;
    if (message != KIV_MSG_DONE) return 0;
    const size_t length = hdr->dwLength > 0 ? static_cast<size_t>(hdr->dwLength) : 0;
    // Copied now, because a recycled buffer will be filled again.
    self->returned_.push_back({hdr, param2, std::vector<BYTE>(hdr->pData, hdr->pData + length)});
    again = self->recycle_;
    if (again) self->added_.push_back(hdr);
  }
  // Queued again outside lock_, as AddBuffer takes the session's own lock.
  if (again) {
    hdr->dwLength = 0;
    again->AddBuffer(hdr, nullptr);
  }
  return 0;
}

std::vector<BUFFERHDR*> StreamClient::Added() const {
  std::lock_guard<std::mutex> hold(lock_);
  return added_;
}

std::vector<Done> StreamClient::Returned() const {
  std::lock_guard<std::mutex> hold(lock_);
  return returned_;
}

::testing::AssertionResult EachOnceInOrder(const StreamClient& c) {
  const auto added = c.Added();
  const auto returned = c.Returned();
  if (added.size() != returned.size())
    return ::testing::AssertionFailure() << added.size() << " added, " << returned.size() << " handed back";
  // A recycled header is listed once per round: added A, B, A must return as A, B, A.
  for (size_t i = 0; i < added.size(); ++i)
    if (added[i] != returned[i].Hdr) return ::testing::AssertionFailure() << "buffer " << i << " out of order";
  return ::testing::AssertionSuccess();
}

}  // namespace KivTest
