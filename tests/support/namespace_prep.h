// Test support: the file systems of an end-to-end test's private mount
// namespace, written as a table of steps that one function carries out.
//
// A step that mounts over a folder would hide whatever lies below it,
// including the test's own source and build trees when the clone lies
// there (under /tmp or /srv, say). So before such a step each kept tree
// below its folder is taken aside (a clone of its mounts, held by a
// descriptor) and afterwards put back at its own path: the programs,
// scripts and simulators of the build are found where the test looks for
// them, wherever the clone lies. The kept trees are the source and build
// trees of the run (child.h), and the caller's own additions.
#pragma once

#include <string>
#include <vector>

struct ns_step {
  enum kind_t {
    tmpfs,      // a tmpfs on `path`; `detail`: its mount options
    sysfs,      // the namespace's sysfs on `path`
    devpts,     // a new devpts instance on `path`; `detail`: its options
    bind,       // `detail` bound (recursively) on `path`; a file on a file
    read_only,  // `detail` alone (no mount below it) bound read-only on `path`
    overlay,    // an overlay on `path`; `detail`: its options
    directory,  // the folder `path` and its parents
    link,       // the symbolic link `path` to `detail`
    char_node,  // the character device `path`, `detail` "MAJOR:MINOR", mode 0666
    shell,      // the shell line `path`, run by /bin/sh; it must succeed
  };
  kind_t kind;
  std::string path;
  std::string detail;
};

// Carries out the steps in the calling process, which already has its own
// mount namespace: first "/" becomes private (recursively), so nothing
// reaches the machine's mounts. Mount points are made when missing (an
// empty file where a file is bound). False at the first step that fails,
// with `problem` naming it and why.
bool ns_prepare(const std::vector<ns_step> &steps, std::string *problem,
                const std::vector<std::string> &keep = {});

// For test programs run again inside namespaces by rerun_in_namespaces
// (namespaces.h): the steps are carried out once per process, and later
// calls give the first answer. False when this is not the run inside (PID 1
// with `inside_variable` set; `problem` then keeps the reason the re-run
// gave, when it gave one) or a step failed.
bool ns_prepare_inside(const char *inside_variable, const std::vector<ns_step> &steps, std::string *problem);
