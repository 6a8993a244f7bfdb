// A leak put into `launchd` on purpose, to show that the soak's check finds
// one: preloaded (LD_PRELOAD) into the soak's launchd, it keeps every tenth
// socket that launchd closes open (TVX_SOAK_LEAK=descriptors) or drops every
// second block that launchd frees (TVX_SOAK_LEAK=memory). Other programs
// that inherit the preload are left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int leak_mode(void) {
  static int mode = -1;  // 0 none, 1 descriptors, 2 memory
  if (mode < 0) {
    const char *what = getenv("TVX_SOAK_LEAK");
    int in_launchd = strcmp(program_invocation_short_name, "launchd") == 0;
    mode = !in_launchd || what == NULL ? 0 : strcmp(what, "descriptors") == 0 ? 1 : strcmp(what, "memory") == 0 ? 2 : 0;
  }
  return mode;
}

int close(int fd) {
  static unsigned long sockets;
  struct stat st;
  if (leak_mode() == 1 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && ++sockets % 10 == 0) return 0;
  return (int)syscall(SYS_close, fd);
}

void free(void *block) {
  static void (*real_free)(void *);
  static __thread int inside;
  static unsigned long frees;
  if (block == NULL) return;
  if (real_free == NULL) {
    if (inside) return;  // a block freed while the real free is looked up stays
    inside = 1;
    real_free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    inside = 0;
  }
  int saved = errno;
  if (leak_mode() == 2 && ++frees % 2 == 0) return;
  errno = saved;
  real_free(block);
}
