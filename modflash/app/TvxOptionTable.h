// The command line options of modflash, by fixed option number. The
// parser, the usage, the option help and the examples take every option name
// they print from this table.
#pragma once

enum TvxOption : int {
  TVX_OPT_PORT = 0,             // "-p"
  TVX_OPT_IMAGE = 1,            // "-i"
  TVX_OPT_CONFIG = 2,           // "-c"
  TVX_OPT_OTP = 3,              // "-o"
  TVX_OPT_MOTP = 4,             // "-n"
  TVX_OPT_BACKUP_IMAGE = 5,     // "-bi"
  TVX_OPT_BACKUP_OTP = 6,       // "-bo"
  TVX_OPT_BACKUP_CONFIG = 7,    // "-bc"
  TVX_OPT_BACKUP_MOTP = 8,      // "-bn"
  TVX_OPT_XML_OTP = 9,          // "-xo"
  TVX_OPT_XML_CONFIG = 10,      // "-xc"
  TVX_OPT_XML_MOTP = 11,        // "-xn"
  TVX_OPT_XML_FILE = 12,        // "-xf"
  TVX_OPT_FOLDER = 13,          // "-d"
  TVX_OPT_PRINT = 14,           // "-q"
  TVX_OPT_ERASE = 15,           // "-e"
  TVX_OPT_QUERY_MIB = 16,       // "-m"
  TVX_OPT_SET_MIB = 17,         // "-s"
  TVX_OPT_ADD_MIB = 18,         // "-a"
  TVX_OPT_DELETE_MIB = 19,      // "-x"
  TVX_OPT_VERBOSITY = 20,       // "-g"
  TVX_OPT_VERSION = 21,         // "-v"
  TVX_OPT_HELP = 22,            // "-h"
  TVX_OPT_RESET = 23,           // "-r"
  TVX_OPT_LIST = 24,            // "-l"
  TVX_OPT_MANAGED = 25,         // "-w"
  TVX_OPT_NO_PROMPTS = 26,      // "-f"
  TVX_OPT_FLASH_SIZE = 27,      // "-si"
  TVX_OPT_DEVICE_INFO = 28,     // "-t"
  TVX_OPT_MOTP_CHECK = 29,      // "-nq"
  TVX_OPT_SECBIT_QUERY = 30,    // "-kq"
  TVX_OPT_SECBIT_LOCK = 31,     // "-kl"
  TVX_OPT_WRITE_FILE = 32,      // "-wf"
};

inline constexpr int TVX_OPTION_COUNT = 33;

// The name of an option ("-p"); an empty string for a number outside the table.
const char *tvxOptionName(int a_option);

// The number of the option named exactly a_name, or -1.
int tvxOptionFind(const char *a_name);
