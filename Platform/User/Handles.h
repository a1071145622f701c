// The handle table of the emulated machine. Every kernel32 object (event, thread, file, device
// open...) is an Object behind a HANDLE owned by the process that created it; a handle used from
// another process is invalid there, as on the target.
#pragma once

#include <memory>

#include "Kernel/MachineWait.h"
#include "Win/WinTypes.h"

namespace UserHandles {

// Waitable objects answer Machine::Waitable under their Machine::ObjectLock; `thread` is
// the waiting thread's id.
class Object : public Machine::Waitable {
 public:
  virtual ~Object() = default;
  virtual bool IsWaitable() const { return false; }
  bool IsSignaledFor(uint32_t) const override { return false; }
  // A wait was satisfied by this object (auto-reset, semaphore count, mutex ownership).
  void Satisfy(uint32_t) override {}
  // The last handle to the object is being closed.
  virtual void OnLastClose() {}
};

HANDLE Insert(std::shared_ptr<Object> object);
// The object behind a handle of the current process, or nullptr (ERROR_INVALID_HANDLE set).
std::shared_ptr<Object> Lookup(HANDLE h);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(Lookup(h));
}
// Removes the handle; false when it was not a handle of the current process.
bool Remove(HANDLE h);
// Handles still open in a process (for leak checks).
size_t CountOpen(DWORD processId);

}  // namespace UserHandles
