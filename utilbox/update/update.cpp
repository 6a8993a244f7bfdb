/*
 * Runs the update applet: parses options, maps the firmware file, detects its format, then takes
 * -i, -c or the install path. update_main sets verbose mode before anything logs and unmaps the
 * file once the chosen action returns. On failure update_info and update_check print the error
 * lines update-log has kept, then end or return a status.
 */
#include "update.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applets.h"
#include "check.h"
#include "detect.h"
#include "install.h"
#include "logging.h"
#include "ramroot.h"
#include "update-log.h"

namespace {

const char USAGE[] =
    "usage: %s [-hcifvu] [file]\n"
    "  -h, --help       print this help\n"
    "  -c, --check      verify the file and print the verdict, write nothing\n"
    "  -i, --info       print the file's information\n"
    "  -f, --force      ignore a platform or revision mismatch\n"
    "  -r, --reset      reset the system configuration after the upgrade\n"
    "  -v, --verbose    verbose output (also with DEBUG set)\n"
    "  -w, --writeonly  write the firmware, but neither switch banks nor reboot\n"
    "  -u, --utility    run the pre-upgrade hooks\n";

// Mirrors the short option string; the all-zero entry ends the table for getopt_long.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},  {"check", no_argument, nullptr, 'c'},
    {"info", no_argument, nullptr, 'i'},  {"force", no_argument, nullptr, 'f'},
    {"reset", no_argument, nullptr, 'r'}, {"verbose", no_argument, nullptr, 'v'},
    {"writeonly", no_argument, nullptr, 'w'}, {"utility", no_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

// Prints on standard error and hands back the given status, so callers can return it as the exit
// status.
int usage(const char *program, int status) {
  std::fprintf(stderr, USAGE, program);
  return status;
}

// The file mapped read-only (an empty file is not mapped).
image_file map_file(const char *path) {
  // Each failure of open, fstat or mmap goes to fatal_errno with the path.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal_errno("open(): '%s'", path);
  struct stat info;
  if (fstat(fd, &info) != 0) fatal_errno("fstat(): '%s'", path);
  image_file file = {nullptr, size_t(info.st_size)};
  // A zero length is never mapped, so an empty file yields null data and length 0.
  if (file.length > 0) {
    void *map = mmap(nullptr, file.length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) fatal_errno("mmap(): '%s'", path);
    file.data = static_cast<const uint8_t *>(map);
  }
  // The descriptor is closed once mapped; the mapping itself stays until munmap in update_main.
  close(fd);
  return file;
}

const format_handler *handler_of(int format) {
  update_debug("file format: '%s'\n", update_format_name(format));
  // An undetected format ends the run before any handler lookup.
  if (format == FORMAT_INVALID) fatal("unsupported file format (use legacy/fit/ubi/cvimg/tar)");
  const format_handler *handler = update_find_handler(format);
  if (!handler) {
    update_error("handler not found for '%s'\n", update_format_name(format));
    fatal("no handler for format '%s'", update_format_name(format));
  }
  return handler;
}

}  // namespace

int update_parse(int argc, char **argv, update_options *options) {
  const char *program = argc > 0 ? argv[0] : "update";
  // Resetting optind and opterr makes parsing start fresh even if getopt ran earlier in this
  // process.
  optind = 1;
  opterr = 1;
  for (int c; (c = getopt_long(argc, argv, "hcifrvwu", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'h': return usage(program, 0);
      case 'c': options->check = true; break;
      case 'i': options->info = true; break;
      case 'f': options->force = true; break;
      case 'r': options->reset = true; break;
      case 'v': options->verbose = true; break;
      case 'w': options->writeonly = true; break;
      case 'u': options->utility = true; break;
      default: return usage(program, 1);
    }
  }
  // At most one file argument; with none the default path is used.
  if (argc - optind > 1) return usage(program, 1);
  const char *file = optind < argc ? argv[optind] : UPDATE_DEFAULT_FILE;
  // The name and its terminator must fit the buffer; e.g. with 128 bytes, a 127-character name
  // fits and a 128-character name fails.
  if (std::strlen(file) >= sizeof options->file) {
    std::fprintf(stderr, "%s: file name too long: '%s'\n", program, file);
    return 1;
  }
  std::strcpy(options->file, file);
  // DEBUG in the environment turns verbose on without -v.
  if (std::getenv("DEBUG")) options->verbose = true;
  return -1;
}

// The information of an image that -c and an upgrade would take (whatever
// the board); every other image fails with its reasons.
int update_info(const image_file &file, int format, const format_handler *handler) {
  if (!handler->subformat) fatal("unsupported sub-image format (use raw/legacy/fit)");
  int type = 0, subformat = 0;
  std::string revision;
  // Checks stop at the first failure: usable image, known sub-format, then a non-empty revision;
  // the type from the first check is printed on success.
  if ((type = update_image_usable(file, handler, nullptr)) == CHECK_INVALID) {
    update_error("invalid image\n");
  } else if ((subformat = handler->subformat(file)) == SUBFORMAT_INVALID) {
    update_error("invalid sub-image\n");
  } else if (!handler->revision(file, &revision) || revision.empty()) {
    update_error("null image revision\n");
  } else {
    std::fprintf(stderr, "revision=%s\nformat=%s/%s\ntype=%s\n", revision.c_str(), update_format_name(format),
                 update_subformat_name(subformat), update_image_type_name(type));
    return 0;
  }
  // Every failure prints the kept reasons and ends the run in fatal; no value is returned on this
  // path.
  update_reasons_print();
  fatal("failed to extract firmware info");
}

int update_check(const image_file &file, const format_handler *handler, bool force) {
  int result = update_check_image(file, handler);
  // A positive result is valid, and a mismatch counts only with force; e.g. CHECK_MISMATCH with
  // force prints "valid" and returns 0, without it prints "incompatible" and returns 2.
  const char *verdict = result > 0 || (result == CHECK_MISMATCH && force) ? "valid"
                        : result == CHECK_MISMATCH                        ? "incompatible"
                                                                          : "invalid";
  std::printf("%s\n", verdict);
  // The flush puts the verdict out before the reasons printed on standard error.
  std::fflush(stdout);
  // Of the three verdicts only "valid" starts with 'v'.
  if (verdict[0] == 'v') return UPDATE_CHECK_VALID;
  update_reasons_print();
  return result == CHECK_MISMATCH ? UPDATE_CHECK_INCOMPATIBLE : UPDATE_CHECK_INVALID;
}

int update_main(int argc, char **argv) {
  update_options options;
  int status = update_parse(argc, argv, &options);
  // Help and usage errors return here before the file is mapped.
  if (status >= 0) return status;
  // Verbose is set first, so the debug line in handler_of is already printed.
  update_set_verbose(options.verbose);
  bool in_ramroot = ramroot_detect();
  image_file file = map_file(options.file);
  const format_handler *handler = handler_of(update_detect_format(file));
  // -i takes precedence over -c; with neither, the file is installed.
  if (options.info) status = update_info(file, handler->format, handler);
  else if (options.check) status = update_check(file, handler, options.force);
  else status = update_install(options, in_ramroot, &file, handler);
  // An empty file was never mapped, so nothing is unmapped then.
  if (file.data) munmap(const_cast<uint8_t *>(file.data), file.length);
  return status;
}
