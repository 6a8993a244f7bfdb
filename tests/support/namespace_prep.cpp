/*
 * Carries out a table of namespace steps in the calling process. ns_prepare first makes "/"
 * recursively private and resolves the kept trees, then runs the steps in order and stops at the
 * first failure, leaving the reason in problem. Mounting kinds go through covering_step, which
 * clones each kept tree below the step's folder, mounts, and moves the clones back. Other kinds go
 * through plain_step. ns_prepare_inside keeps process-wide static state, so the steps run once and
 * every later call gets the first answer.
 */
#include "namespace_prep.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child.h"

namespace {

// These kinds put a mount over their path, so kept trees below that path must be taken aside and
// put back.
bool mounts(ns_step::kind_t kind) {
  return kind == ns_step::tmpfs || kind == ns_step::sysfs || kind == ns_step::devpts || kind == ns_step::bind ||
         kind == ns_step::read_only || kind == ns_step::overlay;
}

// True only for paths strictly below folder. The added slash keeps /srv/ab from counting under
// /srv/a, and the size check leaves out folder itself. With "/", every other absolute path counts.
bool below(const std::string &path, const std::string &folder) {
  std::string prefix = folder == "/" ? "/" : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// The kept trees as real paths, without those inside another one.
std::vector<std::string> kept_trees(const std::vector<std::string> &extra) {
  std::vector<std::string> trees;
  std::vector<std::string> all = {source_dir(), build_dir()};
  all.insert(all.end(), extra.begin(), extra.end());
  for (const std::string &tree : all) {
    char real[PATH_MAX];
    // Real paths make the prefix test in below hold across symlinks. A tree that realpath cannot
    // resolve, such as a missing one, is dropped.
    if (realpath(tree.c_str(), real) != nullptr) trees.push_back(real);
  }
  std::vector<std::string> outer;
  // Keeps outermost, distinct trees only. With /a and /a/b, only /a stays, because taking /a aside
  // already carries /a/b along. A duplicate is kept once.
  for (const std::string &tree : trees) {
    bool inside = false;
    for (const std::string &other : trees) inside = inside || below(tree, other);
    bool seen = false;
    for (const std::string &kept : outer) seen = seen || kept == tree;
    if (!inside && !seen) outer.push_back(tree);
  }
  return outer;
}

// Call this while errno still holds the failing call's code.
std::string failed(const std::string &what) { return what + ": " + std::strerror(errno); }

bool make_directories(const std::string &path, std::string *problem) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error) return true;
  *problem = "cannot make " + path + ": " + error.message();
  return false;
}

// The mount point of a step: a folder, or an empty file where a file is bound.
bool make_mount_point(const ns_step &step, std::string *problem) {
  struct stat source;
  // Only bind and read_only can have a file as source. A source that stat cannot reach gets a
  // folder, and the mount then reports the failure.
  bool file = (step.kind == ns_step::bind || step.kind == ns_step::read_only) &&
              stat(step.detail.c_str(), &source) == 0 && !S_ISDIR(source.st_mode);
  if (!file) return make_directories(step.path, problem);
  struct stat point;
  // An existing path of any type is used as it is.
  if (stat(step.path.c_str(), &point) == 0) return true;
  if (!make_directories(std::filesystem::path(step.path).parent_path(), problem)) return false;
  int fd = open(step.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  *problem = failed("cannot make the mount point " + step.path);
  return false;
}

bool mount_step(const ns_step &step, std::string *problem) {
  if (!make_mount_point(step, problem)) return false;
  // An empty detail passes no option string, so the file system's defaults apply.
  const char *options = step.detail.empty() ? nullptr : step.detail.c_str();
  int result = -1;
  switch (step.kind) {
    case ns_step::tmpfs: result = mount("tmpfs", step.path.c_str(), "tmpfs", 0, options); break;
    case ns_step::sysfs: result = mount("sysfs", step.path.c_str(), "sysfs", 0, nullptr); break;
    case ns_step::devpts: result = mount("devpts", step.path.c_str(), "devpts", 0, options); break;
    case ns_step::bind:
      // MS_REC brings the mounts below the source along. read_only below binds the source alone.
      result = mount(step.detail.c_str(), step.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
      break;
    case ns_step::read_only:
      result = mount(step.detail.c_str(), step.path.c_str(), nullptr, MS_BIND, nullptr);
      if (result == 0) {
        // Read-only is applied by a second remount of the bind, not by the first call.
        result = mount(nullptr, step.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        if (result != 0) {
          // errno is saved across the detach, which undoes the writable bind, so the message
          // reports the remount's error.
          int error = errno;
          umount2(step.path.c_str(), MNT_DETACH);
          errno = error;
        }
      }
      break;
    case ns_step::overlay: result = mount("overlay", step.path.c_str(), "overlay", 0, options); break;
    default: break;
  }
  if (result == 0) return true;
  bool bound = step.kind == ns_step::bind || step.kind == ns_step::read_only;
  *problem = failed("cannot mount " + std::string(bound ? step.detail : "a file system") +
                    " on " + step.path);
  return false;
}

// Mounts the step's file system, with the kept trees below its folder taken
// aside before and put back after.
bool covering_step(const ns_step &step, const std::vector<std::string> &trees, std::string *problem) {
  std::vector<std::pair<std::string, int>> aside;
  bool ok = true;
  for (const std::string &tree : trees) {
    if (!below(tree, step.path)) continue;
    // The recursive clone is a detached copy of the tree and its submounts, held by fd, so the
    // coming mount cannot hide it.
    int fd = open_tree(AT_FDCWD, tree.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (fd < 0) {
      *problem = failed("cannot take " + tree + " aside");
      ok = false;
      break;
    }
    aside.emplace_back(tree, fd);
  }
  // When a clone fails the step is not mounted, but the loop below still closes the clones already
  // taken.
  ok = ok && mount_step(step, problem);
  for (const auto &[tree, fd] : aside) {
    // The new file system (an empty tmpfs, say) may lack the tree's path, so it is made first.
    // Once ok is false, the remaining clones are only closed.
    if (ok && !make_directories(tree, problem)) {
      ok = false;
    } else if (ok && move_mount(fd, "", AT_FDCWD, tree.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      *problem = failed("cannot put " + tree + " back over " + step.path);
      ok = false;
    }
    // A moved clone stays attached after its descriptor closes. An unmoved one goes away with it.
    close(fd);
  }
  return ok;
}

bool plain_step(const ns_step &step, std::string *problem) {
  switch (step.kind) {
    case ns_step::directory: return make_directories(step.path, problem);
    case ns_step::link:
      if (symlink(step.detail.c_str(), step.path.c_str()) == 0) return true;
      *problem = failed("cannot link " + step.path + " to " + step.detail);
      return false;
    case ns_step::char_node: {
      unsigned major_number = 0, minor_number = 0;
      // Both numbers must parse: "1:3" gives makedev(1, 3). chmod sets 0666 again because the
      // umask cuts mknod's mode.
      if (std::sscanf(step.detail.c_str(), "%u:%u", &major_number, &minor_number) == 2 &&
          mknod(step.path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)) == 0 &&
          chmod(step.path.c_str(), 0666) == 0)
        return true;
      *problem = failed("cannot make the device " + step.path + " (" + step.detail + ")");
      return false;
    }
    case ns_step::shell: {
      // The path is a whole shell line, so redirections and several commands are allowed.
      child_result r = run_program("/bin/sh", {"sh", "-c", step.path});
      if (r.exited(0)) return true;
      *problem = step.path + ": " + r.err;
      return false;
    }
    default: return false;
  }
}

}  // namespace

bool ns_prepare(const std::vector<ns_step> &steps, std::string *problem, const std::vector<std::string> &keep) {
  problem->clear();
  // Done first, so no later mount or unmount propagates outside this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *problem = failed("cannot make / private");
    return false;
  }
  const std::vector<std::string> trees = kept_trees(keep);
  for (const ns_step &step : steps)
    if (!(mounts(step.kind) ? covering_step(step, trees, problem) : plain_step(step, problem))) return false;
  return true;
}

bool ns_prepare_inside(const char *inside_variable, const std::vector<ns_step> &steps, std::string *problem) {
  // The state is set to failed before trying, so only a full ns_prepare success marks it ready.
  static int state = 0;  // 0 not tried, 1 ready, 2 failed
  static std::string first_problem;
  if (state == 0) {
    state = 2;
    // The run inside is PID 1 with the variable set. Otherwise any reason the caller already put
    // in problem is appended.
    if (!getenv(inside_variable) || getpid() != 1)
      first_problem = "not inside the test's namespaces" + (problem->empty() ? "" : ": " + *problem);
    else if (ns_prepare(steps, &first_problem))
      state = 1;
  }
  *problem = first_problem;
  return state == 1;
}
