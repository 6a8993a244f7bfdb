// Writes one seed input of a fuzz target's corpus; a seed that cannot be
// written ends the generator with status 1, so that the smoke run never
// starts from a corpus cut short.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

inline void tvxFuzzWriteSeed(const std::string &a_path, const void *a_bytes, size_t a_size) {
  std::ofstream out(a_path, std::ios::binary);
  out.write(static_cast<const char *>(a_bytes), static_cast<std::streamsize>(a_size));
  if (!out.flush()) {
    std::perror(a_path.c_str());
    std::exit(1);
  }
}

inline void tvxFuzzWriteSeed(const std::string &a_path, const std::string &a_bytes) {
  tvxFuzzWriteSeed(a_path, a_bytes.data(), a_bytes.size());
}

// A generator's corpus folder: each seed is named "<kind>-<n>", numbered in
// the order the seeds are written.
struct TvxFuzzCorpus {
  std::string folder;
  int written = 0;
  void add(const std::string &a_kind, const void *a_bytes, size_t a_size) {
    tvxFuzzWriteSeed(folder + "/" + a_kind + "-" + std::to_string(written++), a_bytes, a_size);
  }
  void add(const std::string &a_kind, const std::string &a_bytes) { add(a_kind, a_bytes.data(), a_bytes.size()); }
};
