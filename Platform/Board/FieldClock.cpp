/*
 * Derives the video field number and field start from the machine time, and calls listeners
 * through a chain of events with one pending at a time. The mutable state sits in a shared block
 * behind one mutex; a scheduled event reaches it through a weak pointer, so a pending event does
 * not keep it alive. A restart or loss of signal raises the generation number and cancels the
 * pending event. ScheduleNext takes the mutex itself, so the methods that change state release it
 * before calling.
 */
#include "Board/FieldClock.h"

namespace SimBoard {

struct FieldClock::Shared {
  mutable std::mutex lock;
  LineSystem lines;
  bool signal = true;
  Machine::Time origin = 0;
  State frozen{false, 0, 0};
  uint64_t generation = 0;  // bumped by every restart: stale events do nothing
  Machine::EventId event = 0;
  bool eventPending = false;
  uint64_t nextField = 1;
  std::vector<std::function<void(uint64_t)>> listeners;

  Machine::Time StartOf(uint64_t field) const {
    if (lines == LineSystem::Lines625) return origin + static_cast<Machine::Time>(field) * kPeriod625;
    // Multiplying before dividing keeps the lost third of a unit from adding up: fields 1, 2 and 3
    // start 166833, 333666 and 500500 units after the origin.
    return origin + static_cast<Machine::Time>(field) * kPeriod525Times3 / 3;
  }

  State AtLocked(Machine::Time time) const {
    if (!signal) return frozen;
    // A time before the restart counts as field 0, which also keeps the subtraction below from
    // going under zero.
    if (time < origin) return {true, 0, origin};
    const Machine::Time elapsed = time - origin;
    // At elapsed 166833 the 525-line estimate is 500499 / 500500 = 0, yet field 1 starts at
    // exactly that time, so the loops below correct it.
    uint64_t field = lines == LineSystem::Lines625 ? static_cast<uint64_t>(elapsed / kPeriod625)
                                                    : static_cast<uint64_t>(elapsed * 3 / kPeriod525Times3);
    // Integer rounding of the 525-line period: step to the field whose start is not after `time`.
    while (StartOf(field + 1) <= time) ++field;
    while (field > 0 && StartOf(field) > time) --field;
    return {true, field, StartOf(field)};
  }
};

FieldClock::FieldClock(LineSystem lines) : shared_(std::make_shared<Shared>()) {
  shared_->lines = lines;
  std::lock_guard<std::mutex> hold(shared_->lock);
  RestartLocked();
}

FieldClock::~FieldClock() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  ++shared_->generation;
  if (shared_->eventPending) Machine::CancelEvent(shared_->event);
  shared_->eventPending = false;
}

void FieldClock::RestartLocked() {
  ++shared_->generation;
  if (shared_->eventPending) Machine::CancelEvent(shared_->event);
  shared_->eventPending = false;
  shared_->origin = Machine::Peek();
  // Field 0 begins at the restart itself; the first start that listeners hear of is field 1.
  shared_->nextField = 1;
}

void FieldClock::SetLineSystem(LineSystem lines) {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->lines = lines;
    RestartLocked();
  }
  ScheduleNext(shared_);
}

void FieldClock::SetSignal(bool present) {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (present == shared_->signal) return;
    if (!present) {
      // Must run while signal is still true: once it is false, AtLocked only returns the old
      // frozen state.
      shared_->frozen = shared_->AtLocked(Machine::Peek());
      shared_->frozen.Signal = false;
      shared_->signal = false;
      ++shared_->generation;
      if (shared_->eventPending) Machine::CancelEvent(shared_->event);
      shared_->eventPending = false;
      return;
    }
    shared_->signal = true;
    RestartLocked();
  }
  ScheduleNext(shared_);
}

LineSystem FieldClock::Lines() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->lines;
}

FieldClock::State FieldClock::At(Machine::Time time) const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->AtLocked(time);
}

Machine::Time FieldClock::FieldStartTime(uint64_t field) const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->StartOf(field);
}

void FieldClock::AddListener(std::function<void(uint64_t field)> listener) {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->listeners.push_back(std::move(listener));
  }
  ScheduleNext(shared_);
}

// Field events exist only while someone listens, so a board nobody watches adds nothing to
// the machine's time line.
void FieldClock::ScheduleNext(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::mutex> hold(shared->lock);
  if (!shared->signal || shared->listeners.empty() || shared->eventPending) return;
  const uint64_t generation = shared->generation;
  const uint64_t field = shared->nextField;
  std::weak_ptr<Shared> weak = shared;
  shared->eventPending = true;
  shared->event = Machine::ScheduleEvent(shared->StartOf(field), [weak, generation, field] {
    std::shared_ptr<Shared> s = weak.lock();
    if (!s) return;
    std::vector<std::function<void(uint64_t)>> listeners;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      if (s->generation != generation) return;
      s->eventPending = false;
      s->nextField = field + 1;
      // The copy lets listeners run without the mutex, so they can call At or AddListener; one
      // added there first hears the next field.
      listeners = s->listeners;
    }
    for (auto& listener : listeners) listener(field);
    // If a listener has already caused the next event to be scheduled, eventPending makes this
    // call return.
    ScheduleNext(s);
  });
}

}  // namespace SimBoard
