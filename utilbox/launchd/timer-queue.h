// The timer queue: the ids of periodic services whose timer fired, filled
// by the timer signal's handler and emptied by the loop. A timer that fires
// again before the loop ran it is queued once ("timer already queued"); a
// full queue drops the id ("timer list overflow"). Its size follows the
// kernel's limit of pending signals (RLIMIT_SIGPENDING), 1000 without one.
#pragma once

#include <cstddef>

// Allocates the queue for `capacity` ids (0: from RLIMIT_SIGPENDING); false
// when it cannot be allocated.
bool timer_queue_init(size_t capacity);

// Queues `id`; safe in a signal handler (no allocation).
void timer_queue_push(int id);

bool timer_queue_empty(void);

// Hands every queued id to `fire` in the order they came and empties the
// queue; returns how many were handed. The caller keeps the timer signal
// blocked meanwhile.
size_t timer_queue_drain(void (*fire)(int id));

void timer_queue_free(void);
