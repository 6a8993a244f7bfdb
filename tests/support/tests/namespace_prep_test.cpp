// The namespace preparation of the end-to-end harnesses: kept trees stay
// reachable at their paths when a mount covers the folder above them, and
// a failing step says which one.
#include "namespace_prep.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "child.h"

namespace {

// Runs the steps in a child with its own mount namespace and prints what the
// two files hold afterwards ("-" for a file it cannot read).
child_result prepare_and_read(const std::vector<ns_step> &steps, const std::vector<std::string> &keep,
                              const std::string &kept_file, const std::string &other_file) {
  return run_child([&] {
    if (unshare(CLONE_NEWNS) != 0) _exit(3);
    std::string problem;
    if (!ns_prepare(steps, &problem, keep)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      _exit(4);
    }
    auto text = [](const std::string &path) { return access(path.c_str(), R_OK) == 0 ? read_text(path) : "-"; };
    std::printf("%s %s", text(kept_file).c_str(), text(other_file).c_str());
  });
}

TEST(NamespacePrep, KeptTreesStayAtTheirPathsUnderACoveringMount) {
  ASSERT_EQ(geteuid(), 0u) << "mount namespaces need root";
  temp_dir dir;
  dir.write("top/clone/build/program", "kept");
  dir.write("top/other", "covered");
  dir.write("folder/own", "bound");
  const std::string top = dir.file("top");
  struct Case {
    const char *name;
    ns_step step;
    bool keep;
    const char *out;
  };
  const Case cases[] = {
      {"tmpfs, kept", {ns_step::tmpfs, top, "mode=0755"}, true, "kept -"},
      {"bind, kept", {ns_step::bind, top, dir.file("folder")}, true, "kept -"},
      {"tmpfs, not kept", {ns_step::tmpfs, top, "mode=0755"}, false, "- -"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> keep;
    if (c.keep) keep.push_back(top + "/clone");
    child_result r = prepare_and_read({c.step}, keep, top + "/clone/build/program", top + "/other");
    EXPECT_TRUE(r.exited(0)) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // Nothing leaked into this namespace, and the bound folder got the mount point only.
  EXPECT_EQ(read_text(top + "/other"), "covered");
  EXPECT_EQ(read_text(dir.file("folder/own")), "bound");
}

// A file bound on a missing path gets a file as its mount point, and one on
// a file of a read-only view uses that file; a read-only view refuses writes
// and shows none of the mounts below its source.
TEST(NamespacePrep, FileBindsAndReadOnlyViews) {
  ASSERT_EQ(geteuid(), 0u) << "mount namespaces need root";
  temp_dir dir;
  dir.write("folder/own", "bound");
  dir.write("folder/sub/.keep", "");
  dir.write("other", "other");
  const std::string folder = dir.file("folder"), view = dir.file("view"), file = dir.file("files/one");
  child_result r = run_child([&] {
    if (unshare(CLONE_NEWNS) != 0) _exit(3);
    std::string problem;
    if (!ns_prepare({{ns_step::tmpfs, folder + "/sub", ""},
                     {ns_step::read_only, view, folder},
                     {ns_step::bind, file, folder + "/own"},
                     {ns_step::bind, view + "/own", dir.file("other")}},
                    &problem)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      _exit(4);
    }
    int fd = open((view + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int refused = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    std::printf("%s %s %d %s %s", read_text(file).c_str(), read_text(view + "/own").c_str(),
                refused, access((folder + "/sub/.keep").c_str(), F_OK) == 0 ? "shown" : "covered",
                access((view + "/sub/.keep").c_str(), F_OK) == 0 ? "shown" : "covered");
  });
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.out, "bound other " + std::to_string(EROFS) + " covered shown");
}

TEST(NamespacePrep, AFailingStepIsNamed) {
  ASSERT_EQ(geteuid(), 0u) << "mount namespaces need root";
  temp_dir dir;
  struct Case {
    ns_step step;
    std::string problem;
  };
  const std::string mnt = dir.file("mnt"), missing = dir.file("missing");
  const Case cases[] = {
      {{ns_step::shell, "echo no way >&2; false", ""}, "echo no way >&2; false: no way"},
      {{ns_step::bind, mnt, missing}, "cannot mount " + missing + " on " + mnt + ": "},
      {{ns_step::read_only, mnt, missing}, "cannot mount " + missing + " on " + mnt + ": "},
      {{ns_step::overlay, mnt, "lowerdir=/nonexistent"}, "cannot mount a file system on " + mnt + ": "},
      {{ns_step::link, missing + "/link", "x"}, "cannot link " + missing + "/link to x: "},
  };
  for (const Case &c : cases) {
    child_result r = prepare_and_read({c.step}, {}, "/nonexistent", "/nonexistent");
    EXPECT_TRUE(r.exited(4)) << c.step.path;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
  }
}

}  // namespace
