// Tprofiler: 20 numbered stopwatch timers on the processor's time-stamp counter, with the
// profiler's own cost removed from what they measure. Not thread-safe: the unit-wide values below
// are shared by every instance without a lock; use from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace murmo {

// A counter value: the time-stamp counter on x86, a monotonic nanosecond clock elsewhere.
int64_t ReadTimeStampCounter();

using TStampSource = int64_t (*)();
// The millisecond tick count (the platform's TickCount), unsigned and wrapping.
using TTickSource = std::function<uint32_t()>;

// One timer. Durations are in counter ticks, after compensation.
struct TProfileTimer {
  int32_t Count = 0;       // completed start-and-stop runs
  int64_t StartStamp = 0;  // counter value at the last start or stop
  long double LastDuration = 0;
  long double Total = 0;  // also debited while the timer runs
  long double MinDuration = 0;
  long double PreviousTotal = 0;  // Total at the end of the last run
  bool Running = false;
};

constexpr int ProfileTimerCount = 20;

class Tprofiler {
 public:
  // Unit-wide values, shared by all instances.
  static inline int64_t EntryStamp = 0;  // counter on entering SetTimerState
  static inline int64_t ExitStamp = 0;   // counter on leaving SetTimerState
  static inline int32_t LastIndex = 1;   // timer touched by the last SetTimerState; 1 after Reset
  static inline long double TicksPerMicrosecond = 0;
  static inline long double Overhead = 0;  // ticks of one empty start-and-stop run
  // Where counter values come from; ReadTimeStampCounter unless a test substitutes its own.
  static inline TStampSource Stamp = &ReadTimeStampCounter;

  // A profiler with every timer cleared; no calibration (see Create).
  Tprofiler() = default;

  // Calibrates against TickCount (about 400 ms of busy waiting), clears every timer and measures
  // the Overhead with 1000 empty runs of timer 1.
  static std::unique_ptr<Tprofiler> Create(const TTickSource& TickCount);

  // Starts (Running true) or stops timer Index. A repeated start or stop is ignored without reading
  // the counter. REQUIRES: 1 <= Index <= 20 (not checked).
  void SetTimerState(int Index, bool Running);
  // Clears every timer (StartStamp keeps its value) and sets LastIndex to 1.
  void Reset();
  // Sets TicksPerMicrosecond from the counter ticks of a 400 ms window of TickCount. Busy-waits.
  static void Calibrate(const TTickSource& TickCount);

  TProfileTimer& Timer(int Index) { return Timers[static_cast<size_t>(Index - 1)]; }
  const TProfileTimer& Timer(int Index) const { return Timers[static_cast<size_t>(Index - 1)]; }

 private:
  std::array<TProfileTimer, ProfileTimerCount> Timers{};
};

// The program's profiler: created by program start-up, freed at program end; nothing else calls it.
extern std::unique_ptr<Tprofiler> Profiler;

}  // namespace murmo
