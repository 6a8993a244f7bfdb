// Interface queries over SIOCETHTOOL.
#include "ioctlreq.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging.h"

LOG_CONTEXT(LIB_IOCTRLREQ);

namespace {

// Runs one ethtool request on `ifname`; 0 or -1 with errno kept.
int ethtool(const char *ifname, void *request) {
  // IFNAMSIZ counts the terminating NUL, so a name must be 1 to IFNAMSIZ-1 characters long to fit
  // ifr_name.
  if (ifname == nullptr || std::strlen(ifname) == 0 || std::strlen(ifname) >= IFNAMSIZ) {
    log_debug("invalid interface name: %s\n", ifname ? ifname : "(null)");
    errno = EINVAL;
    return -1;
  }
  // The socket only serves as a handle for the ioctl. Each request opens its own and closes it
  // before returning.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_error("socket() failed: %s\n", std::strerror(errno));
    return -1;
  }
  ifreq ifr = {};
  std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  ifr.ifr_data = static_cast<char *>(request);
  int rc = ioctl(fd, SIOCETHTOOL, &ifr);
  // errno is saved before close() and set again on failure. ioctlreq_link_settings() depends on it
  // to tell EOPNOTSUPP apart from other errors.
  int error = errno;
  close(fd);
  if (rc < 0) {
    // Every ethtool request begins with its 32-bit cmd, so the first word names the failed
    // request.
    log_debug("%s: ethtool request 0x%x failed: %s\n", ifname, *static_cast<uint32_t *>(request),
              std::strerror(error));
    errno = error;
    return -1;
  }
  return 0;
}

// The kernel first answers with the negated number of mask words it needs.
int link_settings_new(const char *ifname, ioctlreq_link_info *out) {
  // Room for three masks of at most 127 words each behind the settings.
  alignas(ethtool_link_settings) unsigned char buf[sizeof(ethtool_link_settings) + 3 * 127 * 4] = {};
  ethtool_link_settings &request = *reinterpret_cast<ethtool_link_settings *>(buf);
  request.cmd = ETHTOOL_GLINKSETTINGS;
  if (ethtool(ifname, &request) < 0) return -1;
  // The first request goes out with zero mask words. A supporting kernel answers with the negated
  // count it needs, for example -3, and the second request then asks with 3. The field is a signed
  // byte, so at most 127 words per mask, which the buffer holds.
  int8_t words = request.link_mode_masks_nwords;
  // A non-negative first answer breaks that handshake and is treated as a protocol error.
  if (words >= 0) {
    errno = EPROTO;
    return -1;
  }
  // The second request reuses the buffer the kernel filled in, with the command and the word count
  // set again.
  request.cmd = ETHTOOL_GLINKSETTINGS;
  request.link_mode_masks_nwords = (int8_t)-words;
  if (ethtool(ifname, &request) < 0 || request.link_mode_masks_nwords <= 0) return -1;
  out->speed = request.speed;
  out->duplex = request.duplex;
  out->autoneg = request.autoneg;
  out->port = request.port;
  return 0;
}

int link_settings_old(const char *ifname, ioctlreq_link_info *out) {
  ethtool_cmd request = {};
  request.cmd = ETHTOOL_GSET;
  if (ethtool(ifname, &request) < 0) return -1;
  // ethtool_cmd_speed() joins the speed and speed_hi halves of the legacy structure.
  out->speed = ethtool_cmd_speed(&request);
  out->duplex = request.duplex;
  out->autoneg = request.autoneg;
  out->port = request.port;
  return 0;
}

}  // namespace

int ioctlreq_link_settings(const char *ifname, ioctlreq_link_info *out) {
  if (link_settings_new(ifname, out) == 0) return 0;
  // Only EOPNOTSUPP falls back to ETHTOOL_GSET. Any other failure, such as a missing interface, is
  // returned at once.
  if (errno != EOPNOTSUPP) return -1;
  return link_settings_old(ifname, out);
}

int ioctlreq_link_state(const char *ifname, bool *up) {
  ethtool_value request = {};
  request.cmd = ETHTOOL_GLINK;
  if (ethtool(ifname, &request) < 0) return -1;
  *up = request.data != 0;
  return 0;
}

int ioctlreq_perm_mac(const char *ifname, uint8_t mac[6]) {
  constexpr uint32_t ADDRESS_ROOM = 32;
  alignas(ethtool_perm_addr) unsigned char buf[sizeof(ethtool_perm_addr) + ADDRESS_ROOM] = {};
  ethtool_perm_addr &request = *reinterpret_cast<ethtool_perm_addr *>(buf);
  request.cmd = ETHTOOL_GPERMADDR;
  // size tells the kernel how many address bytes fit behind the header. After the call it holds
  // the address's actual length.
  request.size = ADDRESS_ROOM;
  if (ethtool(ifname, &request) < 0) return -1;
  // Any length other than 6, as for a non-Ethernet link, is refused.
  if (request.size != 6) return -1;
  // The address bytes follow the header in the same buffer.
  std::memcpy(mac, buf + sizeof(ethtool_perm_addr), 6);
  return 0;
}

// nullptr lets the caller print its own text for values such as DUPLEX_UNKNOWN.
const char *ioctlreq_duplex_name(unsigned duplex) {
  return duplex == DUPLEX_HALF ? "half" : duplex == DUPLEX_FULL ? "full" : nullptr;
}

const char *ioctlreq_yes_no(unsigned value) {
  return value == 0 ? "no" : value == 1 ? "yes" : nullptr;
}
