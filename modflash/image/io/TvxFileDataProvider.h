// Provider over a file opened for binary reading; it owns the file stream.
#pragma once

#include "TvxWrappedDataProvider.h"

#include <fstream>
#include <string>

namespace tvx_detail {
struct TvxFileHolder {
  explicit TvxFileHolder(const std::string &a_path)
      : m_file(a_path, std::ios::in | std::ios::binary) {}
  std::ifstream m_file;
};
}  // namespace tvx_detail

class TvxFileDataProvider : private tvx_detail::TvxFileHolder, public TvxWrappedDataProvider {
public:
  explicit TvxFileDataProvider(const std::string &a_path)
      : tvx_detail::TvxFileHolder(a_path), TvxWrappedDataProvider(m_file) {}

  bool isOpen() const { return m_file.is_open(); }
};
