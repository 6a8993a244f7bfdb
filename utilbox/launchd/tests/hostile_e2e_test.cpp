// Hostile definition folders: every kind of entry that is not a definition
// (FIFO, socket, device nodes, links of every sort, an unreadable, empty or
// oversized file, a folder, a file replaced by rename) in every folder that
// the manager reads, present at its start or appearing while it runs; and the
// watched folders themselves removed, made again or replaced by a file.
//
// For each case: the manager keeps running, a service defined afterwards in
// each folder starts within 2 s, SIGINT ends the manager within 5 s, and the
// log names each refused entry exactly once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "harness.h"

namespace {

const std::string STAGE = "/tmp/stage/";

struct folder {
  const char *name;     // short name, part of the marks' names
  std::string path;     // with its trailing "/"
  std::string refusal;  // the log line's start before the path
  std::string valid;    // a valid definition for the folder
  bool watched;         // read at run time too
};

const folder FOLDERS[] = {
    {"services", "/tmp/launchd/services/", "Invalid process service format, path '",
     "{\"task\":{\"command\":\"/tmp/bin/mark.sh linked 30\"}}", true},
    {"periodic", "/tmp/launchd/periodic/", "Invalid periodic service format, path '",
     "{\"task\":{\"command\":\"/tmp/bin/mark.sh linked 0\",\"period\":\"100000\"}}", true},
    {"events", "/tmp/launchd/events/", "Invalid event service format, path '",
     "{\"task\":{\"command\":\"/tmp/bin/mark.sh linked 0\",\"events\":[\"x\"]}}", true},
    {"evdefs", "/etc/evdefs/", "Invalid uevent definition format, path '",
     "{\"event\":\"linked\",\"properties\":{}}", false},
};

const char *const ENTRY_KINDS[] = {
    "fifo",      "socket",        "char-node", "block-node", "link-to-file", "link-to-folder",
    "link-loop", "link-dangling", "unreadable", "folder",    "empty",        "big",
    "replaced",
};

bool make_entry(const std::string &kind, const std::string &path, const folder &f) {
  if (kind == "fifo") return mkfifo(path.c_str(), 0644) == 0;
  if (kind == "socket") {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
  }
  if (kind == "char-node") return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  if (kind == "block-node") return mknod(path.c_str(), S_IFBLK | 0644, makedev(7, 0)) == 0;
  if (kind == "link-to-file") {
    std::string target = STAGE + "target-" + f.name;
    write_file(target, f.valid);
    return symlink(target.c_str(), path.c_str()) == 0;
  }
  if (kind == "link-to-folder") return symlink("/tmp", path.c_str()) == 0;
  if (kind == "link-loop") return symlink(path.c_str(), path.c_str()) == 0;
  if (kind == "link-dangling") return symlink("/nonexistent/x.json", path.c_str()) == 0;
  if (kind == "unreadable") {
    write_file(path, "not json");
    return chmod(path.c_str(), 0) == 0;
  }
  if (kind == "folder") return mkdir(path.c_str(), 0700) == 0;
  if (kind == "empty") {
    write_file(path, "");
    return file_exists(path);
  }
  if (kind == "big") {
    write_file(path, "{\"task\":{\"command\":\"/bin/true\",\"pad\":\"" + std::string(1 << 20, 'x') +
                         "\"}}");
    return file_exists(path);
  }
  // "replaced": a file that takes the place of another by rename.
  std::string temporary = path + ".tmp";
  write_file(temporary, "{\"task\":");
  return rename(temporary.c_str(), path.c_str()) == 0;
}

struct case_result {
  std::string name;
  std::string why;  // empty: passed
};

// One run of the manager and the cases that it carries.
class hostile_run {
 public:
  explicit hostile_run(const std::string &tag) : tag_(tag) {}

  // A case whose refused entry is logged `expected` times under `line`.
  void expect_refusal(const std::string &name, const std::string &line, int expected) {
    cases_.push_back({tag_ + " " + name, ""});
    refusals_.push_back({line, expected});
  }
  void add_case(const std::string &name) {
    cases_.push_back({tag_ + " " + name, ""});
    refusals_.push_back({"", 0});
  }

  launchd_process launchd;

  // The manager runs, a service defined now in each watched folder starts
  // within 2 s, the refusals were logged as expected, SIGINT ends it in 5 s.
  void finish(std::vector<case_result> *all) {
    std::string common;
    if (!launchd.running()) common = "the manager ended; ";
    for (const folder &f : FOLDERS) {
      if (!f.watched) continue;
      if (!defined_service_starts(f)) common += std::string("no service started in ") + f.name + "; ";
    }
    for (size_t i = 0; i < cases_.size(); ++i) {
      const auto &refusal = refusals_[i];
      if (refusal.first.empty()) continue;
      if (refusal.second > 0) launchd.wait_log(refusal.first, 2000, refusal.second);
      int seen = launchd.count_log(refusal.first);
      if (seen != refusal.second)
        cases_[i].why = refusal.first + " logged " + std::to_string(seen) + " times, not " +
                        std::to_string(refusal.second);
    }
    int status = launchd.stop_within(5000);
    if (status != 0) common += "SIGINT did not end the manager well (" + std::to_string(status) + "); ";
    std::string log = launchd.log();
    for (case_result &c : cases_) {
      if (!common.empty()) c.why = common + c.why;
      if (!c.why.empty()) c.why += "\nlog:\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
      all->push_back(c);
    }
  }

 private:
  bool defined_service_starts(const folder &f) {
    std::string mark = "ok-" + std::string(f.name) + "-" + tag_;
    std::string command = "/tmp/bin/mark.sh " + mark + " 0";
    std::string path = f.path + "ok-" + tag_ + ".json";
    long long start = now_ns();
    if (std::string(f.name) == "services")
      write_file(path, "{\"task\":{\"command\":\"" + command + " \"}}");
    else if (std::string(f.name) == "periodic")
      write_file(path, "{\"task\":{\"command\":\"" + command + "\",\"period\":\"100000\"}}");
    else
      write_file(path, "{\"task\":{\"command\":\"" + command + "\",\"events\":[\"hostile\"]}}");
    if (std::string(f.name) == "events") {
      if (!launchd.wait_log("Register event service '" + path + "'", 2000)) return false;
      send_event_datagram("{\"event\":{\"name\":\"hostile\"}}");
    }
    long long left_ms = 2000 - (now_ns() - start) / 1000000;
    return wait_for([&] { return !marker_lines(mark, "start").empty(); }, int(left_ms > 0 ? left_ms : 0));
  }

  std::string tag_;
  std::vector<case_result> cases_;
  std::vector<std::pair<std::string, int>> refusals_;
};

void clear_folders(void) {
  run_command({"/bin/sh", "-c", "rm -rf /tmp/launchd /tmp/stage /etc/evdefs/*"});
  mkdir("/tmp/stage", 0755);
  mkdir("/tmp/launchd", 0700);
  for (const folder &f : FOLDERS) mkdir(f.path.c_str(), 0700);
  for (const folder &f : FOLDERS) mkdir((STAGE + f.name).c_str(), 0755);
}

std::string entry_name(const std::string &kind) { return "h-" + kind + ".json"; }

// Every entry kind in every folder before the manager starts.
void entries_at_start(std::vector<case_result> *all) {
  clear_folders();
  hostile_run run("start");
  for (const folder &f : FOLDERS) {
    for (const char *kind : ENTRY_KINDS) {
      std::string path = f.path + entry_name(kind);
      if (!make_entry(kind, path, f)) ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
      // A folder found at start is walked, not refused.
      run.expect_refusal(std::string(f.name) + " " + kind, f.refusal + path + "'",
                         std::string(kind) == "folder" ? 0 : 1);
    }
  }
  run.launchd.start();
  if (!wait_idle(run.launchd.pid(), 5000)) ADD_FAILURE() << "the manager never got idle";
  run.finish(all);
}

// Every entry kind moved into every folder while the manager runs; then the
// watched folders removed, made again and replaced by a file.
void entries_and_folders_at_run_time(std::vector<case_result> *all) {
  clear_folders();
  hostile_run run("run");
  for (const folder &f : FOLDERS) write_file(f.path + entry_name("replaced"), f.valid);
  run.launchd.start();
  if (!wait_idle(run.launchd.pid(), 5000)) ADD_FAILURE() << "the manager never got idle";
  for (const folder &f : FOLDERS) {
    for (const char *kind : ENTRY_KINDS) {
      std::string staged = STAGE + f.name + "/" + entry_name(kind);
      std::string path = f.path + entry_name(kind);
      // The uevent folder is another file system: made in place there.
      bool made = f.watched ? make_entry(kind, staged, f) && rename(staged.c_str(), path.c_str()) == 0
                            : make_entry(kind, path, f);
      if (!made)
        ADD_FAILURE() << "cannot move " << staged << " to " << path << ": " << std::strerror(errno);
      // The uevent definitions are read at start only.
      run.expect_refusal(std::string(f.name) + " " + kind, f.refusal + path + "'", f.watched ? 1 : 0);
    }
  }
  run.finish(all);

  // The folders themselves (the uevent folder is a mount point here and is
  // not watched: it is left out).
  clear_folders();
  hostile_run folders("run-folder");
  folders.launchd.start();
  if (!wait_idle(folders.launchd.pid(), 5000)) ADD_FAILURE() << "the manager never got idle";
  for (const folder &f : FOLDERS) {
    if (!f.watched) continue;
    std::string dir = f.path.substr(0, f.path.size() - 1);
    std::string setup = "Setup inode watch path '" + f.path + "'";
    // Removed: the manager makes it again and watches it.
    int setups = folders.launchd.count_log(setup);
    run_command({"/bin/rm", "-rf", dir});
    if (!folders.launchd.wait_log(setup, 2000, setups + 1))
      ADD_FAILURE() << f.path << " was not watched again after its removal";
    folders.add_case(std::string(f.name) + " removed");
    // Removed and made again at once by someone else.
    run_command({"/bin/rm", "-rf", dir});
    mkdir(dir.c_str(), 0700);
    if (!folders.launchd.wait_log(setup, 2000, setups + 2))
      ADD_FAILURE() << f.path << " was not watched again after it was made again";
    folders.add_case(std::string(f.name) + " made again");
    // Replaced by a file while the manager does not look: it keeps trying.
    kill(folders.launchd.pid(), SIGSTOP);
    run_command({"/bin/rm", "-rf", dir});
    write_file(dir, "a file");
    kill(folders.launchd.pid(), SIGCONT);
    std::string failed = "inotify_add_watch() failed on '" + f.path + "'";
    if (!folders.launchd.wait_log(failed, 2000))
      ADD_FAILURE() << "no warning for " << f.path << " replaced by a file";
    folders.expect_refusal(std::string(f.name) + " replaced by a file", failed, 1);
    unlink(dir.c_str());
    mkdir(dir.c_str(), 0700);
  }
  folders.finish(all);
}

// A folder missing or a file in its place when the manager starts.
void folders_at_start(std::vector<case_result> *all) {
  for (int variant = 0; variant < 2; ++variant) {
    clear_folders();
    hostile_run run("start-folder-" + std::to_string(variant));
    int index = 0;
    std::vector<const folder *> replaced;
    for (const folder &f : FOLDERS) {
      if (!f.watched) continue;
      std::string dir = f.path.substr(0, f.path.size() - 1);
      run_command({"/bin/rm", "-rf", dir});
      if ((index++ + variant) % 2 == 0) {
        run.add_case(std::string(f.name) + " missing");
      } else {
        write_file(dir, "a file");
        replaced.push_back(&f);
        run.expect_refusal(std::string(f.name) + " a file",
                           "inotify_add_watch() failed on '" + f.path + "'", 1);
      }
    }
    run.launchd.start();
    if (!wait_idle(run.launchd.pid(), 5000)) ADD_FAILURE() << "the manager never got idle";
    for (const folder *f : replaced) {
      std::string dir = f->path.substr(0, f->path.size() - 1);
      unlink(dir.c_str());
      mkdir(dir.c_str(), 0700);
    }
    run.finish(all);
  }
}

TEST(LaunchdHostileFolders, EntriesAndFoldersAtStartAndAtRunTime) {
  LAUNCHD_E2E_REQUIRE();
  std::vector<case_result> all;
  entries_at_start(&all);
  entries_and_folders_at_run_time(&all);
  folders_at_start(&all);
  int failed = 0;
  for (const case_result &c : all) {
    if (c.why.empty()) continue;
    ++failed;
    ADD_FAILURE() << c.name << ": " << c.why;
  }
  std::printf("hostile folders: tried %zu failed %d\n", all.size(), failed);
  EXPECT_EQ(failed, 0);
}

}  // namespace
