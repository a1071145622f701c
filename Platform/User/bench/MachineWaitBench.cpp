// The emulated machine's waits in real time mode, side by side with the same pattern on plain
// host primitives in the same run:
//   - event ping-pong: two threads hand the turn back and forth through two auto-reset events
//     (SetEvent + WaitForSingleObject), against two std::binary_semaphore;
//   - a critical section that two threads take in turn for a short stretch of work, against a
//     std::mutex;
//   - the ping-pong again while 32 bystander threads are blocked on objects of their own, on the
//     same pair of threads as the ping-pong without them.
// Each figure is the median of several rounds. Prints one line per pattern, the bystanders'
// extra cost (the median of what they cost the pair of each round), and last
// "machine-wait ratio: X": the worst, over the patterns, of the plain primitive's time divided
// by ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "Kernel/MachineClock.h"
#include "User/WinBase.h"

namespace {

constexpr int kRounds = 9;
constexpr int kHandoffs = 50000;     // round trips per ping-pong round
constexpr int kSectionTurns = 400000;  // entries per thread per critical-section round
constexpr int kBystanders = 32;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double machine;  // microseconds per unit, median of kRounds
  double plain;
  double Ratio() const { return plain / machine; }
};

double Run(int units, void (*body)()) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / units;
}

// The two take turns at going first, round by round, so that neither always meets the host
// busier than the other.
Figures Measure(int units, void (*machine)(), void (*plain)()) {
  std::vector<double> m, p;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2) m.push_back(Run(units, machine));
    p.push_back(Run(units, plain));
    if (!(round % 2)) m.push_back(Run(units, machine));
  }
  return {Median(m), Median(p)};
}

// Runs `partner` on an emulated thread while the caller runs `own`, and waits for both.
void Pair(const std::function<void()>& own, std::function<void()> partner) {
  struct Arg {
    std::function<void()> body;
  } arg{std::move(partner)};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        static_cast<Arg*>(p)->body();
        return 0;
      },
      &arg, 0, nullptr);
  own();
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}

// A short stretch of work inside the lock and another outside it, the same for both, so that
// the other thread is waiting when the section is left.
volatile unsigned g_work = 0;
void Work() {
  for (int i = 0; i < 8; ++i) g_work = g_work + 1;
}
volatile unsigned g_outside = 0;
void WorkOutside() {
  for (int i = 0; i < 8; ++i) g_outside = g_outside + 1;
}

void MachineSection() {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  auto loop = [&] {
    for (int i = 0; i < kSectionTurns; ++i) {
      EnterCriticalSection(&cs);
      Work();
      LeaveCriticalSection(&cs);
      WorkOutside();
    }
  };
  Pair(loop, loop);
  DeleteCriticalSection(&cs);
}

void PlainSection() {
  std::mutex m;
  auto loop = [&] {
    for (int i = 0; i < kSectionTurns; ++i) {
      {
        std::lock_guard<std::mutex> hold(m);
        Work();
      }
      WorkOutside();
    }
  };
  std::thread partner(loop);
  loop();
  partner.join();
}

// Bystander threads, each blocked on an object of its own until released.
class MachineBystanders {
 public:
  MachineBystanders() {
    for (int i = 0; i < kBystanders; ++i) {
      events_.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
      threads_.push_back(CreateThread(
          nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); },
          events_.back(), 0, nullptr));
    }
    Sleep(100);  // all of them asleep
  }
  ~MachineBystanders() {
    for (HANDLE e : events_) SetEvent(e);
    WaitForMultipleObjects(kBystanders, threads_.data(), TRUE, INFINITE);
    for (HANDLE h : events_) CloseHandle(h);
    for (HANDLE h : threads_) CloseHandle(h);
  }

 private:
  std::vector<HANDLE> events_, threads_;
};

class PlainBystanders {
 public:
  PlainBystanders() : released_(kBystanders) {
    for (int i = 0; i < kBystanders; ++i) threads_.emplace_back([this, i] { released_[i].acquire(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PlainBystanders() {
    for (auto& r : released_) r.release();
    for (auto& t : threads_) t.join();
  }

 private:
  struct Gate : std::binary_semaphore {
    Gate() : std::binary_semaphore(0) {}
  };
  std::vector<Gate> released_;
  std::vector<std::thread> threads_;
};


// Microseconds per round trip of `handoffs` turns of `turn`.
template <class Turn>
double Timed(Turn turn) {
  const auto start = Clock::now();
  for (int i = 0; i < kHandoffs; ++i) turn();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kHandoffs;
}

// One pair of threads plays the ping-pong alone, then with the bystanders blocked beside it, then
// alone again: the crowd is measured on the same two threads, placed where the host put them,
// as the game without it (the mean of the runs before and after). Which processors a new pair
// lands on changes a round trip several times over, far more than any crowd. Each counted run
// follows a run that is not counted, in which the host settles the pair again: the first
// handoffs after a change (a new pair; the pause while the bystanders come up or go) are the
// slowest.
struct Phases {
  double alone, crowd;
  double Cost() const { return crowd / alone - 1; }
};
constexpr int kPhases = 6;  // a settling run before each of: alone, with the crowd, alone again

template <class Turn, class Crowd>
Phases PlayPhases(Turn turn) {
  Timed(turn);
  const double before = Timed(turn);
  double crowd;
  {
    Crowd bystanders;
    Timed(turn);
    crowd = Timed(turn);
  }
  Timed(turn);
  const double after = Timed(turn);
  return {(before + after) / 2, crowd};
}

Phases MachinePhases() {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto turn = [&] {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  };
  Phases phases{};
  Pair([&] { phases = PlayPhases<decltype(turn), MachineBystanders>(turn); },
       [&] {
         for (int i = 0; i < kPhases * kHandoffs; ++i) {
           WaitForSingleObject(ping, INFINITE);
           SetEvent(pong);
         }
       });
  CloseHandle(ping);
  CloseHandle(pong);
  return phases;
}

Phases PlainPhases() {
  std::binary_semaphore ping(0), pong(0);
  std::thread partner([&] {
    for (int i = 0; i < kPhases * kHandoffs; ++i) {
      ping.acquire();
      pong.release();
    }
  });
  auto turn = [&] {
    ping.release();
    pong.acquire();
  };
  const Phases phases = PlayPhases<decltype(turn), PlainBystanders>(turn);
  partner.join();
  return phases;
}

// The round trips alone and with the crowd, and the crowd's cost: the median over the rounds of
// what it cost the pair of that round.
struct Crowding {
  Figures alone, crowd;
  double machineCost, plainCost;
};

Crowding MeasureCrowd() {
  std::vector<double> m, p, cm, cp, costM, costP;
  for (int round = 0; round < kRounds; ++round) {
    const Phases machine = MachinePhases();
    const Phases plain = PlainPhases();
    m.push_back(machine.alone);
    cm.push_back(machine.crowd);
    costM.push_back(machine.Cost());
    p.push_back(plain.alone);
    cp.push_back(plain.crowd);
    costP.push_back(plain.Cost());
  }
  return {{Median(m), Median(p)}, {Median(cm), Median(cp)}, Median(costM), Median(costP)};
}

}  // namespace

int main() {
  Machine::SetClockMode(Machine::ClockMode::Real);
  const Crowding crowding = MeasureCrowd();
  const Figures& ping = crowding.alone;
  const Figures& crowd = crowding.crowd;
  const Figures section = Measure(kSectionTurns * 2, MachineSection, PlainSection);
  printf("machine-wait event ping-pong: machine %.3f us | binary_semaphore %.3f us per round trip (%.2f)\n",
         ping.machine, ping.plain, ping.Ratio());
  printf("machine-wait critical section, two threads: machine %.3f us | std::mutex %.3f us per entry (%.2f)\n",
         section.machine, section.plain, section.Ratio());
  printf("machine-wait ping-pong with %d bystanders: machine %.3f us | binary_semaphore %.3f us per round trip "
         "(%.2f)\n",
         kBystanders, crowd.machine, crowd.plain, crowd.Ratio());
  printf("machine-wait bystanders cost %+.1f%% on the machine's ping-pong (%+.1f%% on the plain one)\n",
         crowding.machineCost * 100, crowding.plainCost * 100);
  printf("machine-wait ratio: %.2f\n", std::min({ping.Ratio(), section.Ratio(), crowd.Ratio()}));
  return 0;
}
