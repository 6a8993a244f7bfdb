// Provider over a borrowed standard input stream (a file stream or a string
// stream over a memory buffer). Every operation forwards to the stream; the
// provider is good while the stream state is clean.
#pragma once

#include "TvxDataProvider.h"

#include <istream>

class TvxWrappedDataProvider : public TvxDataProvider {
public:
  explicit TvxWrappedDataProvider(std::istream &a_stream) : m_stream(a_stream) {}

  bool good() const override { return m_stream.good(); }
  int peek() override;
  int get() override;
  bool get(uint8_t &a_byte) override;
  size_t read(uint8_t *a_buffer, size_t a_count) override;
  size_t lastCount() const override { return m_lastCount; }

private:
  std::istream &m_stream;
  size_t m_lastCount = 0;
};
