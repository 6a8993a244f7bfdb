// Time keeping of the monitors: a monotonic clock in milliseconds and a sleep
// to a deadline that resumes after signals until the deadline or a stop.
//
// Signals with a handler of `monitor_on_signal` stay blocked while the
// monitor works and are let in only during its sleeps: a flag that a handler
// sets can then never slip in between its test and the sleep.
#pragma once

#include <csignal>
#include <cstdint>

// Milliseconds of the monotonic clock.
int64_t monitor_now_ms(void);

// Sleeps until the monotonic clock reaches `deadline_ms`. Signals do not cut
// the sleep short unless `stop` is given and set (by a handler). Returns
// false when stopped early. A deadline in the past only lets pending
// signals in.
bool monitor_sleep_until(int64_t deadline_ms, const volatile sig_atomic_t *stop = nullptr);

// Installs `handler` for `signal`; the signal is delivered only during
// monitor_sleep_until.
void monitor_on_signal(int signal, void (*handler)(int));
