// Process services (service-process.cpp): long-running programs started at
// registration and restarted when they end.
#pragma once

#include <sys/types.h>

void process_service_register(const char *path);
void process_service_unregister(const char *path);
void process_service_child_ended(pid_t pid);
void process_service_cleanup(void);
// A pid file descriptor of an adopted program became readable: the program
// ended. False when `fd` is not one of them.
bool process_service_pidfd_ended(int fd);

// Monotonic time in milliseconds of the next pending restart or kill of a
// program that ignored its stop signal (0: none); process_service_run_due()
// does what is due.
long long process_service_next_time(void);
void process_service_run_due(void);

// Delay before restart number `retry_count` of a process service, in
// milliseconds: min(delay << count, 5000 - delay); a base delay of 5000 ms or
// more is bounded by itself.
long process_service_delay(long retry_delay, int retry_count);
