// MIB store of the simulated firmware: values addressed by "c-g-r-e" (four
// hex ids), each a byte string. "mib q" answers the bytes as a hex dump and
// "mib s" replaces them. A reset brings back the values of start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TvxSimMibStore {
public:
  using Bytes = std::vector<uint8_t>;

  // Normalised key of "c-g-r-e" (lower-case hex ids without leading zeros),
  // or nothing when the text is not four hex ids up to 0xFF.
  static std::optional<std::string> key(const std::string &a_address);

  bool define(const std::string &a_address, const Bytes &a_value);
  void remove(const std::string &a_address);
  const Bytes *find(const std::string &a_address) const;
  // Sets from text: hex digits, either exactly two per value byte, or a
  // number (little-endian) that fits the value's length.
  bool set(const std::string &a_address, const std::string &a_text);
  // Makes the current values those a reset returns to.
  void markStartUp() { m_startUp = m_values; }
  void reset() { m_values = m_startUp; }

private:
  std::map<std::string, Bytes> m_values;
  std::map<std::string, Bytes> m_startUp;
};
