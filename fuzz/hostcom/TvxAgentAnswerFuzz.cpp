// Answers of the module as both agents see them: the classification and the
// unformat of a read answer must stay inside the text and the output buffer,
// whatever the module sends.
#include "TvxBootloaderAgent.h"
#include "TvxFuzzQuiet.h"
#include "TvxSerialDevice.h"
#include "TvxUmacAgent.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(const TvxAgent &a_agent, const char *a_text, size_t a_length, size_t a_capacity) {
  std::string error;
  a_agent.classifyAnswer(a_text, a_length, error);
  std::vector<uint8_t> out(a_capacity);
  if (a_agent.unformat(a_text, a_length, out.data(), out.size()) > a_capacity) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  static TvxSerialDevice serial;
  static TvxBootloaderAgent bootloader(serial);
  static TvxUmacAgent umac(serial);
  // An exact-size copy, so that any read past the answer is seen.
  std::vector<char> text(a_data, a_data + a_size);
  check(bootloader, text.data(), text.size(), TvxBootloaderAgent::TVX_READ_CHUNK + 1);
  check(umac, text.data(), text.size(), TvxUmacAgent::TVX_CHUNK + 1);
  check(umac, text.data(), text.size(), 1);
  return 0;
}
