// The watch of the service definition directories (watch.cpp): one inotify
// descriptor; changed files go to the update operation of their directory,
// removed ones to its remove operation.
#pragma once

typedef void (*watch_operation)(const char *path);
// Starts the inotify watch; returns its descriptor (fatal on failure).
int watch_init(void);
// Watches `dir`, then passes every regular file below it to `update`.
void watch_add(const char *dir, watch_operation update, watch_operation remove);
// Reads the pending inotify events and runs the operations once per path.
void watch_handle(int fd);
void watch_free(void);
// Monotonic time in milliseconds at which a folder that could not be watched
// is tried again (0: none); watch_retry() does it once that time has come.
long long watch_retry_time(void);
void watch_retry(void);
