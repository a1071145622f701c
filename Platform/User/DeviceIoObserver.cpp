/*
 * Holds one process-wide observer of device control calls, replaced and called under one lock.
 */
#include <mutex>

#include "User/DeviceIo.h"

namespace UserDevices {

namespace {

std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}

ControlObserver& Observer() {
  static ControlObserver observer;
  return observer;
}

}  // namespace

void SetControlObserver(ControlObserver observer) {
  std::lock_guard<std::mutex> hold(ObserverLock());
  Observer() = std::move(observer);
}

void ObserveControl(DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize) {
  // The observer runs with the lock held and std::mutex is not recursive, so it must not call
  // SetControlObserver or DeviceIoControl.
  std::lock_guard<std::mutex> hold(ObserverLock());
  if (Observer()) Observer()(ioControlCode, inBuffer, inBufferSize);
}

}  // namespace UserDevices
