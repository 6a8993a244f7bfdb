// Test support: running a whole test program inside new mount, network and
// PID namespaces, so that it may mount, make interfaces and start daemons at
// the system's own paths without touching the machine.
#pragma once

#include <string>

// Meant for the constructor of a static object, before main: runs the test
// program again through unshare(1) in new mount, network and PID namespaces,
// as PID 1 of the PID namespace, with `inside_variable` set in its
// environment. It returns without doing so when `inside_variable` is already
// set (this is the run inside), when the program only lists its tests, or
// when the namespaces cannot be made; then `why` says why.
void rerun_in_namespaces(const char *inside_variable, std::string *why);
