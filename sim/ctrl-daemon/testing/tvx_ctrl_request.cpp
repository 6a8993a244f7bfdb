// tvx_ctrl_request [--hex] SOCKET: sends standard input, byte for byte, as
// one command to a wpa_supplicant or hostapd control socket through the
// daemons' own client (wpa_ctrl), and writes the reply to standard output
// exactly as it came: no line end added, an empty reply gives no output.
// With --hex, the reply's bytes as lower-case hex digits ("-" for an empty
// reply) and a line end. Unsolicited events are skipped. Exit status: 0 with
// a reply, 1 when the socket cannot be reached, 2 on a usage error, 3 when
// no reply came (time-out, socket error).
#include <cstddef>  // wpa_ctrl.h needs size_t
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <wpa_ctrl.h>

int main(int argc, char **argv) {
  const bool hex = argc == 3 && strcmp(argv[1], "--hex") == 0;
  if (argc != 2 && !hex) {
    fputs("usage: tvx_ctrl_request [--hex] SOCKET < COMMAND\n", stderr);
    return 2;
  }
  const char *path = argv[argc - 1];
  const std::string command{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  wpa_ctrl *ctrl = wpa_ctrl_open(path);
  if (ctrl == nullptr) {
    fprintf(stderr, "tvx_ctrl_request: cannot reach %s\n", path);
    return 1;
  }
  char reply[4096];
  size_t length = sizeof reply;
  const int rc = wpa_ctrl_request(ctrl, command.data(), command.size(), reply, &length, nullptr);
  wpa_ctrl_close(ctrl);
  if (rc != 0) {
    fprintf(stderr, "tvx_ctrl_request: no reply from %s (%s)\n", path, rc == -2 ? "time-out" : "socket error");
    return 3;
  }
  if (!hex) {
    fwrite(reply, 1, length, stdout);
  } else {
    for (size_t i = 0; i < length; ++i) printf("%02x", static_cast<unsigned char>(reply[i]));
    puts(length == 0 ? "-" : "");
  }
  return fflush(stdout) == 0 ? 0 : 3;
}
