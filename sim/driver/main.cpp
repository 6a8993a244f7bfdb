// tvx_driver_sim: the simulated radio driver (nl80211 vendor interface).
#include "TvxSimDriver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  ssize_t ignored = write(g_stopPipe[1], &byte, 1);
  (void)ignored;
}

const char *usage() {
  return "usage: tvx_driver_sim --socket PATH [--control PATH] --iface NAME... [--mib C-G-R-E=HEX]...\n"
         "                      [--mib-file FILE] [--fault RULE]... [--log FILE] [--ready-file FILE]\n"
         "                      [--on-cdc-reset COMMAND]\n"
         "       tvx_driver_sim --request CONTROL-PATH REQUEST...\n";
}

// Sends one control request and prints the answer: 0 for OK, 1 for ERR or
// no answer.
int request(const char *a_path, int a_count, char **a_words) {
  std::string line;
  for (int i = 0; i < a_count; ++i) line += (i ? " " : "") + std::string(a_words[i]);
  line += "\n";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, a_path, sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    fprintf(stderr, "tvx_driver_sim: cannot reach %s: %s\n", a_path, strerror(errno));
    return 1;
  }
  std::string answer;
  char buffer[4096];
  ssize_t got;
  auto finished = [&answer] {
    if (answer.empty() || answer.back() != '\n') return false;
    size_t start = answer.rfind('\n', answer.size() - 2);
    std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
    return last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0;
  };
  while (!finished() && (got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
  close(fd);
  fputs(answer.c_str(), stdout);
  size_t start = answer.rfind('\n', answer.size() < 2 ? 0 : answer.size() - 2);
  return finished() && answer.compare(start == std::string::npos ? 0 : start + 1, 2, "OK") == 0 ? 0 : 1;
}

bool splitMib(const std::string &a_text, STvxSimDriverConfig &a_config) {
  size_t equals = a_text.find('=');
  if (equals == std::string::npos) return false;
  a_config.mibs.emplace_back(a_text.substr(0, equals), a_text.substr(equals + 1));
  return true;
}

// Lines "c-g-r-e=HEX"; blank lines and lines starting with '#' are skipped.
bool loadMibFile(const std::string &a_path, STvxSimDriverConfig &a_config, std::string &a_error) {
  std::ifstream in(a_path);
  if (!in) {
    a_error = "cannot read " + a_path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    if (!splitMib(line, a_config)) {
      a_error = a_path + ":" + std::to_string(number) + ": not C-G-R-E=HEX";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "--request") == 0) return request(argv[2], argc - 3, argv + 3);
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'}, {"control", required_argument, nullptr, 'c'},
      {"iface", required_argument, nullptr, 'i'},  {"mib", required_argument, nullptr, 'm'},
      {"mib-file", required_argument, nullptr, 'M'}, {"fault", required_argument, nullptr, 'f'},
      {"log", required_argument, nullptr, 'l'},    {"ready-file", required_argument, nullptr, 'r'},
      {"on-cdc-reset", required_argument, nullptr, 'C'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
  STvxSimDriverConfig config;
  std::string readyFile, error;
  int option;
  while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (option) {
      case 's': config.socketPath = optarg; break;
      case 'c': config.controlPath = optarg; break;
      case 'i': config.interfaces.push_back(optarg); break;
      case 'f': config.faults.push_back(optarg); break;
      case 'l': config.logPath = optarg; break;
      case 'r': readyFile = optarg; break;
      case 'C': config.cdcResetCommand = optarg; break;
      case 'h': fputs(usage(), stdout); return 0;
      case 'm':
        if (splitMib(optarg, config)) break;
        fprintf(stderr, "tvx_driver_sim: --mib needs C-G-R-E=HEX\n%s", usage());
        return 2;
      case 'M':
        if (loadMibFile(optarg, config, error)) break;
        fprintf(stderr, "tvx_driver_sim: %s\n", error.c_str());
        return 2;
      default: fputs(usage(), stderr); return 2;
    }
  }
  if (config.socketPath.empty() || config.interfaces.empty() || optind != argc) {
    fputs(usage(), stderr);
    return 2;
  }
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TvxSimDriver driver;
  if (!driver.start(config, error)) {
    fprintf(stderr, "tvx_driver_sim: %s\n", error.c_str());
    return 1;
  }
  if (!readyFile.empty()) {
    std::ofstream ready(readyFile);
    ready << config.socketPath << "\n";
  }
  printf("%s\n", config.socketPath.c_str());
  fflush(stdout);
  return driver.run(g_stopPipe[0]) ? 0 : 1;
}
