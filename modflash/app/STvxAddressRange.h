// A flash range typed as "0x<hex_start_addr>:0x<hex_len>".
#pragma once

#include <cstdint>

struct STvxAddressRange {
  uint32_t start = 0;
  uint32_t length = 0;
};
