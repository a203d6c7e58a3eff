/*
 * Times code with numbered timers that SetTimerState starts and stops, reading the counter on
 * entry to and exit from each call. These stamps live in shared static fields, so each call can
 * charge every running timer with what the previous call spent inside the profiler. Create
 * calibrates ticks per microsecond and measures Overhead before the profiler is handed out.
 */
#include "support/ProfileNonGui.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define MURMO_HAS_TSC 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif
#else
#include <chrono>
#endif

namespace murmo {

std::unique_ptr<Tprofiler> Profiler;

int64_t ReadTimeStampCounter() {
#if defined(MURMO_HAS_TSC)
  return static_cast<int64_t>(__rdtsc());
#else
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

void Tprofiler::SetTimerState(int Index, bool Running) {
  TProfileTimer& Subject = Timer(Index);
  if (Subject.Running == Running) return;
  EntryStamp = Stamp();

  // Debit every running timer with what the previous call spent inside the profiler: that call left
  // the StartStamp of its timer equal to its own EntryStamp.
  const int64_t PreviousCost = ExitStamp - Timer(LastIndex).StartStamp;
  for (TProfileTimer& T : Timers) {
    if (T.Running) T.Total = T.Total - static_cast<long double>(PreviousCost) - Overhead;
  }

  if (Running) {
    Subject.StartStamp = EntryStamp;
    Subject.Running = true;
  } else {
    const int64_t Elapsed = EntryStamp - Subject.StartStamp;
    Subject.StartStamp = EntryStamp;
    Subject.Total += static_cast<long double>(Elapsed);
    // LastDuration is the rise in Total since the last run ended, so it already carries the debits
    // made while this timer ran.
    Subject.LastDuration = Subject.Total - Subject.PreviousTotal;
    Subject.PreviousTotal = Subject.Total;
    Subject.Running = false;
    ++Subject.Count;
    if (Subject.Count == 1 || Subject.LastDuration < Subject.MinDuration)
      Subject.MinDuration = Subject.LastDuration;
  }
  LastIndex = Index;
  ExitStamp = Stamp();
}

void Tprofiler::Reset() {
  for (TProfileTimer& T : Timers) {
    T.Count = 0;
    T.LastDuration = 0;
    T.Total = 0;
    T.MinDuration = 0;
    T.PreviousTotal = 0;
    T.Running = false;
  }
  LastIndex = 1;
}

void Tprofiler::Calibrate(const TTickSource& TickCount) {
  const uint32_t T0 = TickCount();
  while (TickCount() == T0) {
  }
  EntryStamp = Stamp();
  const uint32_t End = T0 + 400u;
  while (TickCount() < End) {
  }
  ExitStamp = Stamp();
  // Waiting first for the tick to change aligns the window to a tick edge. 0.0000025 is 1/400000,
  // the microseconds in 400 ms, so 1.2e9 ticks give 3000 ticks per microsecond.
  TicksPerMicrosecond = static_cast<long double>(ExitStamp - EntryStamp) * 0.0000025L;
}

std::unique_ptr<Tprofiler> Tprofiler::Create(const TTickSource& TickCount) {
  auto Result = std::make_unique<Tprofiler>();
  Calibrate(TickCount);
  Result->Reset();
  // Overhead is zeroed so that the measuring runs are not debited by an earlier value. Total after
  // 1000 runs, divided by 1000, is the cost of one run.
  Overhead = 0;
  for (int I = 0; I < 1000; ++I) {
    Result->SetTimerState(1, true);
    Result->SetTimerState(1, false);
  }
  Overhead = Result->Timer(1).Total / 1000;
  Result->Reset();
  return Result;
}

}  // namespace murmo
