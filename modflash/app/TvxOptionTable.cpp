/*
 * Maps option numbers to their command line names and back through one array indexed by the
 * TvxOption value, so the array's order must match the enum.
 */
#include "TvxOptionTable.h"

#include <cstring>

namespace {

constexpr const char *TVX_OPTION_NAMES[TVX_OPTION_COUNT] = {
    "-p",  "-i",  "-c",  "-o",  "-n",  "-bi", "-bo", "-bc",
    "-bn", "-xo", "-xc", "-xn", "-xf", "-d",  "-q",  "-e",
    "-m",  "-s",  "-a",  "-x",  "-g",  "-v",  "-h",  "-r",
    "-l",  "-w",  "-f",  "-si", "-t",  "-nq", "-kq", "-kl",
    "-wf",
};

}  // namespace

const char *tvxOptionName(int a_option) {
  if (a_option < 0 || a_option >= TVX_OPTION_COUNT) return "";
  return TVX_OPTION_NAMES[a_option];
}

int tvxOptionFind(const char *a_name) {
  if (a_name == nullptr) return -1;
  for (int option = 0; option < TVX_OPTION_COUNT; ++option)
    if (std::strcmp(TVX_OPTION_NAMES[option], a_name) == 0) return option;
  return -1;
}
