// The watch of the service definition directories: one inotify descriptor,
// one node per directory. Each batch of inotify events is first folded into a
// change cache with one entry per path, so that a file written several times
// is registered once and a file written and removed is only removed.
//
// The watch remembers what it passed on (path, inode, size, times). When the
// kernel's event queue overflows, events are lost: the folders are scanned
// again, new and changed files are registered and vanished ones removed.
//
// A watched folder that is removed or moved away is made again and watched
// again at once; when that fails (a file took its name), it is tried again
// every second until it works.
#include <ftw.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "launchd.h"
#include "list.h"
#include "logging.h"
#include "watch.h"

LOG_CONTEXT(WATCH);

namespace {

constexpr uint32_t WATCH_EVENTS = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t WATCH_LOST = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr long long WATCH_RETRY_MS = 1000;
constexpr size_t WATCH_READ_SIZE = 16384;

struct watch_node : list_node {
  watch_operation update = nullptr;
  watch_operation remove = nullptr;
  int wd = -1;       // -1: not watched now
  bool warned = false;  // the failure to watch it was logged
  std::string dir;  // with its trailing "/"
};

enum change_state { CHANGE_UPDATED, CHANGE_REMOVED };

struct change_entry : list_node {
  std::string path;
  change_state state = CHANGE_UPDATED;
  const watch_node *node = nullptr;
};

// What a file looked like when it was passed on.
struct known_file {
  const watch_node *node = nullptr;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {0, 0}, changed = {0, 0};
};

list_head<watch_node> watch_nodes;
std::map<std::string, known_file> known_files;
int watch_fd = -1;
const watch_node *scan_node = nullptr;
bool scan_changed_only = false;
long long retry_at = 0;  // monotonic milliseconds; 0: nothing to retry

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void pass_update(const watch_node *node, const std::string &path) {
  known_file known;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    known.inode = st.st_ino;
    known.size = st.st_size;
    known.modified = st.st_mtim;
    known.changed = st.st_ctim;
  }
  known.node = node;
  known_files[path] = known;
  node->update(path.c_str());
}

void pass_remove(const watch_node *node, const std::string &path) {
  known_files.erase(path);
  node->remove(path.c_str());
}

// Every entry but a folder goes to the update operation, which takes only
// regular files and logs the refusal of anything else.
int scan_file(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) return 0;
  if (scan_changed_only) {
    auto known = known_files.find(path);
    if (known != known_files.end() && known->second.inode == st->st_ino &&
        known->second.size == st->st_size && same_time(known->second.modified, st->st_mtim) &&
        same_time(known->second.changed, st->st_ctim))
      return 0;
  }
  log_debug("Found file '%s'\n", path);
  pass_update(scan_node, path);
  return 0;
}

// Passes on the files of a folder: all of them, or those not passed on as
// they are now.
void scan_dir(const watch_node *node, bool changed_only) {
  scan_node = node;
  scan_changed_only = changed_only;
  if (nftw(node->dir.c_str(), scan_file, 16, FTW_PHYS) != 0)
    log_warn("nftw() failed on '%s': %s (%i)\n", node->dir.c_str(), std::strerror(errno), errno);
}

// Makes the folder (and its parent) when missing and watches it. A folder
// watched already gets the same watch again, unless the folder under its
// name is another one now (its events may have been lost).
bool attach(watch_node *node) {
  int old = node->wd;
  node->wd = -1;
  std::string dir = node->dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(dir.substr(0, slash).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  node->wd = inotify_add_watch(watch_fd, dir.c_str(), WATCH_EVENTS | IN_ONLYDIR);
  if (old >= 0 && node->wd != old) inotify_rm_watch(watch_fd, old);
  if (node->wd < 0) {
    if (!node->warned)
      log_warn("inotify_add_watch() failed on '%s': %s (%i), trying again\n", node->dir.c_str(),
               std::strerror(errno), errno);
    node->warned = true;
    return false;
  }
  if (node->wd == old) return true;
  if (node->warned) log_info("Watching '%s' again\n", node->dir.c_str());
  node->warned = false;
  log_debug("Setup inode watch path '%s'\n", node->dir.c_str());
  return true;
}

// After lost events or a lost folder: the folders as they are now.
void rescan(void) {
  bool missing = false;
  for (watch_node *n = watch_nodes.first(); n; n = watch_nodes.next_of(n))
    if (!attach(n)) missing = true;
  retry_at = missing ? launchd_now_ms() + WATCH_RETRY_MS : 0;
  for (auto it = known_files.begin(); it != known_files.end();) {
    struct stat st;
    if (lstat(it->first.c_str(), &st) == 0) {
      ++it;
      continue;
    }
    std::string path = it->first;
    const watch_node *node = it->second.node;
    ++it;
    log_debug("Removed file '%s'\n", path.c_str());
    pass_remove(node, path);
  }
  for (watch_node *n = watch_nodes.first(); n; n = watch_nodes.next_of(n))
    if (n->wd >= 0) scan_dir(n, true);
}

watch_node *find_node(int wd) {
  for (watch_node *n = watch_nodes.first(); n; n = watch_nodes.next_of(n)) {
    if (n->wd == wd) return n;
  }
  return nullptr;
}

const char *event_word(uint32_t mask) {
  if (mask & IN_ACCESS) return "access";
  if (mask & IN_CREATE) return "create";
  if (mask & IN_MODIFY) return "modify";
  if (mask & IN_ATTRIB) return "attrib";
  if (mask & IN_OPEN) return "open  ";
  if (mask & IN_MOVE) return "move  ";
  if (mask & IN_DELETE) return "delete";
  if (mask & IN_CLOSE) return "close";
  return "NOOP";
}

void cache_mark(list_head<change_entry> *cache, const watch_node *node, const std::string &path,
                change_state state) {
  change_entry *entry = nullptr;
  for (change_entry *e = cache->first(); e; e = cache->next_of(e)) {
    if (e->path == path) {
      entry = e;
      break;
    }
  }
  if (entry == nullptr) {
    entry = new (std::nothrow) change_entry;
    if (entry == nullptr) {
      log_fatal("Failed to allocate watch file cache entry - malloc(): %s (%i)\n",
                std::strerror(ENOMEM), ENOMEM);
      return;
    }
    entry->path = path;
    entry->node = node;
    cache->push_back(entry);
  }
  entry->state = state;
}

// False when the event says that the folder itself is gone.
bool cache_event(list_head<change_entry> *cache, const struct inotify_event *event) {
  watch_node *node = find_node(event->wd);
  if (node == nullptr) return true;
  if (event->mask & WATCH_LOST) {
    log_info("Watched folder '%s' is gone\n", node->dir.c_str());
    // A folder moved away is still watched under its new name.
    if (!(event->mask & IN_IGNORED)) inotify_rm_watch(watch_fd, node->wd);
    node->wd = -1;
    return false;
  }
  std::string path = node->dir;
  if (path.empty() || path.back() != '/') path += '/';
  if (event->len > 0) path += event->name;
  if (event->mask & (IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO)) {
    log_trace("inotify create event for '%s'\n", path.c_str());
    cache_mark(cache, node, path, CHANGE_UPDATED);
  } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
    log_trace("inotify remove event for '%s'\n", path.c_str());
    cache_mark(cache, node, path, CHANGE_REMOVED);
  } else {
    log_warn("Unhandled event: %s, mask %X, cookie: %X: '%s/%s'\n", event_word(event->mask),
             event->mask, event->cookie, node->dir.c_str(), event->len ? event->name : "");
  }
  return true;
}

void cache_apply(list_head<change_entry> *cache) {
  while (change_entry *entry = cache->first()) {
    if (entry->state == CHANGE_UPDATED) {
      log_debug("Updated file '%s'\n", entry->path.c_str());
      pass_update(entry->node, entry->path);
    } else {
      log_debug("Removed file '%s'\n", entry->path.c_str());
      pass_remove(entry->node, entry->path);
    }
    list_head<change_entry>::unlink(entry);
    delete entry;
  }
}

}  // namespace

int watch_init(void) {
  watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0) fatal_errno("inotify_init() failed");
  return watch_fd;
}

void watch_add(const char *dir, watch_operation update, watch_operation remove) {
  watch_node *node = new watch_node;
  node->update = update;
  node->remove = remove;
  node->dir = dir;
  watch_nodes.push_back(node);
  if (!attach(node)) {
    retry_at = launchd_now_ms() + WATCH_RETRY_MS;
    return;
  }
  log_trace("initial path scan '%s'\n", dir);
  scan_dir(node, false);
}

long long watch_retry_time(void) { return retry_at; }

void watch_retry(void) {
  if (retry_at != 0 && launchd_now_ms() >= retry_at) rescan();
}

void watch_handle(int fd) {
  log_trace("handling inotify watch event\n");
  list_head<change_entry> cache;
  bool overflow = false, lost = false;
  alignas(struct inotify_event) char buffer[WATCH_READ_SIZE];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= size_t(got)) {
      const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
      if (offset + sizeof *event + event->len > size_t(got)) break;
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      else if (!cache_event(&cache, event)) lost = true;
      offset += sizeof *event + event->len;
    }
  }
  cache_apply(&cache);
  if (overflow) {
    log_warn("inotify event queue overflow, scanning the definition folders again\n");
  }
  if (overflow || lost) rescan();
}

void watch_free(void) {
  log_trace("free initify watch socket\n");
  while (watch_node *node = watch_nodes.first()) {
    list_head<watch_node>::unlink(node);
    delete node;
  }
  known_files.clear();
  watch_fd = -1;
  retry_at = 0;
}
