// Periodic services (service-periodic.cpp): programs started by a POSIX
// timer whose real-time signal the loop queues.
#pragma once

#include <sys/types.h>

void periodic_service_register(const char *path);
void periodic_service_unregister(const char *path);
void periodic_service_timer(int id);
void periodic_service_child_ended(pid_t pid);
void periodic_service_cleanup(void);
