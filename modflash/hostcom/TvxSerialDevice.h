// The radio module's USB serial port.
//
// Opening refreshes the list of discovered modules, takes the port for
// exclusive use (terminal exclusive mode and a lock on the port, which root
// cannot pass either; retrying for 20 seconds while another process holds
// it, whose pid the log names) and
// puts the line into raw 8N1 mode with a 15 s read timeout (VTIME 150,
// VMIN 0), so a read returns whatever arrived or nothing after 15 s.
//
// Input is read ahead: when nothing is buffered, one read call takes all the
// port has available (up to TVX_READ_AHEAD bytes) and reads are served from
// that buffer, so a caller that consumes an answer byte by byte up to its
// prompt costs one system call per arrival, not per byte, and the bytes that
// follow the prompt stay, in order, for the next answer.
#pragma once

#include "TvxDeviceDetect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TvxSerialDevice {
public:
  enum Status : int {
    TVX_SERIAL_OK = 0,
    TVX_SERIAL_MORE_THAN_ONE = 1,  // open-only-device: several modules
    TVX_SERIAL_NO_DEVICE = 2,
    TVX_SERIAL_NO_TTY = 3,         // open-only-device: the module has no tty
    TVX_SERIAL_BAD_SPEED = 4,
    TVX_SERIAL_OPEN_FAILED = 5,    // cannot open or no exclusive access
    TVX_SERIAL_GET_ATTR_FAILED = 6,
    TVX_SERIAL_SET_ATTR_FAILED = 7,
    TVX_SERIAL_READ_SHORT = 8,
    TVX_SERIAL_WRITE_SHORT = 9,
  };

  static constexpr unsigned TVX_DEFAULT_SPEED = 115200;
  static constexpr int TVX_EXCLUSIVE_ATTEMPTS = 20;
  static constexpr size_t TVX_READ_AHEAD = 4096;

  explicit TvxSerialDevice(STvxUsbScanPaths a_paths = {});
  virtual ~TvxSerialDevice();
  TvxSerialDevice(const TvxSerialDevice &) = delete;
  TvxSerialDevice &operator=(const TvxSerialDevice &) = delete;

  int open(const std::string &a_path, unsigned a_speed);
  // Opens the tty of the only discovered module at 115200 baud.
  int openOnlyDevice();
  // Up to a_count bytes: those read ahead, else what one read call brings
  // (0 after the 15 s timeout); 0 when exactly a_count bytes came, else 8.
  int read(uint8_t *a_buffer, size_t a_count, size_t &a_read);
  // One write call; 0 when all bytes were written, else 9.
  int write(const uint8_t *a_bytes, size_t a_count, size_t &a_written);
  // Discards pending input (the bytes read ahead too) and output.
  void flush();
  void close();
  bool isOpen() const { return m_fd >= 0; }

  // The description of the open port, or nullptr.
  const TvxDeviceDescription *currentDevice() const { return m_current; }
  const TvxDeviceList &devices() const { return m_devices; }
  // Re-runs discovery of the radio modules.
  void refreshDevices();

private:
  int acquireExclusive(const std::string &a_path, int &a_fd);
  static std::string lockHolder(int a_fd);
  int configureLine(int a_fd, unsigned a_speedIndex);
  int fail(int a_fd, int a_code, const char *a_message);

  TvxDeviceDetect m_detect;
  TvxDeviceList m_devices;
  const TvxDeviceDescription *m_current = nullptr;
  int m_fd = -1;
  std::vector<uint8_t> m_ahead;  // read from the port, not yet delivered
  size_t m_aheadAt = 0;          // the next byte of m_ahead to deliver
};
