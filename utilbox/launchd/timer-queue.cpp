/*
 * Holds timer ids in a fixed array with a count. Push appends an id unless the array is full or
 * already holds it; drain hands the held ids to a callback in arrival order and then sets the
 * count to zero. Init must run before push or drain, and free releases the array and zeroes the
 * capacity and count. A capacity of 0 at init comes from the hard RLIMIT_SIGPENDING limit, or 1000
 * when that limit is zero, infinite or unreadable.
 */
#include "timer-queue.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>

#include "logging.h"

// Its messages are launchd's.
LOG_CONTEXT(LAUNCHD);

namespace {

constexpr size_t TIMER_QUEUE_DEFAULT = 1000;

int *timer_queue = nullptr;
size_t timer_capacity = 0;
volatile size_t timer_count = 0;

}  // namespace

bool timer_queue_init(size_t capacity) {
  if (capacity == 0) {
    struct rlimit limit;
    bool known = getrlimit(RLIMIT_SIGPENDING, &limit) == 0 && limit.rlim_max != 0 &&
                 limit.rlim_max != RLIM_INFINITY;
    capacity = known ? size_t(limit.rlim_max) : TIMER_QUEUE_DEFAULT;
  }
  timer_queue = static_cast<int *>(calloc(capacity, sizeof *timer_queue));
  // When the allocation fails, the capacity stays 0, so every push logs an overflow instead of
  // writing.
  timer_capacity = timer_queue != nullptr ? capacity : 0;
  timer_count = 0;
  return timer_queue != nullptr;
}

void timer_queue_push(int id) {
  if (timer_count >= timer_capacity) {
    log_error("timer list overflow, interrupt storm?\n");
    return;
  }
  for (size_t i = 0; i < timer_count; ++i) {
    if (timer_queue[i] == id) {
      log_warn("timer already queued %p, resource starvation?\n",
               reinterpret_cast<void *>(static_cast<intptr_t>(id)));
      return;
    }
  }
  log_debug("timer signal interrupt, enqueuing %p\n", reinterpret_cast<void *>(static_cast<intptr_t>(id)));
  timer_queue[timer_count] = id;
  timer_count = timer_count + 1;
}

bool timer_queue_empty(void) { return timer_count == 0; }

size_t timer_queue_drain(void (*fire)(int id)) {
  size_t count = timer_count < timer_capacity ? timer_count : timer_capacity;
  for (size_t i = 0; i < count; ++i) fire(timer_queue[i]);
  timer_count = 0;
  return count;
}

void timer_queue_free(void) {
  free(timer_queue);
  timer_queue = nullptr;
  timer_capacity = 0;
  timer_count = 0;
}
