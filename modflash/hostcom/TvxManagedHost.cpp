/*
 * Runs a daemon-managed host. initialise checks in /proc that the daemon runs, opens the global
 * control socket from a private client folder and expects PONG in reply to PING. The first
 * getCommandIface builds a catalogue: one interface per detected module network, correlated with
 * the daemon's INTERFACES list, added when absent and asked for its MAC. Later calls match the
 * device's MAC against this catalogue. Once m_error is set, no further command interfaces are
 * handed out, and shutdown removes only the interfaces added here before dropping the connections.
 */
#include "TvxManagedHost.h"

#include "TvxDeviceDetect.h"
#include "TvxLog.h"

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
constexpr const char *TVX_INTERFACES = "INTERFACES";
constexpr const char *TVX_PING = "PING";
}  // namespace

TvxManagedHost::TvxManagedHost() = default;

// The derived part is gone here: shutdown() calls no virtual function of
// this class.
TvxManagedHost::~TvxManagedHost() { shutdown(); }

bool TvxManagedHost::shutdown() {
  // undone turns false for any interface left with the daemon, but the loop goes on so that every
  // other one is still removed.
  bool undone = true;
  for (auto &interface : m_interfaces) {
    if (!interface->addedHere()) continue;
    // An interface in error whose removal was refused before stays too.
    if (interface->inError() || !interface->remove()) {
      TVX_LOG_ERROR("Interface %s added to the daemon stays with it", interface->name().c_str());
      undone = false;
    }
  }
  // The interfaces are destroyed before the global connection, which createIface gave them by
  // reference.
  m_interfaces.clear();
  if (m_global) {
    m_global.reset();
    TVX_LOG_INFO("Global is disconnected");
  }
  // The client folder goes after the global connection, whose client name lives in it.
  m_clientDir.reset();
  m_error = true;  // no command interfaces after shutdown
  return undone;
}

// Scans /proc for a process whose command name in /proc/<pid>/stat equals a_name exactly.
bool TvxManagedHost::daemonRunning(const char *a_name) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    TVX_LOG_ERROR("Cannot open %s to query processes", "/proc");
    return false;
  }
  bool found = false;
  while (dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Only all-digit entries are process folders; others such as "self" are skipped.
    if (*entry->d_name == '\0' || *end != '\0') continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *stat = fopen(path, "re");
    if (stat == nullptr) continue;  // the process has ended meanwhile
    long statPid = 0;
    char name[64] = {};
    char state = 0;
    // The name field is cut at the first ')' and at 63 characters before it is compared.
    if (fscanf(stat, "%ld (%63[^)]) %c", &statPid, name, &state) != 3) {
      TVX_LOG_ERROR("%s could not be processed", path);
    } else if (strcmp(name, a_name) == 0) {
      TVX_LOG_INFO("Found supplicant daemon on pid %ld", statPid);
      found = true;
    }
    fclose(stat);
    // Stops at the first match.
    if (found) break;
  }
  closedir(proc);
  if (!found) TVX_LOG_ERROR("Unable to find process matching name %s", a_name);
  return found;
}

bool TvxManagedHost::initialise(const TvxManagedConfig *a_option) {
  std::string path;
  if (a_option != nullptr && !a_option->globalControlPath().empty()) {
    path = a_option->globalControlPath();
    TVX_LOG_INFO("Setting global control path from user config: %s", path.c_str());
  } else {
    path = defaultGlobalPath();
    TVX_LOG_INFO("Setting global control path from default: %s", path.c_str());
  }
  // The folder is made before the global connection, because open refuses an empty client folder.
  m_clientDir = std::make_unique<TvxCtrlClientDir>();
  m_global = std::make_unique<TvxCtrlConnection>(path, m_clientDir->path());
  // Sixteen bytes hold a PONG reply; a longer reply is cut, and only its first four characters are
  // compared.
  char reply[16];
  // Each check runs only when the one before passed; any failure sets m_error, which
  // getCommandIface checks.
  if (!daemonRunning(daemonName())) {
    m_error = true;
  } else if (!m_global->open()) {
    TVX_LOG_ERROR("Fail creating global control interface");
    m_error = true;
  } else if (m_global->request(TVX_PING, reply, sizeof reply) < 0 || strncmp(reply, "PONG", 4) != 0) {
    TVX_LOG_ERROR("Fail connecting to global interface");
    m_error = true;
  } else {
    TVX_LOG_INFO("Global is connected!");
  }
  if (m_error) TVX_LOG_ERROR("Host setup is not correct. Check required services");
  return !m_error;
}

bool TvxManagedHost::checkHost() {
  if (daemonRunning(daemonName())) return true;
  TVX_LOG_ERROR("Supplicant services were running, but no longer.");
  return false;
}

// A module without a network name fails the whole catalogue and sets m_error, so no command
// interface is handed out afterwards.
bool TvxManagedHost::listModuleInterfaces() {
  TvxDeviceList devices;
  TvxDeviceDetect().discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, std::nullopt, std::nullopt, devices);
  for (const auto &device : devices) {
    if (device->netName().empty()) {
      TVX_LOG_ERROR("Unable to find network for usbdevice %s", device->uniqueId().c_str());
      m_error = true;
      return false;
    }
    // Each interface holds the global connection by reference, so that connection must outlive
    // m_interfaces; shutdown clears them in this order.
    m_interfaces.push_back(createIface(device->netName(), *m_global));
  }
  return true;
}

bool TvxManagedHost::correlate() {
  TVX_LOG_INFO("Correlate to existing interfaces");
  char reply[TvxManagedIface::TVX_REPLY_SIZE];
  if (m_global->request(TVX_INTERFACES, reply, sizeof reply) < 0) {
    TVX_LOG_ERROR("Unable to query interfaces ");
    return false;
  }
  const std::string names(reply);
  size_t start = 0;
  // The reply is split on tabs and newlines, and empty pieces are skipped. Example:
  // "wlan0\nwlan1\n" yields wlan0 and wlan1.
  while (start < names.size()) {
    size_t end = names.find_first_of("\t\n", start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    TVX_LOG_DEBUG("    Correlate ifname=%s", name.c_str());
    for (auto &interface : m_interfaces) {
      TVX_LOG_DEBUG("      Compare to %s", interface->name().c_str());
      // An interface that is already connected is not connected again, so a name listed twice is
      // handled once.
      if (interface->name() != name || interface->connected()) {
        TVX_LOG_DEBUG("      Skip interface %s", interface->name().c_str());
        continue;
      }
      // A failed connect is not an error here, because decorate adds the interface afterwards.
      if (interface->connect()) TVX_LOG_INFO("      Interface %s *is* added", name.c_str());
    }
  }
  return true;
}

bool TvxManagedHost::decorate() {
  for (auto &interface : m_interfaces) {
    if (interface->connected()) {
      TVX_LOG_INFO("    %s available out of the box", interface->name().c_str());
    } else if (!interface->add()) {
      TVX_LOG_ERROR("Unable to add the interface for decoration");
      return false;
    }
    if (!interface->fetchMac()) {
      TVX_LOG_ERROR("Unable to get the mac address for %s", interface->name().c_str());
      return false;
    }
  }
  return true;
}

bool TvxManagedHost::buildCatalogue() {
  TVX_LOG_INFO("Decorate interfaces");
  // The order matters: correlate needs the listed interfaces, and decorate needs to know which of
  // them the daemon already holds.
  if (!listModuleInterfaces() || !correlate() || !decorate()) {
    TVX_LOG_ERROR("Unable to prepare interface catalogue");
    return false;
  }
  TVX_LOG_INFO("Interfaces correlated and decorated");
  return true;
}

TvxCommandIface *TvxManagedHost::getCommandIface(const TvxNetworkDevice &a_device) {
  if (m_error || !m_global) {
    TVX_LOG_ERROR("Host setup is not correct. Check required services");
    return nullptr;
  }
  // The catalogue is built once; after a failure m_catalogued stays false, so the next call builds
  // it again unless m_error was set.
  if (!m_catalogued) {
    if (!buildCatalogue()) {
      TVX_LOG_ERROR("Unable to populate Talvex interfaces.");
      return nullptr;
    }
    m_catalogued = true;
  }
  TVX_LOG_INFO("Attempt to match device %s", a_device.deviceName().c_str());
  for (auto &interface : m_interfaces) {
    TVX_LOG_DEBUG("  Managed: %s", interface->mac().c_str());
    // MACs are compared without regard to case, and a device without a MAC matches nothing.
    if (a_device.mac().empty() || strcasecmp(interface->mac().c_str(), a_device.mac().c_str()) != 0) continue;
    TVX_LOG_INFO("Matched %s", interface->name().c_str());
    // An interface that is not connected at this point is added before its command face is
    // returned.
    if (!interface->connected()) {
      if (!interface->add()) {
        TVX_LOG_ERROR("Failed to add command interface %s", interface->name().c_str());
        return nullptr;
      }
      TVX_LOG_INFO("Interface manually added");
    } else {
      TVX_LOG_INFO("Interface is already added");
    }
    TVX_LOG_INFO("Returning command interface %s", interface->name().c_str());
    // The returned face belongs to the interface in m_interfaces and lives until shutdown clears
    // them.
    return &interface->commandFace();
  }
  TVX_LOG_ERROR("No managed interface has the MAC address %s of device %s", a_device.mac().c_str(),
                a_device.deviceName().c_str());
  return nullptr;
}
