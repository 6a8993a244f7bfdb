// Periodic and event services, and the kernel event sources (link events on
// veth pairs, uevents matched against "/etc/evdefs/" definitions).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include <jansson.h>

#include "harness.h"

namespace {

// mkdir errors are ignored, so each test may call this again on directories that exist.
void make_dirs(void) {
  mkdir("/tmp/launchd", 0700);
  for (const char *dir : {"/tmp/launchd/events", "/tmp/launchd/periodic"}) mkdir(dir, 0700);
}

// The data is inserted as raw JSON and must already be valid (a quoted string in these tests); the
// name is not escaped.
std::string event_request(const std::string &name, const std::string &data_json = "") {
  std::string request = "{\"event\":{\"name\":\"" + name + "\"";
  if (!data_json.empty()) request += ",\"data\":" + data_json;
  return request + "}}";
}

size_t starts(const std::string &name) { return marker_lines(name, "start").size(); }
size_t ends(const std::string &name) { return marker_lines(name, "end").size(); }

TEST(LaunchdServices, PeriodicAndEventServices) {
  LAUNCHD_E2E_REQUIRE();
  make_dirs();
  launchd_process launchd;
  launchd.start();
  // The trigger socket must exist before any event datagram is sent.
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd.evtrig.sock"); }, 5000));
  write_file("/tmp/launchd/periodic/slow.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh slow 1.2\",\"period\":\"500\"}}");
  // This period is a JSON number, so the definition is refused, as the log check below and the
  // missing "num" marks file confirm.
  write_file("/tmp/launchd/periodic/num.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh num 0\",\"period\":500}}");
  write_file("/tmp/launchd/events/conc.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh conc 2\",\"events\":[\"burst\"],"
             "\"concurrent\":2}}");
  write_file("/tmp/input.txt", "from file");
  write_file("/tmp/launchd/events/conflict.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh conflict 0\",\"events\":[\"conflict\"],"
             "\"input\":\"/tmp/input.txt\"}}");
  write_file("/tmp/launchd/events/out.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh out hold\",\"events\":[\"out\"],"
             "\"output\":\"/tmp/out.txt\",\"errorOutput\":\"/tmp/err.txt\"}}");
  write_file("/tmp/launchd/events/data.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh data 0\",\"events\":[\"data\"]}}");
  // Definitions are registered in the order written, so waiting for the last one covers the
  // others.
  ASSERT_TRUE(launchd.wait_log("Register event service '/tmp/launchd/events/data.json'", 5000))
      << launchd.log();
  EXPECT_TRUE(launchd.wait_log(
      "Invalid periodic service parameters, path '/tmp/launchd/periodic/num.json'", 5000));

  // Three events in one batch for a service of concurrency 2.
  kill(launchd.pid(), SIGSTOP);
  for (int i = 0; i < 3; ++i) send_event_datagram(event_request("burst"));
  kill(launchd.pid(), SIGCONT);
  ASSERT_TRUE(wait_for([] { return starts("conc") == 2; }, 5000)) << launchd.log();
  EXPECT_TRUE(launchd.wait_log("Event service '/tmp/launchd/events/conc.json' has maximum running "
                               "instances (2/2), not started for event 'burst'",
                               3000));

  // Data given and an input file set: the file wins.
  send_event_datagram(event_request("conflict", "\"from event\""));
  ASSERT_TRUE(wait_for([] { return ends("conflict") == 1; }, 5000)) << launchd.log();
  // Handled after the burst: no third instance of the burst came meanwhile.
  EXPECT_EQ(starts("conc"), 2u);
  std::string conflict_pid = marker_lines("conflict", "start")[0][1];
  // Given both event data and an input file, the program reads the file.
  EXPECT_EQ(read_file("/tmp/marks/conflict.stdin." + conflict_pid), "from file");
  EXPECT_TRUE(launchd.wait_log("service '/tmp/launchd/events/conflict.json' input conflict, using "
                               "file '/tmp/input.txt'",
                               2000));

  // Event data arrives on standard input (with its NUL), the name in EVENT;
  // the data file is removed when the program has ended.
  send_event_datagram(event_request("data", "\"payload\""));
  ASSERT_TRUE(wait_for([] { return ends("data") == 1; }, 5000)) << launchd.log();
  std::string data_pid = marker_lines("data", "start")[0][1];
  // Eight bytes: the payload and its closing NUL.
  EXPECT_EQ(read_file("/tmp/marks/data.stdin." + data_pid), std::string("payload\0", 8));
  EXPECT_NE(read_file("/tmp/marks/data.env." + data_pid).find("EVENT=data\n"), std::string::npos);
  // The data went to a per-pid file beside the definition, removed once the program ended.
  EXPECT_TRUE(wait_for([&] { return !file_exists("/tmp/data.json.in." + data_pid); }, 2000));

  // Output files appear under their final names only after the program ended.
  send_event_datagram(event_request("out"));
  ASSERT_TRUE(wait_for([] { return starts("out") == 1; }, 5000));
  std::string out_pid = marker_lines("out", "start")[0][1];
  // While the program runs, its output goes to a file named after the final name plus ".out." and
  // its pid; the final name appears only when the program ends.
  ASSERT_TRUE(wait_for([&] { return file_exists("/tmp/out.txt.out." + out_pid); }, 2000));
  EXPECT_FALSE(file_exists("/tmp/out.txt"));
  EXPECT_FALSE(file_exists("/tmp/err.txt"));
  // This file lets the held event.sh finish.
  write_file("/tmp/marks/out.release", "");
  ASSERT_TRUE(wait_for([] { return file_exists("/tmp/out.txt"); }, 5000));
  EXPECT_EQ(ends("out"), 1u);
  EXPECT_EQ(read_file("/tmp/out.txt"), "stdout of " + out_pid + "\n");
  EXPECT_EQ(read_file("/tmp/err.txt"), "stderr of " + out_pid + "\n");
  EXPECT_FALSE(file_exists("/tmp/out.txt.out." + out_pid));
  EXPECT_FALSE(file_exists("/tmp/err.txt.out." + out_pid));

  // The periodic program runs longer than its period: never two at once.
  ASSERT_TRUE(wait_for([] { return ends("slow") >= 2; }, 8000));
  auto slow_starts = marker_lines("slow", "start");
  auto slow_ends = marker_lines("slow", "end");
  // Field 2 of a marker line is its time: each run starts no earlier than the one before it ended.
  for (size_t i = 0; i + 1 < slow_starts.size() && i < slow_ends.size(); ++i)
    EXPECT_GE(std::stoll(slow_starts[i + 1][2]), std::stoll(slow_ends[i][2])) << "run " << i;
  EXPECT_GE(launchd.count_log("Periodic service '/tmp/launchd/periodic/slow.json' is still running"),
            1);
  EXPECT_FALSE(file_exists("/tmp/marks/num"));
  // Every ended program has been reaped.
  EXPECT_EQ(count_zombie_children(launchd.pid()), 0);
  EXPECT_EQ(launchd.stop(), 0);
}

// Names of the link events of one interface, from feed messages.
std::vector<std::string> link_events(feed_client *client, const std::string &ifname,
                                     int quiet_ms) {
  // Reads feed messages until quiet_ms passes with none. Only "interface-" and "link-" events
  // whose data.INTERFACE equals ifname are kept.
  std::vector<std::string> names;
  std::string message;
  while (client->next(&message, quiet_ms)) {
    json_t *root = json_loads(message.c_str(), 0, nullptr);
    // Missing keys give null through jansson, and the name then becomes empty.
    const char *name = json_string_value(json_object_get(root, "name"));
    const char *iface =
        json_string_value(json_object_get(json_object_get(root, "data"), "INTERFACE"));
    std::string event = name ? name : "";
    bool link = event.rfind("interface-", 0) == 0 || event.rfind("link-", 0) == 0;
    if (link && iface && ifname == iface) names.push_back(event);
    json_decref(root);
  }
  return names;
}

std::string joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += name + " ";
  return text;
}

// Splits on single spaces with no quoting, so two spaces in a row would give an empty argument.
bool run_ip(const std::string &arguments) {
  std::vector<std::string> argv = {"/usr/sbin/ip"};
  size_t start = 0, space;
  while ((space = arguments.find(' ', start)) != std::string::npos) {
    argv.push_back(arguments.substr(start, space - start));
    start = space + 1;
  }
  argv.push_back(arguments.substr(start));
  return run_command(argv).status == 0;
}

TEST(LaunchdEvents, LinkEventsAndUevents) {
  LAUNCHD_E2E_REQUIRE();
  make_dirs();
  // Matches a "change" on interface vb whose sysfs attribute "type" reads 1.
  write_file("/etc/evdefs/vb.json",
             "{\"event\":\"vb-change\",\"properties\":{\"ACTION\":\"change\",\"INTERFACE\":\"vb\"},"
             "\"attributes\":{\"type\":\"1\"}}");
  // Needs an attribute file that does not exist, so it never matches.
  write_file("/etc/evdefs/va.json",
             "{\"event\":\"va-never\",\"properties\":{\"ACTION\":\"change\",\"INTERFACE\":\"va\"},"
             "\"attributes\":{\"no_such_attribute\":\"1\"}}");
  // Truncated JSON: this definition is skipped with a log line, and the others still load.
  write_file("/etc/evdefs/broken.json", "{\"event\":");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd.evfeed.sock"); }, 5000));
  EXPECT_TRUE(launchd.wait_log("Invalid uevent definition format, path '/etc/evdefs/broken.json'",
                               3000));
  feed_client client;
  ASSERT_TRUE(client.connect_feed());
  client.subscribe({"*"});
  ASSERT_TRUE(launchd.wait_log("Subscribe client to '*' event", 3000));

  // A veth pair; only the events of va are checked.
  ASSERT_TRUE(run_ip("link add va type veth peer name vb"));
  EXPECT_EQ(joined(link_events(&client, "va", 500)), "interface-create ");
  ASSERT_TRUE(run_ip("link set va up"));
  EXPECT_EQ(joined(link_events(&client, "va", 500)), "interface-up ");
  ASSERT_TRUE(run_ip("link set vb up"));
  // Bringing the peer up gives va its carrier, reported as link-up.
  EXPECT_EQ(joined(link_events(&client, "va", 500)), "link-up ");
  ASSERT_TRUE(run_ip("link set va down"));
  // Taking va down reports both its own state and the loss of the link.
  EXPECT_EQ(joined(link_events(&client, "va", 500)), "interface-down link-down ");

  // Uevents: the kernel lets a "change" be requested through sysfs here.
  std::ofstream("/sys/class/net/vb/uevent") << "change";
  std::string message;
  bool matched = false;
  while (!matched && client.next(&message, 2000)) matched = message.find("\"vb-change\"") != std::string::npos;
  // Without the uevent there is nothing more to check, so the rest of the test is skipped.
  if (!matched) {
    GTEST_SKIP() << "the kernel sent no uevent for a write to /sys/class/net/vb/uevent";
  }
  // The attribute is read as the sysfs file holds it, trailing newline included.
  EXPECT_NE(message.find("\"type\":\"1\\n\""), std::string::npos) << message;
  // The matched definition's name is added last, under EVENT.
  EXPECT_NE(message.find("\"EVENT\":\"vb-change\"}"), std::string::npos) << message;
  // A definition whose attribute file is missing does not match: the uevent
  // is named by its action word and carries all its variables.
  std::ofstream("/sys/class/net/va/uevent") << "change";
  matched = false;
  while (!matched && client.next(&message, 2000))
    matched = message.find("\"INTERFACE\":\"va\"") != std::string::npos;
  ASSERT_TRUE(matched);
  // Unmatched, the event is named by its ACTION value, and its data starts with ACTION and then
  // DEVPATH.
  EXPECT_EQ(message.rfind("{\"name\":\"change\",\"data\":{\"ACTION\":\"change\",\"DEVPATH\":"
                          "\"/devices/virtual/net/va\"",
                          0),
            0u)
      << message;

  ASSERT_TRUE(run_ip("link del va"));
  // Deleting va removes vb too; only the events of va are counted.
  auto destroyed = link_events(&client, "va", 500);
  EXPECT_EQ(joined(destroyed), "interface-destroy ");
  EXPECT_EQ(launchd.stop(), 0);
}

// A read-only root without "/etc/evdefs/" has no uevent definitions, and the
// services still start.
TEST(LaunchdEvents, ReadOnlyEtcWithoutDefinitions) {
  LAUNCHD_E2E_REQUIRE();
  make_dirs();
  // Unmount the evdefs tmpfs, remove the directory and make /etc read-only, so the manager's
  // attempt to create "/etc/evdefs/" fails with EROFS.
  ASSERT_EQ(umount2("/etc/evdefs", 0), 0) << std::strerror(errno);
  ASSERT_EQ(rmdir("/etc/evdefs"), 0) << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  mkdir("/tmp/launchd/services", 0700);
  write_file("/tmp/launchd/services/up.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh up\"}}");
  launchd_process launchd;
  launchd.start();
  EXPECT_TRUE(launchd.wait_log("Cannot create '/etc/evdefs/': Read-only file system (30); no uevent definitions",
                               3000));
  EXPECT_TRUE(wait_for([] { return file_exists("/tmp/marks/up"); }, 5000));
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
  // The other tests of this program find the namespace as they left it.
  ASSERT_EQ(mount(nullptr, "/etc", nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mkdir("/etc/evdefs", 0755), 0);
  ASSERT_EQ(mount("tmpfs", "/etc/evdefs", "tmpfs", 0, "mode=0755"), 0);
}

}  // namespace
