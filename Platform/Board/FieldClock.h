// The timing of the video signal at the board's input: field starts on the machine clock.
// The state at any moment is computed from the time, so a poll sees the exact field whatever
// order events fire in; listeners get a scheduled event at each field start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Kernel/MachineClock.h"

namespace SimBoard {

enum class LineSystem { Lines525, Lines625 };

class FieldClock {
 public:
  // A 525-line field lasts 1001/60 ms (166833.3 units of 100 ns), a 625-line field 20 ms.
  static constexpr Machine::Time kPeriod525Times3 = 500500;
  static constexpr Machine::Time kPeriod625 = 200000;

  struct State {
    bool Signal;
    uint64_t Field;             // field starts since the signal (re)started; the first is 0
    Machine::Time FieldStart;   // when the current field began
  };

  explicit FieldClock(LineSystem lines = LineSystem::Lines625);
  ~FieldClock();
  FieldClock(const FieldClock&) = delete;
  FieldClock& operator=(const FieldClock&) = delete;

  // Both restart the field sequence at the current time.
  void SetLineSystem(LineSystem lines);
  // The "no signal" switch: without a signal the state freezes and no field starts.
  void SetSignal(bool present);

  LineSystem Lines() const;
  State At(Machine::Time time) const;
  State Now() const { return At(Machine::Peek()); }
  // Start time of field n of the current run.
  Machine::Time FieldStartTime(uint64_t field) const;

  // Called at each field start with the field number, on the thread that moves the clock.
  void AddListener(std::function<void(uint64_t field)> listener);

 private:
  struct Shared;
  void RestartLocked();
  static void ScheduleNext(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace SimBoard
