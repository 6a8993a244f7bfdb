// Entry functions of the utilbox applets, in the order of the applet table
// (applets.def). Each takes the applet's argument count and vector and returns
// its exit status.
#pragma once

#define UTILBOX_APPLET(name, entry) int entry(int argc, char **argv);
#include "applets.def"
#undef UTILBOX_APPLET
