// The system timer's resolution on Windows. Sleep() and timed waits wake on
// the system timer, which ticks every 15.6 ms unless a process asks for a
// finer one with winmm's timeBeginPeriod (undone by timeEndPeriod; requests
// are counted, so each raise needs its own restore). winmm.dll is loaded at
// run time through the binder, so our DLLs keep importing only KERNEL32 and
// msvcrt, and a machine without it keeps the default resolution.
#ifndef KITDLL_TIMER_RESOLUTION_H
#define KITDLL_TIMER_RESOLUTION_H

#include <windows.h>

#include "kitdll/dll_binding.h"

namespace kitdll {

using TimerPeriodCall = UINT(WINAPI*)(UINT period_ms);

struct TimerPeriodCalls {
  TimerPeriodCall begin = nullptr;
  TimerPeriodCall end = nullptr;
};

inline const TimerPeriodCalls& timer_period_calls() {
  static const TimerPeriodCalls calls = [] {
    TimerPeriodCalls t;
    HMODULE winmm = LoadLibraryA("winmm.dll");
    if (winmm == nullptr) return t;
    if (!Binder(winmm).bind("timeBeginPeriod", &t.begin).bind("timeEndPeriod", &t.end).complete())
      t = TimerPeriodCalls{};
    return t;
  }();
  return calls;
}

// Asks for a 1 ms timer. True when granted: then restore_1ms_timer() must
// follow once.
inline bool raise_1ms_timer() {
  const TimerPeriodCalls& calls = timer_period_calls();
  return calls.begin != nullptr && calls.begin(1) == 0;  // 0: TIMERR_NOERROR
}

inline void restore_1ms_timer() {
  const TimerPeriodCalls& calls = timer_period_calls();
  if (calls.end != nullptr) calls.end(1);
}

}  // namespace kitdll

#endif  // KITDLL_TIMER_RESOLUTION_H
