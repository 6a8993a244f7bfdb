// One run of vendorctl: parse the options, install the signal handler, open
// the interface or the event file, make the listener and its sink, start
// listening (a file is replayed there), run the queued commands, wait for
// events, close. Returns the exit status: 254 for an option error, 1 for an
// input or output that cannot be opened, a failed start of listening or a
// failed command, 0 otherwise.
#pragma once

int VendorCtlRun(int a_argc, char **a_argv);
