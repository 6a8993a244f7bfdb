// The `evfeed` applet: publishes one event to the service manager's event
// input socket, or subscribes to its feed and prints the events.
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "applets.h"
#include "evfeed-client.h"
#include "logging.h"
#include "stdout-check.h"

namespace {

// Size of one recv() from the feed; sixteen times this caps a held partial message.
constexpr size_t EVFEED_RECEIVE_MAX = 4096;

const char USAGE[] =
    "Usage: evfeed <options>\n"
    "  -s, --subscribe [<event>]          Subscribe to event (default '*').\n"
    "  -p, --publish <event> [<data>]     Pubhlish data (optional) for event.\n";

// Set by SIGINT. The handler is installed without SA_RESTART, so a waiting recv() fails with EINTR
// and the loop gets to check this flag.
volatile sig_atomic_t stop_requested = 0;
void on_sigint(int) { stop_requested = 1; }

// Prints each NUL-terminated feed message of the stream; a message cut by
// the end of a read waits in `rest` for the next one.
void print_messages(std::string *rest, const char *data, size_t length) {
  rest->append(data, length);
  size_t start = 0;
  // Each message is printed with a length that counts its terminating NUL: a message "ab\0" prints
  // "- 3: ab". Bytes after the last NUL stay in `rest`.
  for (size_t nul; (nul = rest->find('\0', start)) != std::string::npos; start = nul + 1) {
    std::printf("- %i: %s\n", int(nul - start + 1), rest->c_str() + start);
  }
  rest->erase(0, start);
  // A partial message that grows past 64 KiB (16 × 4096) without a NUL is dropped rather than kept
  // growing.
  if (rest->size() > EVFEED_RECEIVE_MAX * 16) rest->clear();
}

int evfeed_subscribe(const char *event) {
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0) fatal_errno("sigaction() failed");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket() failed");
  sockaddr_un local = evfeed_unix_address(EVFEED_CLIENT_SOCKET_PATH);
  // A leftover socket file from an earlier run would make bind() fail, so it is removed first.
  // Every exit after bind removes it again.
  unlink(EVFEED_CLIENT_SOCKET_PATH);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) fatal_errno("bind() failed");
  sockaddr_un server = evfeed_unix_address(FEED_SUBSCRIBER_SOCKET_PATH);
  if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
    unlink(EVFEED_CLIENT_SOCKET_PATH);
    fatal_errno("connect() failed");
  }
  std::string request = evfeed_subscribe_request(event);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    unlink(EVFEED_CLIENT_SOCKET_PATH);
    fatal_errno("send() failed; cannot subscribe");
  }
  std::puts("Listening for subscribed events...");
  std::string rest;
  bool written = stdout_flush_checked();
  // The loop ends on SIGINT, end of stream (recv returns 0), a recv error or a failed stdout
  // flush. Only the failed flush makes the exit status 1.
  while (written && !stop_requested) {
    char buffer[EVFEED_RECEIVE_MAX];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) std::fprintf(stderr, "recv() failed: %s (%i)\n", std::strerror(errno), errno);
    if (got <= 0) break;
    print_messages(&rest, buffer, size_t(got));
    written = stdout_flush_checked();
  }
  close(fd);
  unlink(EVFEED_CLIENT_SOCKET_PATH);
  return written ? 0 : 1;
}

}  // namespace

int evfeed_main(int argc, char **argv) {
  static const struct option options[] = {
      {"subscribe", optional_argument, nullptr, 's'},
      {"publish", required_argument, nullptr, 'p'},
      {nullptr, 0, nullptr, 0},
  };
  enum { NONE, SUBSCRIBE, PUBLISH } action = NONE;
  const char *event = "*";
  const char *data = nullptr;
  // optind is reset so getopt_long starts over even if it ran before in this process. opterr 0
  // keeps getopt silent, and an unknown option falls through to the usage text.
  optind = 1;
  opterr = 0;
  int option;
  // "+" stops at the first non-option word. getopt attaches an optional argument only as "-sEVENT"
  // or "--subscribe=EVENT", so a separate next word that does not start with '-' is taken by hand.
  // When -s and -p are both given, the last one wins.
  while ((option = getopt_long(argc, argv, "+s::p:", options, nullptr)) != -1) {
    if (option == 's') {
      action = SUBSCRIBE;
      event = "*";
      if (optarg) event = optarg;
      else if (optind < argc && argv[optind][0] != '-') event = argv[optind++];
    } else if (option == 'p') {
      action = PUBLISH;
      event = optarg;
      data = nullptr;
      if (optind < argc && argv[optind][0] != '-') data = argv[optind++];
    } else {
      action = NONE;
      break;
    }
  }
  if (action == SUBSCRIBE) return evfeed_subscribe(event);
  if (action == PUBLISH) return evfeed_publish(event, data);
  std::fputs(USAGE, stderr);
  return 1;
}
