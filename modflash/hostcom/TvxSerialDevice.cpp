/*
 * Opens a radio module's serial port and holds it exclusively, then reads and writes raw bytes.
 * open checks the speed, closes any previous port and rediscovers the modules. It then takes the
 * tty with TIOCEXCL plus an flock, and sets it to raw 8N1 with a read timeout. m_current points
 * into m_devices and is cleared whenever that list changes or the port closes. Reads are served
 * from a read-ahead buffer filled by one system read at a time; flush and close empty it.
 */
#include "TvxSerialDevice.h"

#include "TvxInterruptGuard.h"
#include "TvxLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SpeedEntry {
  unsigned baud;
  speed_t code;
};
// Only these baud rates are accepted; open rejects any other value before touching the current
// port.
constexpr SpeedEntry TVX_SPEEDS[] = {
    {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};
constexpr size_t TVX_SPEED_COUNT = sizeof TVX_SPEEDS / sizeof TVX_SPEEDS[0];

// With VMIN 0, this makes a read return after at most 15 seconds even when nothing arrives, in
// which case it returns 0 bytes.
constexpr cc_t TVX_READ_TIMEOUT_DECISECONDS = 150;
constexpr const char *TVX_ATTR_MESSAGE = "Unable to set device port attributes. Check permissions.";

}  // namespace

TvxSerialDevice::TvxSerialDevice(STvxUsbScanPaths a_paths) : m_detect(std::move(a_paths)) {}

TvxSerialDevice::~TvxSerialDevice() { close(); }

void TvxSerialDevice::refreshDevices() {
  // This is cleared first because it points at an element of m_devices.
  m_current = nullptr;
  m_devices.clear();
  m_detect.discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, std::nullopt, std::nullopt, m_devices);
}

// Closes the descriptor before returning the code, so callers of configureLine must not close it
// again.
int TvxSerialDevice::fail(int a_fd, int a_code, const char *a_message) {
  TVX_LOG_ERROR("%s", a_message);
  ::close(a_fd);
  return a_code;
}

int TvxSerialDevice::open(const std::string &a_path, unsigned a_speed) {
  TVX_LOG_DEBUG("Linux Open");
  size_t speedIndex = 0;
  while (speedIndex < TVX_SPEED_COUNT && TVX_SPEEDS[speedIndex].baud != a_speed) ++speedIndex;
  // A bad speed returns here, before close, so a port that is already open stays open.
  if (speedIndex == TVX_SPEED_COUNT) return TVX_SERIAL_BAD_SPEED;
  close();

  refreshDevices();
  // The path opened is the one given; the discovery here only requires that at least one module is
  // present.
  if (m_devices.empty()) return TVX_SERIAL_NO_DEVICE;

  int fd = -1;
  int status = acquireExclusive(a_path, fd);
  if (status != TVX_SERIAL_OK) return status;
  status = configureLine(fd, static_cast<unsigned>(speedIndex));
  if (status != TVX_SERIAL_OK) return status;

  m_fd = fd;
  // If no discovered module has this tty path, m_current stays null, but the open still succeeds.
  for (const auto &device : m_devices)
    if (device->ttyPath() == a_path) m_current = device.get();
  TVX_LOG_DEBUG("Open sets current device %s", m_current ? m_current->ttyPath().c_str() : "");
  return TVX_SERIAL_OK;
}

// The kernel refuses a second open of a tty in exclusive mode with EBUSY, so
// a busy port shows up at open as well as at the exclusive-mode request; both
// are retried once a second. Exclusive mode does not stop a process with
// CAP_SYS_ADMIN (root), so the port is also locked (flock on its descriptor,
// released when it is closed): a second modflash, root or not, waits for the
// first and is told who holds the port.
int TvxSerialDevice::acquireExclusive(const std::string &a_path, int &a_fd) {
  for (int attempt = 1;; ++attempt) {
    a_fd = ::open(a_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int error = errno;
    if (a_fd < 0 && error != EBUSY) return TVX_SERIAL_OPEN_FAILED;
    bool locked = false;
    if (a_fd >= 0 && ioctl(a_fd, TIOCEXCL) == 0) {
      if (flock(a_fd, LOCK_EX | LOCK_NB) == 0) {
        TVX_LOG_DEBUG("Got exclusive access to %s", a_path.c_str());
        return TVX_SERIAL_OK;
      }
      // EWOULDBLOCK means another process holds the flock, and that case is retried like EBUSY;
      // any other flock error ends the attempts.
      locked = errno == EWOULDBLOCK;
      error = locked ? EBUSY : errno;
    } else if (a_fd >= 0) {
      error = errno;
    }
    if (locked) {
      const std::string holder = lockHolder(a_fd);
      TVX_LOG_ERROR("The port %s is locked by %s", a_path.c_str(),
                    holder.empty() ? "another process" : holder.c_str());
    }
    if (a_fd >= 0) {
      ::close(a_fd);
      a_fd = -1;
    }
    TVX_LOG_ERROR("Unable to get exclusive access to %s. The device may be currently in use "
                  "(errno %d)", a_path.c_str(), error);
    // Only a busy port is worth waiting for (not, say, a file that is no tty),
    // and not once the run was interrupted.
    if (error != EBUSY || attempt >= TVX_EXCLUSIVE_ATTEMPTS || TvxInterruptGuard::interrupted())
      return TVX_SERIAL_OPEN_FAILED;
    sleep(1);
  }
}

// "process 1234 (modflash)" from the kernel's lock table, "" when the lock
// of the port's node is not found there.
std::string TvxSerialDevice::lockHolder(int a_fd) {
  struct stat node {};
  if (fstat(a_fd, &node) != 0) return "";
  // The key follows the /proc/locks device and inode column: hex major and minor, then the decimal
  // inode.
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                static_cast<unsigned long long>(node.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, where;
    // The expected columns are the entry number, the lock kind, the mode, the access, the pid and
    // the device:inode field; lines of other kinds or for other files are skipped.
    if (!(words >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK" || where != key)
      continue;
    std::ifstream commFile("/proc/" + pid + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    // The first matching FLOCK line decides; the command name is left off when /proc/<pid>/comm
    // cannot be read.
    return "process " + pid + (comm.empty() ? "" : " (" + comm + ")");
  }
  return "";
}

int TvxSerialDevice::configureLine(int a_fd, unsigned a_speedIndex) {
  termios tio{};
  if (tcgetattr(a_fd, &tio) != 0) return fail(a_fd, TVX_SERIAL_GET_ATTR_FAILED, TVX_ATTR_MESSAGE);
  speed_t speed = TVX_SPEEDS[a_speedIndex].code;
  if (cfsetispeed(&tio, speed) != 0)
    return fail(a_fd, TVX_SERIAL_SET_ATTR_FAILED, "Unable to set input speed. Check permissions.");
  if (cfsetospeed(&tio, speed) != 0)
    return fail(a_fd, TVX_SERIAL_SET_ATTR_FAILED, "Unable to set output speed. Check permissions.");
  if (tcsetattr(a_fd, TCSANOW, &tio) != 0)
    return fail(a_fd, TVX_SERIAL_SET_ATTR_FAILED, TVX_ATTR_MESSAGE);

  // The speed is applied on its own first; after that, the line is switched to 8 data bits, no
  // parity, one stop bit, no flow control and raw input.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  cfmakeraw(&tio);
  // After cfmakeraw, which sets VMIN 1 and VTIME 0 (reads that wait forever).
  tio.c_cc[VTIME] = TVX_READ_TIMEOUT_DECISECONDS;
  tio.c_cc[VMIN] = 0;
  // Discards input received before raw mode, so that the first read sees only bytes that arrive
  // afterwards.
  tcflush(a_fd, TCIFLUSH);
  if (tcsetattr(a_fd, TCSANOW, &tio) != 0)
    return fail(a_fd, TVX_SERIAL_SET_ATTR_FAILED, TVX_ATTR_MESSAGE);
  return TVX_SERIAL_OK;
}

// Opens the port only when exactly one module is found and it has a tty, using the default speed.
int TvxSerialDevice::openOnlyDevice() {
  TVX_LOG_DEBUG("Vanilla open");
  refreshDevices();
  if (m_devices.empty()) return TVX_SERIAL_NO_DEVICE;
  if (m_devices.size() > 1) return TVX_SERIAL_MORE_THAN_ONE;
  std::string path = m_devices.front()->ttyPath();
  if (path.empty()) return TVX_SERIAL_NO_TTY;
  return open(path, TVX_DEFAULT_SPEED);
}

int TvxSerialDevice::read(uint8_t *a_buffer, size_t a_count, size_t &a_read) {
  a_read = 0;
  if (m_fd < 0) return TVX_SERIAL_READ_SHORT;
  if (a_count == 0) return TVX_SERIAL_OK;
  // The buffer is refilled only once it has been fully consumed, with room for at least a_count
  // bytes; a failed or timed-out read leaves it empty.
  if (m_aheadAt == m_ahead.size()) {
    m_ahead.resize(std::max(a_count, TVX_READ_AHEAD));
    m_aheadAt = 0;
    ssize_t got;
    do {
      got = ::read(m_fd, m_ahead.data(), m_ahead.size());
    } while (got < 0 && errno == EINTR);
    m_ahead.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  // Returns only what is already buffered, with no second system read; for example, with 4 bytes
  // left and a_count 10, a_read is 4, the result is short, and the next call refills the buffer.
  a_read = std::min(a_count, m_ahead.size() - m_aheadAt);
  std::copy_n(m_ahead.begin() + static_cast<long>(m_aheadAt), a_read, a_buffer);
  m_aheadAt += a_read;
  return a_read == a_count ? TVX_SERIAL_OK : TVX_SERIAL_READ_SHORT;
}

int TvxSerialDevice::write(const uint8_t *a_bytes, size_t a_count, size_t &a_written) {
  a_written = 0;
  if (m_fd < 0) return TVX_SERIAL_WRITE_SHORT;
  ssize_t put;
  do {
    // Makes a single write, retried only on EINTR; a partial write reports a short result with the
    // count that was written.
    put = ::write(m_fd, a_bytes, a_count);
  } while (put < 0 && errno == EINTR);
  if (put > 0) a_written = static_cast<size_t>(put);
  return a_written == a_count ? TVX_SERIAL_OK : TVX_SERIAL_WRITE_SHORT;
}

void TvxSerialDevice::flush() {
  // Drops buffered bytes on both the port and the read-ahead, so that stale data is not returned
  // after a flush.
  if (m_fd >= 0) tcflush(m_fd, TCIOFLUSH);
  m_ahead.clear();
  m_aheadAt = 0;
}

void TvxSerialDevice::close() {
  // This can be called repeatedly, as open and the destructor both do; every state field is reset,
  // whether or not a port was open.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_ahead.clear();
  m_aheadAt = 0;
  m_current = nullptr;
}
