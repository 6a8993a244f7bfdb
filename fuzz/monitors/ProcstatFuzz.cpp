// "/proc/stat" lines as the monitors read them: any text is either a "cpu"
// line with seven numbers or not, and a counter line yields at most the
// numbers asked for, or names a word that lies inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "procstat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
  procstat_cpu cpu;
  procstat_parse_cpu(text.c_str(), &cpu);
  constexpr size_t MAX = 129;
  uint64_t counters[MAX];
  procstat_word bad = {};
  int count = procstat_parse_counters(text.c_str(), counters, MAX, &bad);
  if (count > (int)MAX) std::abort();
  if (count < 0 && (bad.text < text.c_str() || bad.text + bad.length > text.c_str() + text.size() ||
                    bad.length == 0))
    std::abort();
  return 0;
}
