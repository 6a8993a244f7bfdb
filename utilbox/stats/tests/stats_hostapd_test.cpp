// hostapd's file is read as hostapd reads it. The daemon itself, run without
// a radio (driver=none), says through its control socket ("GET_CONFIG")
// which key management and pairwise ciphers each file sets up; the security
// text must name the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "wireless-config.h"

namespace {

// hostapd and hostapd_cli are run from these fixed paths.
const char HOSTAPD[] = "/usr/sbin/hostapd";
const char HOSTAPD_CLI[] = "/usr/sbin/hostapd_cli";

// The security text of hostapd's own "GET_CONFIG" answer: "wpa" (absent
// when off), "key_mgmt", "wpa_pairwise_cipher", "rsn_pairwise_cipher".
std::string text_of_get_config(const std::string &answer) {
  // The GET_CONFIG answer is parsed as key=value lines, and a missing "wpa" counts as 0, which
  // gives "Open".
  wireless_settings config = wireless_status_parse(answer.c_str());
  int wpa = config.count("wpa") ? std::stoi(config["wpa"]) : 0;
  if (wpa == 0) return "Open";
  // Both pairwise lists are joined, and each cipher is named once in the TKIP/AES/GCMP order that
  // wireless_security_text uses. The padding spaces match whole words only, so "CCMP-256" is not
  // taken as CCMP.
  std::string ciphers_in_use = config["wpa_pairwise_cipher"] + " " + config["rsn_pairwise_cipher"];
  std::string ciphers;
  for (auto [word, name] : {std::pair{" TKIP ", "TKIP"}, {" CCMP ", "AES"}, {" GCMP ", "GCMP"}})
    if ((" " + ciphers_in_use + " ").find(word) != std::string::npos) ciphers += (ciphers.empty() ? "" : "/") + std::string(name);
  const char *version = wpa == 1 ? "WPA" : wpa == 2 ? "WPA2" : "WPA/WPA2";
  std::string mgmt = config["key_mgmt"];
  if (mgmt == "WPA-PSK") return std::string(version) + "-PSK (" + ciphers + ")";
  if (mgmt == "WPA-PSK SAE") return "WPA2-PSK/WPA3-SAE (" + ciphers + ")";
  // Any other key management yields a text that no security text equals, so the comparison fails
  // and shows the value.
  return "key management not in this table: " + mgmt;
}

TEST(StatsWirelessConfig, SecurityAsHostapdItselfReadsTheFile) {
  ASSERT_EQ(access(HOSTAPD, X_OK), 0) << HOSTAPD << " (Debian package hostapd) is needed";
  const char *bodies[] = {
      "wpa=2\nwpa_passphrase=12345678\n",  // no wpa_key_mgmt: WPA-PSK
      "wpa=1\nwpa_passphrase=12345678\n",
      "wpa=3\nwpa_passphrase=12345678\n",
      "wpa=2\nwpa_passphrase=12345678\nwpa_pairwise=CCMP\n",
      "wpa=2\nwpa_passphrase=12345678\nwpa_pairwise=TKIP\nrsn_pairwise=CCMP\n",
      "wpa=3\nwpa_passphrase=12345678\nwpa_pairwise=TKIP\nrsn_pairwise=CCMP\n",
      "wpa_key_mgmt=WPA-PSK\nwpa_passphrase=12345678\n",  // no wpa: open
      "wpa=1\nwpa_passphrase=12345678\nrsn_pairwise=CCMP\n",
      "wpa=2\nwpa_passphrase=12345678\nwpa_key_mgmt=SAE WPA-PSK\nrsn_pairwise=GCMP\n",
  };
  temp_dir dir;
  std::string ctrl = dir.file("ctrl");
  std::vector<std::string> names, texts;
  std::vector<std::string> argv{"hostapd"};
  for (const char *body : bodies) {
    // Each body gets its own interface name (tvxh0, tvxh1, ...) and its own file. All the files go
    // to one hostapd process, which shares the control directory among them.
    std::string name = "tvxh" + std::to_string(names.size());
    std::string text = "driver=none\ninterface=" + name + "\nctrl_interface=" + ctrl + "\nssid=t\n" + body;
    argv.push_back(dir.write(name + ".conf", text));
    names.push_back(name), texts.push_back(text);
  }
  // The child sends hostapd's stdout to /dev/null and exits with 127 if execv fails.
  pid_t hostapd = fork();
  ASSERT_GE(hostapd, 0);
  if (hostapd == 0) {
    freopen("/dev/null", "w", stdout);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(HOSTAPD, args.data());
    _exit(127);
  }
  // hostapd counts as ready once a control socket named after each interface exists in ctrl; 20000
  // is the limit handed to wait_for.
  bool ready = wait_for([&] {
    for (const std::string &name : names)
      if (access((ctrl + "/" + name).c_str(), F_OK) != 0) return false;
    return true;
  }, 20000);
  // Each file's text is parsed by this code and compared with what hostapd reports for the same
  // interface.
  for (size_t i = 0; ready && i < names.size(); i++) {
    child_result config = run_program(HOSTAPD_CLI, {"hostapd_cli", "-p", ctrl, "-i", names[i], "get_config"});
    ASSERT_TRUE(config.exited(0)) << config.err;
    EXPECT_EQ(wireless_security_text(wireless_config_parse(texts[i], names[i])), text_of_get_config(config.out))
        << texts[i] << "hostapd: " << config.out;
  }
  // hostapd is stopped and reaped before `ready` is checked, so a timeout still ends the process.
  kill(hostapd, SIGTERM);
  int status = 0;
  waitpid(hostapd, &status, 0);
  EXPECT_TRUE(ready) << "hostapd did not open its control sockets in " << ctrl;
}

}  // namespace
