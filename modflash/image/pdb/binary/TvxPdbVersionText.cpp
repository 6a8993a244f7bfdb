#include "TvxPdbVersionText.h"

#include <cstdio>
#include <vector>

std::string tvxFormatPdbVersion(uint32_t a_word) {
  char text[16];
  snprintf(text, sizeof text, "%02d.%02d.%02d.%02d", static_cast<int>(a_word >> 24),
           static_cast<int>((a_word >> 16) & 0xFF), static_cast<int>((a_word >> 8) & 0xFF),
           static_cast<int>(a_word & 0xFF));
  return text;
}

bool tvxParsePdbVersion(const std::string &a_text, uint32_t &a_word, std::string &a_error) {
  const std::string prefix = "Version value " + a_text + " does not adhere to format " +
                             TVX_PDB_VERSION_FORMAT;
  std::vector<uint32_t> values;
  size_t start = 0;
  while (true) {
    size_t dot = a_text.find('.', start);
    std::string particle =
        a_text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    bool decimal = !particle.empty() && particle.size() <= 2;
    for (char c : particle) decimal = decimal && c >= '0' && c <= '9';
    if (!decimal) {
      a_error = prefix + ". (Invalid particle \"" + particle + "\").";
      return false;
    }
    values.push_back(static_cast<uint32_t>(std::stoul(particle)));
    if (dot == std::string::npos) break;
    start = dot + 1;
    // Reading stops after a fifth part, so a longer list fails the count check without being
    // scanned to its end.
    if (values.size() > 4) break;
  }
  if (values.size() != 4) {
    a_error = prefix;
    return false;
  }
  if (values[0] >= 100 || values[1] >= 13) {
    a_error = std::string("Version values in ") + a_text + " does not adhere to format " +
              TVX_PDB_VERSION_FORMAT;
    return false;
  }
  a_word = (values[0] << 24) | (values[1] << 16) | (values[2] << 8) | values[3];
  a_error.clear();
  return true;
}
