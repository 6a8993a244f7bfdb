/*
 * Runs the LLDP listener. One raw packet socket, opened for EtherType 0x88CC on every interface,
 * is watched through epoll with a 2-second timeout. Each pass takes in at most one waiting frame,
 * drops the expired neighbours using the same timestamp, and rewrites the JSON file through
 * lldp_server_dump, whether or not anything changed. The SIGINT handler only sets a flag that the
 * loop tests; after the loop ends, the buffer, the epoll descriptor and the socket are released.
 */
#include "lldp-server.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "applets.h"
#include "lldp-parse.h"
#include "logging.h"
#include "whole-file.h"

LOG_CONTEXT(LLDP_SERVER_MAIN);

namespace {

// Failed writes of the output file are logged through this context, not through the file's own
// LOG_CONTEXT.
log_context *const log_ctx_dump = &log_contexts[LOG_CTX_LLDP_SERVER];

// The largest LLDP frame: the Ethernet header and an LLDPDU of 1500 bytes,
// the largest IEEE 802.1AB allows.
constexpr size_t LLDPDU_MAX = 1500;
constexpr size_t RECEIVE_BUFFER = LLDP_ETHERNET_HEADER + LLDPDU_MAX;
// Timeout of epoll_wait, so expiry and the file rewrite still run at least this often when no
// frames arrive.
constexpr int WAKE_UP_MS = 2000;
constexpr uint16_t ETHERTYPE_LLDP = 0x88CC;

volatile sig_atomic_t stop_requested = 0;
void on_sigint(int) { stop_requested = 1; }

[[noreturn]] void usage_exit(const char *program) {
  std::fprintf(stderr,
               "Usage: %s [-jh]\n"
               "\t-j              json config\n"
               "\t-h              display usage and exit\n",
               program);
  std::exit(0);
}

long now_milliseconds(void) {
  timespec now = {};
  // Monotonic time keeps TTLs from being cut short or stretched by clock changes. For example, 12
  // s and 345678901 ns give 12345 ms.
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return long(time(nullptr)) * 1000;
}

int open_socket(void) {
  // The protocol argument is in network byte order, and the socket is bound to no interface, so
  // frames of this EtherType arrive from any interface.
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_LLDP));
  if (fd < 0) fatal_errno("Failed to open socket");
  return fd;
}

// Takes one waiting frame into the table. A longer frame than the buffer
// holds is refused whole: its head alone could pass for a good frame.
void receive_frame(int fd, uint8_t *buffer, lldp_table *table, long now) {
  sockaddr_ll from = {};
  socklen_t from_length = sizeof from;
  // With MSG_TRUNC a packet socket returns the frame's whole length.
  ssize_t got = recvfrom(fd, buffer, RECEIVE_BUFFER, MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr *>(&from), &from_length);
  // The read does not block, so EAGAIN (nothing left) and EINTR are dropped silently; other errors
  // are logged and the loop carries on.
  if (got < 0) {
    if (errno != EAGAIN && errno != EINTR) log_error("recvfrom() failed: %s\n", std::strerror(errno));
    return;
  }
  // For example, a 1600-byte frame yields got = 1600 while only the first RECEIVE_BUFFER bytes are
  // stored, so it is refused.
  if (size_t(got) > RECEIVE_BUFFER) {
    char key[LLDP_KEY_SIZE];
    lldp_mac_text(buffer + 6, key);
    log_info("Frame of %zd bytes from %s refused: longer than the %zu bytes of an LLDP frame\n", got, key,
             RECEIVE_BUFFER);
    return;
  }
  char name[IF_NAMESIZE] = {};
  const char *local_port = if_indextoname(unsigned(from.sll_ifindex), name) ? name : "N/A";
  lldp_table_receive(table, buffer, size_t(got), local_port, now);
}

}  // namespace

void lldp_server_dump(const char *path, const lldp_table *t) {
  if (path == nullptr) fatal("missing dump args");
  json_t *array = lldp_table_json(t);
  char *text = json_dumps(array, JSON_INDENT(4));
  json_decref(array);
  if (text == nullptr) fatal("out of memory");
  // Readable by all when new, as the other status files.
  whole_file_result result = whole_file_write(path, text, 0644, false);
  std::free(text);
  // Only a temporary file that cannot be created ends the program; other write failures are
  // logged, and the next pass tries again.
  if (result == WHOLE_FILE_NO_TEMPORARY) fatal_errno("mkstemp() failed for %s", path);
  if (result != WHOLE_FILE_WRITTEN)
    log_ctx(log_ctx_dump, LOG_LEVEL_ERROR, "cannot write %s: %s\n", path, std::strerror(errno));
}

int lldp_server_main(int argc, char **argv) {
  const char *path = nullptr;
  optind = 1;
  for (int option; (option = getopt(argc, argv, "j:h")) != -1;) {
    if (option != 'j') usage_exit(argv[0]);
    path = optarg;
  }
  // The run goes on, but its first pass calls lldp_server_dump with a null path, which is fatal.
  if (path == nullptr) log_info("No filename provided\n");

  uint8_t *buffer = static_cast<uint8_t *>(std::calloc(1, RECEIVE_BUFFER));
  if (buffer == nullptr) fatal("calloc() failed.");
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART is set, so SIGINT makes epoll_wait fail with EINTR, and the continue returns to
  // the loop test, which now sees the flag.
  sigaction(SIGINT, &action, nullptr);
  int fd = open_socket();
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) fatal_errno("epoll_create() failed");
  epoll_event interest = {};
  interest.events = EPOLLIN;
  interest.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) != 0) fatal_errno("epoll_ctl() failed");

  lldp_table table;
  while (!stop_requested) {
    epoll_event event = {};
    // Only one event is asked for. In the default level-triggered mode, further queued frames keep
    // the socket readable, so the next wait returns at once.
    int ready = epoll_wait(epoll, &event, 1, WAKE_UP_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fatal_errno("epoll_wait() failed");
    long now = now_milliseconds();
    if (ready > 0) receive_frame(fd, buffer, &table, now);
    lldp_table_expire(&table, now);
    lldp_server_dump(path, &table);
  }
  log_info("Exiting\n");
  lldp_table_free(&table);
  close(epoll);
  close(fd);
  std::free(buffer);
  return 0;
}
