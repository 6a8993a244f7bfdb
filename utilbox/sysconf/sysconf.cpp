// The `sysconf` applet.
#include "sysconf.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "applets.h"
#include "logging.h"
#include "mtdpart.h"
#include "whole-file.h"

LOG_CONTEXT(SYSCONF);

namespace {

// The sector that -r and -w copy to and from CONFIG_FILE. PARTITION is the MTD name that
// mtdpart_init looks up and that the save warning prints.
const char CONFIG_SECTOR[] = "config";
const char CONFIG_FILE[] = "/tmp/config.json";
const char PARTITION[] = "config";

const char USAGE[] =
    "usage: %s [OPTION]\n"
    "  -h, --help          print this help and fail\n"
    "  -a, --active        use the active cluster\n"
    "  -b, --backup        use the backup cluster\n"
    "  -r, --read          copy sector 'config' to '/tmp/config.json'\n"
    "  -w, --write         copy '/tmp/config.json' into sector 'config'\n"
    "  -l, --list          list the sectors\n"
    "  -e, --erase NAME    remove a sector\n"
    "  -g, --get NAME      write a sector's content to the file of -f, or to standard output\n"
    "  -s, --set NAME      replace or add a sector with the content of the file of -f\n"
    "  -f, --file PATH     the file for -g and -s ('-' means standard output for -g)\n";

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},   {"active", no_argument, nullptr, 'a'},
    {"backup", no_argument, nullptr, 'b'}, {"read", no_argument, nullptr, 'r'},
    {"write", no_argument, nullptr, 'w'},  {"list", no_argument, nullptr, 'l'},
    {"get", required_argument, nullptr, 'g'}, {"set", required_argument, nullptr, 's'},
    {"erase", required_argument, nullptr, 'e'}, {"file", required_argument, nullptr, 'f'},
    {nullptr, 0, nullptr, 0},
};

// -h has no case in the parse switch, so it falls to the default and ends here like an unknown
// option, with 255 as the status that sysconf_main returns.
int usage(const char *program) {
  std::fprintf(stderr, USAGE, program);
  return 255;
}

// A null name means the option was not given. A name must leave room for the NUL in the 16-byte
// header field: "abcdefghijklmno" (15 characters) passes, and one more letter is fatal.
void check_name(const char *name) {
  if (name && std::strlen(name) >= SYSCONF_NAME_SIZE)
    fatal("Too long sector name given: %s %u\n", name, unsigned(std::strlen(name)));
}

// Each operation loads the store afresh and ends the run on failure. Any result other than 0 or
// the header error reports the cluster that flash_load chose last.
sysconf_image load(sysconf_flash *flash, sysconf_mode mode) {
  sysconf_image image;
  int cluster = 0;
  int result = flash_load(flash, mode, &image, &cluster);
  if (result == FLASH_ERR_HEADERS) fatal("failed to read headers\n");
  if (result != 0) fatal("failed to read cluster: id: %d\n", cluster);
  return image;
}

// The warning comes before the final check, so it is printed even when the write then fails.
void save(sysconf_flash *flash, sysconf_mode mode, sysconf_image *image) {
  int cluster = 0;
  int result = flash_save(flash, mode, image, &cluster);
  if (result == FLASH_ERR_HEADERS) fatal("failed to read headers\n");
  // Logs are off by default: the user must learn that this partition cannot
  // keep a generation safe while the other is written.
  if (flash->shared_block_risked)
    std::fprintf(stderr,
                 "sysconf: warning: both clusters of the partition '%s' share an erase block: a "
                 "power cut during this save can lose both generations\n",
                 PARTITION);
  if (result != 0) fatal("failed to write cluster: id: %d\n", cluster);
}

// Prints one line per used slot in slot order, then the summed size only when it is above 0. The
// flush and error check turn a failed write to standard output into a fatal exit.
void sysconf_list(sysconf_flash *flash, sysconf_mode mode) {
  sysconf_image image = load(flash, mode);
  std::printf("%-16s %s\n", "NAME", "SIZE");
  unsigned long total = 0;
  for (const sysconf_sector &sector : image.slots) {
    if (!sector.used) continue;
    std::printf("%-16s %u\n", sector.name.c_str(), unsigned(sector.data.size()));
    total += sector.data.size();
  }
  if (total > 0) std::printf("%-16s %u\n", "", unsigned(total));
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal_errno("failed to write '%s'\n", "-");
}

void sysconf_erase(sysconf_flash *flash, sysconf_mode mode, const char *name) {
  sysconf_image image = load(flash, mode);
  // An unknown name ends the run before anything is saved.
  if (!image_erase(&image, name)) fatal("not found: '%s'\n", name);
  save(flash, mode, &image);
}

void sysconf_get(sysconf_flash *flash, sysconf_mode mode, const char *name, const char *path) {
  sysconf_image image = load(flash, mode);
  const sysconf_sector *sector = image_find(&image, name);
  // An empty sector counts as missing, so get never writes an empty output.
  if (!sector || sector->data.empty()) fatal("not found: '%s'\n", name);
  if (!path || std::strcmp(path, "-") == 0) {
    // Buffered output is flushed first, so text printed earlier in the run, such as a -l listing,
    // comes before the raw bytes. The loop resumes after short writes.
    std::fflush(stdout);
    size_t done = 0;
    while (done < sector->data.size()) {
      ssize_t put = write(STDOUT_FILENO, sector->data.data() + done, sector->data.size() - done);
      if (put <= 0) fatal("failed to write '%s'\n", "-");
      done += size_t(put);
    }
    return;
  }
  std::string text(sector->data.begin(), sector->data.end());
  whole_file_result result = whole_file_write(path, text, 0644, true);
  // WHOLE_FILE_NO_TEMPORARY is reported as failing to open the path; any other result that is not
  // WHOLE_FILE_WRITTEN is reported as failing to write it.
  if (result == WHOLE_FILE_NO_TEMPORARY) fatal_errno("failed to open '%s'\n", path);
  if (result != WHOLE_FILE_WRITTEN) fatal_errno("failed to write '%s'\n", path);
}

std::vector<uint8_t> read_input(const char *path) {
  if (!path || std::strcmp(path, "-") == 0)
    fatal("stdin as input currently not supported (use option -f)\n");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal_errno("failed to open '%s'\n", path);
  struct stat info;
  if (fstat(fd, &info) != 0) fatal_errno("failed to stat '%s'\n", path);
  // The size comes from fstat. An empty file or one beyond SYSCONF_SECTOR_MAX is refused before
  // allocating, and the loop below fails if the file yields fewer bytes than that size.
  if (info.st_size <= 0 || size_t(info.st_size) > SYSCONF_SECTOR_MAX) fatal("not valid: '%s'\n", path);
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(info.st_size));
  } catch (const std::bad_alloc &) {
    fatal("failed to alloc sector '%s'\n", path);
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t got = read(fd, data.data() + done, data.size() - done);
    if (got <= 0) fatal("failed to read '%s'\n", path);
    done += size_t(got);
  }
  close(fd);
  return data;
}

void sysconf_set(sysconf_flash *flash, sysconf_mode mode, const char *name, const char *path) {
  // The input is read before the store is loaded, so a bad file ends the run before any save.
  // image_set fails when the name is new and all 16 slots are used.
  std::vector<uint8_t> data = read_input(path);
  sysconf_image image = load(flash, mode);
  if (!image_set(&image, name, std::move(data))) fatal("failed to replace: '%s'\n", name);
  save(flash, mode, &image);
}

void on_segv(int) { fatal("exit due signal '%s'\n", "SIGSEGV"); }

}  // namespace

int sysconf_parse(int argc, char **argv, sysconf_options *options) {
  const char *program = argc > 0 ? argv[0] : "sysconf";
  if (argc < 2) return usage(program);
  // optind is reset so parsing starts at argv[1] even if getopt ran earlier in the process. A
  // later option wins: "-a -b" leaves backup mode.
  optind = 1;
  opterr = 1;
  for (int c; (c = getopt_long(argc, argv, "habrwlg:s:e:f:", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'a': options->mode = SYSCONF_MODE_ACTIVE; break;
      case 'b': options->mode = SYSCONF_MODE_BACKUP; break;
      case 'r': options->read = true; break;
      case 'w': options->write = true; break;
      case 'l': options->list = true; break;
      case 'e': options->erase = optarg; break;
      case 'g': options->get = optarg; break;
      case 's': options->set = optarg; break;
      case 'f': options->file = optarg; break;
      default: return usage(program);
    }
  }
  check_name(options->erase);
  check_name(options->get);
  check_name(options->set);
  return 0;
}

// The operations run in this fixed order whatever the command line order, and each one loads the
// store again. With "-e x -g x", get loads after erase has saved, so it fails with not found.
void sysconf_run(sysconf_flash *flash, const sysconf_options &options) {
  if (options.list) sysconf_list(flash, options.mode);
  if (options.erase) sysconf_erase(flash, options.mode, options.erase);
  if (options.get) sysconf_get(flash, options.mode, options.get, options.file);
  if (options.set) sysconf_set(flash, options.mode, options.set, options.file);
  if (options.read) sysconf_get(flash, options.mode, CONFIG_SECTOR, CONFIG_FILE);
  if (options.write) sysconf_set(flash, options.mode, CONFIG_SECTOR, CONFIG_FILE);
  std::fflush(stdout);
}

int sysconf_main(int argc, char **argv) {
  sysconf_options options;
  int status = sysconf_parse(argc, argv, &options);
  if (status != 0) return status;
  std::signal(SIGSEGV, on_segv);
  flash_dev *dev = mtdpart_init(PARTITION);
  if (!dev) fatal("mtdpart_init() failed, exiting\n");
  sysconf_flash flash;
  flash_attach(&flash, dev);
  // Recovery runs before every operation, even a plain -l, so a damaged cluster is repaired from
  // the other first.
  flash_recover(&flash);
  sysconf_run(&flash, options);
  flash_detach(&flash);
  return 0;
}
