// Single-boot systems run from the only firmware bank, which cannot be
// overwritten while it is mounted: the updater restarts itself inside a
// temporary root in RAM ("/sbin/newroot.sh") and writes from there.
//
// Where a run is: a root with an overlay (a "/bin/mount" line containing
// "overlayfs:") is the installed firmware; without one, the run is in the
// RAM root when "/tmp" holds the directory "root" that newroot.sh makes.
//
// The hand-over command line is
//   /sbin/newroot.sh '/bin/sh -c "/usr/sbin/update FILE [-v] [-u] [-f] [-r]; /sbin/reboot"'
// and FILE passes three shell parsers on its way: the one that runs the
// line (inside single quotes), the one newroot.sh hands its argument to
// (inside double quotes) and the "/bin/sh -c" of the RAM root (a plain
// word). A name of letters, digits and "/._-+,:=@%" means the same to all
// three and goes in as it is; any other name is quoted for each of them in
// turn, so that quotes, ";", "$" or blanks in it stay part of the name.
#pragma once

#include <string>

#include "update.h"

// True in the RAM root, false on the installed firmware; fatal ("failed to
// identify root type (%d)") when "/bin/mount" cannot run or `tmp_dir`
// cannot be read.
bool ramroot_detect(const char *tmp_dir = "/tmp");

// The decision over the output of "/bin/mount": -1 when `tmp_dir` cannot be
// read, else 1 in the RAM root, 0 outside it.
int ramroot_decide(const std::string &mount_output, const char *tmp_dir);

// `text` as one word for a POSIX shell: unchanged when it holds only
// characters that no shell treats specially, else in single quotes (a
// single quote inside as '\'').
std::string shell_word(const std::string &text);

// The hand-over command line for these options.
std::string ramroot_command(const update_options &options);

// Runs the hand-over. 0 when the RAM-root copy took over and ended well;
// else 1 after "newroot_init() failed" on standard error.
int ramroot_handover(const update_options &options);
