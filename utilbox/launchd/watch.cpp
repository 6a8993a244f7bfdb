// The watch of the service definition directories: one inotify descriptor,
// one node per directory. Each batch of inotify events is first folded into a
// change cache with one entry per path, so that a file written several times
// is registered once and a file written and removed is only removed.
#include <ftw.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "launchd.h"
#include "logging.h"

LOG_CONTEXT(WATCH);

namespace {

constexpr uint32_t WATCH_EVENTS =
    IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
constexpr size_t WATCH_READ_SIZE = 16384;

struct watch_node : list_node {
  watch_operation update = nullptr;
  watch_operation remove = nullptr;
  int wd = -1;
  std::string dir;  // with its trailing "/"
};

enum change_state { CHANGE_UPDATED, CHANGE_REMOVED };

struct change_entry : list_node {
  std::string path;
  change_state state = CHANGE_UPDATED;
  const watch_node *node = nullptr;
};

list_head<watch_node> watch_nodes;
int watch_fd = -1;
watch_operation scan_update = nullptr;

int scan_file(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_F) {
    log_debug("Found file '%s'\n", path);
    scan_update(path);
  }
  return 0;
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

void cache_event(list_head<change_entry> *cache, const struct inotify_event *event) {
  watch_node *node = find_node(event->wd);
  if (node == nullptr) return;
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
}

void cache_apply(list_head<change_entry> *cache) {
  while (change_entry *entry = cache->first()) {
    if (entry->state == CHANGE_UPDATED) {
      log_debug("Updated file '%s'\n", entry->path.c_str());
      entry->node->update(entry->path.c_str());
    } else {
      log_debug("Removed file '%s'\n", entry->path.c_str());
      entry->node->remove(entry->path.c_str());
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
  mkdir(dir, 0700);
  watch_node *node = new watch_node;
  node->update = update;
  node->remove = remove;
  node->dir = dir;
  node->wd = inotify_add_watch(watch_fd, dir, WATCH_EVENTS);
  if (node->wd < 0) fatal_errno("inotify_add_watch() failed");
  watch_nodes.push_back(node);
  log_debug("Setup inode watch path '%s'\n", dir);
  log_trace("initial path scan '%s'\n", dir);
  scan_update = update;
  if (nftw(dir, scan_file, 16, FTW_PHYS) != 0) fatal_errno("nftw() failed");
}

void watch_handle(int fd) {
  log_trace("handling inotify watch event\n");
  list_head<change_entry> cache;
  alignas(struct inotify_event) char buffer[WATCH_READ_SIZE];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= size_t(got)) {
      const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
      if (offset + sizeof *event + event->len > size_t(got)) break;
      cache_event(&cache, event);
      offset += sizeof *event + event->len;
    }
  }
  cache_apply(&cache);
}

void watch_free(void) {
  log_trace("free initify watch socket\n");
  while (watch_node *node = watch_nodes.first()) {
    list_head<watch_node>::unlink(node);
    delete node;
  }
  watch_fd = -1;
}
