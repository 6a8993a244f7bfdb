// A source of bytes, read like a simple input stream. Headers and databases
// are parsed straight from providers: a file, a memory buffer or a flash
// section read through an agent.
//
// Trouble is reported through good() and lastCount(): a provider that runs
// out of data is no longer good, and the last get or read tells how many
// bytes it delivered.
#pragma once

#include <cstddef>
#include <cstdint>

class TvxDataProvider {
public:
  virtual ~TvxDataProvider() = default;

  // True while the provider can deliver data.
  virtual bool good() const = 0;
  // The next byte without consuming it, or -1 at the end.
  virtual int peek() = 0;
  // Consumes and returns one byte, or -1 at the end.
  virtual int get() = 0;
  // Consumes one byte into a_byte; false at the end.
  virtual bool get(uint8_t &a_byte) = 0;
  // Consumes up to a_count bytes into a_buffer; returns the count delivered.
  virtual size_t read(uint8_t *a_buffer, size_t a_count) = 0;
  // Bytes delivered by the last get or read.
  virtual size_t lastCount() const = 0;
};
