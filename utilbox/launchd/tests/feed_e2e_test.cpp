// The event feed through the real `evfeed` applet: publishing object and
// word data, two "*" subscribers, named ones (one whose name needs escaping),
// a client subscribed twice, and sockets that only root may use.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

// An unprivileged id, used as both the user and the group id by `connect_as` and `run_command`.
constexpr uid_t NOBODY = 65534;

// Builds the argv for the `evfeed` applet of the utilbox binary. `run_command` and
// `background_command` exec `argv[0]` as a path, so the first word must be the binary's full path.
std::vector<std::string> evfeed(const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {utilbox_path(), "evfeed"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// What `evfeed -s` prints for one feed message.
std::string line(const std::string &message) {
  // The printed length is one more than the message text. For example, "ab" gives "- 3: ab\n".
  return "- " + std::to_string(message.size() + 1) + ": " + message + "\n";
}

// Connects to a Unix socket as another user; 0 or the errno of the refusal.
int connect_as(uid_t uid, const char *path, int type) {
  // The child drops to `uid` and tries the connect. The parent learns the result only through the
  // exit status: 0 on success, the errno on refusal, 255 if the id change failed, and -1 if the
  // child died by a signal.
  pid_t child = fork();
  if (child == 0) {
    // `setgid` must come before `setuid`. Once the user id is no longer root, changing the group
    // id would fail.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
    int fd = socket(AF_UNIX, type, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    // The socket files are mode 0600 and owned by root, so a non-root connect is expected to fail
    // with EACCES.
    _exit(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LaunchdFeed, PublishAndSubscribe) {
  LAUNCHD_E2E_REQUIRE();
  launchd_process launchd;
  launchd.start();
  // The feed socket file appearing is the sign that launchd has set up its sockets.
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd.evfeed.sock"); }, 5000));

  // The last subscriber's event name must be escaped in every message. Each
  // subscriber starts once the one before listens: every evfeed removes and
  // binds the same client socket path, so two starting at once can collide.
  background_command first, second, named, quoted;
  // `first` gives `-s` with no name. Its expected output below matches the explicit "*" subscriber
  // `second`, so both receive every event.
  const std::pair<background_command *, std::vector<std::string>> subscribers[] = {
      {&first, {"-s"}}, {&second, {"--subscribe", "*"}}, {&named, {"-s", "obj"}}, {&quoted, {"-s", "q\"\\"}}};
  for (const auto &[command, arguments] : subscribers) {
    command->start(evfeed(arguments));
    ASSERT_TRUE(command->wait_output("Listening for subscribed events...\n", 3000)) << command->output();
  }
  // Four "Subscribe client to" log lines, one per subscriber, show that launchd has registered
  // them all before anything is published.
  ASSERT_TRUE(launchd.wait_log("Subscribe client to", 3000, 4));

  command_result result = run_command(evfeed({"-p", "obj", "{\"version\":\"1.2\",\"n\":[1,2]}"}));
  EXPECT_EQ(result.status, 0) << result.err;
  result = run_command(evfeed({"--publish", "word", "hello"}));
  EXPECT_EQ(result.status, 0) << result.err;
  result = run_command(evfeed({"-p", "tricky", "say \"hi\"\\"}));
  EXPECT_EQ(result.status, 0) << result.err;
  // A publish with no data. Its message carries `{"EVENT":"bare"}` as data, as `bare_line` shows.
  result = run_command(evfeed({"-p", "bare"}));
  EXPECT_EQ(result.status, 0) << result.err;
  result = run_command(evfeed({"-p", "q\"\\", "x"}));
  EXPECT_EQ(result.status, 0) << result.err;

  const std::string object_line =
      line("{\"name\":\"obj\",\"data\":{\"version\":\"1.2\",\"n\":[1,2]}}");
  const std::string word_line = line("{\"name\":\"word\",\"data\":\"hello\"}");
  // The published text `say "hi"\` must arrive with its quotes and backslash JSON-escaped.
  const std::string tricky_line = line("{\"name\":\"tricky\",\"data\":\"say \\\"hi\\\"\\\\\"}");
  const std::string bare_line = line("{\"name\":\"bare\",\"data\":{\"EVENT\":\"bare\"}}");
  const std::string quoted_line = line("{\"name\":\"q\\\"\\\\\",\"data\":\"x\"}");
  for (background_command *c : {&first, &second}) {
    // Waiting for the last published event first means the full-output comparison sees all five
    // lines, in publish order and with nothing extra.
    ASSERT_TRUE(c->wait_output(quoted_line, 3000)) << c->output();
    EXPECT_EQ(c->output(), "Listening for subscribed events...\n" + object_line + word_line +
                               tricky_line + bare_line + quoted_line);
  }
  // This is checked only after the "*" subscribers got the last event. `named` must hold just the
  // "obj" message.
  EXPECT_EQ(named.output(), "Listening for subscribed events...\n" + object_line);
  // `quoted` receives only the event whose name matches its escaped-name subscription, and the
  // name is escaped inside the message too.
  ASSERT_TRUE(quoted.wait_output(quoted_line, 3000)) << quoted.output();
  EXPECT_EQ(quoted.output(), "Listening for subscribed events...\n" + quoted_line);

  // Interrupting one subscriber must make launchd drop all its subscriptions without affecting
  // launchd itself, which must then stop with status 0.
  first.interrupt();
  EXPECT_TRUE(launchd.wait_log("Remove all events subscriptions for client", 3000));
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdFeed, SubscribingTwiceListsOnce) {
  LAUNCHD_E2E_REQUIRE();
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd.evfeed.sock"); }, 5000));
  feed_client client;
  ASSERT_TRUE(client.connect_feed());
  // "dup" is named twice in one request and again in the next. launchd must log a subscription to
  // it only once.
  client.subscribe({"dup", "dup"});
  client.subscribe({"dup", "end"});
  // The 'end' log line shows that the second request was handled, so counting the 'dup' lines is
  // meaningful from here on.
  ASSERT_TRUE(launchd.wait_log("Subscribe client to 'end' event", 3000));
  EXPECT_EQ(launchd.count_log("Subscribe client to 'dup' event"), 1);
  send_event_datagram("{\"event\":{\"name\":\"dup\"}}");
  send_event_datagram("{\"event\":{\"name\":\"end\"}}");
  std::string message;
  // Had "dup" been subscribed twice, the second `next` would return a second "dup" message instead
  // of "end". Events sent without data carry `{"EVENT":name}`.
  ASSERT_TRUE(client.next(&message, 3000));
  EXPECT_EQ(message, "{\"name\":\"dup\",\"data\":{\"EVENT\":\"dup\"}}");
  ASSERT_TRUE(client.next(&message, 3000));
  EXPECT_EQ(message, "{\"name\":\"end\",\"data\":{\"EVENT\":\"end\"}}");

  // A request split over two writes is put together.
  client.send_text("{\"subscribe\":{\"name\":\"test\",");
  // Waiting until launchd has read the first half makes the two halves arrive in separate reads,
  // so the request is only complete after joining them.
  ASSERT_TRUE(client.wait_consumed(3000));
  client.send_text("\"events\":[\"late\"]}}");
  ASSERT_TRUE(launchd.wait_log("Subscribe client to 'late' event", 3000));
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdFeed, OnlyRootMayUseTheSockets) {
  LAUNCHD_E2E_REQUIRE();
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd.evfeed.sock"); }, 5000));
  // Both the trigger (datagram) socket and the feed (stream) socket must be mode 0600 and owned by
  // root.
  for (const char *path : {"/var/run/launchd.evtrig.sock", "/var/run/launchd.evfeed.sock"}) {
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(info.st_uid, 0u) << path;
  }
  feed_client watcher;
  ASSERT_TRUE(watcher.connect_feed());
  // The "*" watcher lets the test prove below that the refused event was never delivered: its
  // first message must be the later "insider" one.
  watcher.subscribe({"*"});
  ASSERT_TRUE(launchd.wait_log("Subscribe client to '*' event", 3000));

  // As the unprivileged id, publishing fails at `evfeed`'s `sendto` with EACCES, and it exits
  // non-zero.
  command_result publish = run_command(evfeed({"-p", "intruder", "x"}), NOBODY);
  EXPECT_NE(publish.status, 0);
  EXPECT_NE(publish.err.find("sendto() failed: Permission denied"), std::string::npos)
      << publish.err;
  EXPECT_EQ(connect_as(NOBODY, "/var/run/launchd.evfeed.sock", SOCK_STREAM), EACCES);
  EXPECT_EQ(connect_as(NOBODY, "/var/run/launchd.evtrig.sock", SOCK_DGRAM), EACCES);
  // Root connecting succeeds. This shows the refusals above come from the user id, not from the
  // sockets being unusable.
  EXPECT_EQ(connect_as(0, "/var/run/launchd.evfeed.sock", SOCK_STREAM), 0);

  command_result allowed = run_command(evfeed({"-p", "insider"}));
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  std::string message;
  ASSERT_TRUE(watcher.next(&message, 3000));
  EXPECT_EQ(message, "{\"name\":\"insider\",\"data\":{\"EVENT\":\"insider\"}}")
      << "the refused event must not have been delivered";
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(Evfeed, UsageWithoutAction) {
  LAUNCHD_E2E_REQUIRE();
  // No arguments, an unknown option, and `--publish` without a name must all exit with 1.
  // `rfind(..., 0) == 0` checks that stderr starts with the usage line.
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{}, {"-x"}, {"--publish"}}) {
    command_result result = run_command(evfeed(arguments));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("Usage: evfeed <options>\n", 0), 0u) << result.err;
  }
}

}  // namespace
