/*
 * Sends one MNDP broadcast per named interface. sender_prepare builds every datagram through
 * mndp_send_build with sequence number 0. main then advances the interface's sequence file,
 * patches the number at MNDP_SEQUENCE_OFFSET, and sends the datagram from a UDP socket bound to
 * port 5678 and to that interface. Any failure is fatal, so the interfaces after it get nothing.
 */
#include "mndp-send.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "applets.h"
#include "logging.h"

namespace {

constexpr uint16_t MNDP_PORT = 5678;

enum mndp_tlv_type : uint16_t {
  MNDP_MAC_ADDRESS = 1,
  MNDP_IDENTITY = 5,
  MNDP_VERSION = 7,
  MNDP_HOSTNAME = 8,
  MNDP_BOARD = 12,
};

// Writes big-endian 16-bit type and value-length fields (the length leaves out the header), then
// the value. A value longer than FRAME_VALUE_MAX is fatal before any byte is written.
void put_value(frame *f, uint16_t type, const void *value, size_t length) {
  frame_check_value(length, FRAME_VALUE_MAX);
  frame_put_u16(f, type);
  frame_put_u16(f, uint16_t(length));
  frame_put(f, value, length);
}

// A key that is absent or not a string leaves its TLV out entirely.
void put_text(frame *f, uint16_t type, const char *text) {
  if (text != nullptr) put_value(f, type, text, std::strlen(text));
}

void send_datagram(const sender_iface *iface, const frame *f) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket() failed");
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(MNDP_PORT);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) fatal_errno("bind() failed.");
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    fatal_errno("setsockopt(SO_BROADCAST)");
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface->name, socklen_t(std::strlen(iface->name))) != 0)
    fatal_errno("setsockopt(SO_BINDTODEVICE)");
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(MNDP_PORT);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  // Cleared so that a short send with no error does not report a stale errno.
  errno = 0;
  ssize_t sent = sendto(fd, f->data, f->len, MSG_DONTROUTE, reinterpret_cast<sockaddr *>(&to), sizeof to);
  if (sent != ssize_t(f->len)) fatal_errno("sendto");
  close(fd);
}

}  // namespace

void mndp_send_build(frame *f, const json_t *config, const sender_iface *iface) {
  frame_init(f);
  // Two zero bytes, then the sequence field at byte 2, which main patches before sending.
  frame_put_u16(f, 0);
  frame_put_u16(f, 0);  // sequence number, set when sent
  put_value(f, MNDP_MAC_ADDRESS, iface->mac, 6);
  put_text(f, MNDP_IDENTITY, sender_config_text(config, "name"));
  put_text(f, MNDP_VERSION, sender_config_text(config, "software"));
  put_text(f, MNDP_HOSTNAME, sender_config_text(config, "hostname"));
  put_text(f, MNDP_BOARD, sender_config_text(config, "board"));
}

uint16_t mndp_sequence_next(const char *path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fatal_errno("Failed to create %s", path);
  uint8_t bytes[2] = {};
  uint16_t next = 0;
  if (pread(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes))
    next = uint16_t((bytes[0] | bytes[1] << 8) + 1);
  bytes[0] = uint8_t(next);
  bytes[1] = uint8_t(next >> 8);
  if (pwrite(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) fatal_errno("Failed to write %s", path);
  close(fd);
  return next;
}

int mndp_send_main(int argc, char **argv) {
  static const sender_json_errors errors = {"error: unable to parse root\n",
                                            "error: root is not an object\n"};
  sender_job job = sender_prepare(argc, argv, &errors, mndp_send_build);
  for (size_t i = 0; i < job.frames.size(); ++i) {
    std::string path = std::string(MNDP_SEQUENCE_PREFIX) + job.interfaces[i].name;
    frame_set_u16(&job.frames[i], MNDP_SEQUENCE_OFFSET, mndp_sequence_next(path.c_str()));
    send_datagram(&job.interfaces[i], &job.frames[i]);
  }
  return 0;
}
