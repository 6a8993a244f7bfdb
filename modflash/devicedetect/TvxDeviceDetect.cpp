/*
 * Scans the sysfs USB device directory. discover lists the entries, reads each device's id files,
 * filters them with keep, then fills a TvxDeviceDescription with its network name and tty before
 * appending it. Helper functions list directories in sorted order and read single lines, so
 * results follow name order on any file system. Every mode except the other-products scan uses the
 * net/ and per-interface tty/ lookups; the other-products scan searches for a tty anywhere below
 * the device, level by level.
 */
#include "TvxDeviceDetect.h"

#include "TvxLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Product ids that mode 0 drops and mode 1 keeps exclusively. They are compared against ids that
// have already been upper-cased.
constexpr const char *TVX_EXCLUDED_PRODUCTS[] = {"01CA", "0100"};
// Network interfaces whose names start with this prefix are ignored without a log line.
constexpr const char *TVX_SKIPPED_NET_PREFIX = "tvx";
// Buffer size for one id line; fgets keeps at most 255 characters of it.
constexpr size_t TVX_ID_LINE_MAX = 256;
// sysfs device trees are shallow; the bound also stops loops.
constexpr int TVX_TTY_SEARCH_DEPTH = 6;

// DirOrLink accepts directories and symlinks. RealDir refuses symlinks, so a walk using it cannot
// follow a link back up the tree.
enum class EntryKind { DirOrLink, RealDir };

// lstat does not follow links, so a link to a directory counts only as a link. Regular files never
// pass, which keeps id files out of the listings.
bool isDirEntry(const std::string &a_path, EntryKind a_kind) {
  struct stat st {};
  if (a_kind == EntryKind::RealDir) return lstat(a_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (lstat(a_path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
}

// Names in a directory (without "." and ".."), sorted so that the order is
// the same on every file system.
bool listDir(const std::string &a_dir, EntryKind a_kind, std::vector<std::string> &a_names) {
  // If the directory cannot be opened, nothing is added and false is returned. Names are appended
  // to a_names rather than replacing its contents.
  DIR *dir = opendir(a_dir.c_str());
  if (dir == nullptr) return false;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isDirEntry(a_dir + "/" + name, a_kind)) a_names.push_back(name);
  }
  closedir(dir);
  std::sort(a_names.begin(), a_names.end());
  return true;
}

// Returns false when the file cannot be opened or is empty. Trailing LF and CR characters are
// stripped, so "7341\n" becomes "7341".
bool readFirstLine(const std::string &a_path, std::string &a_line) {
  FILE *file = fopen(a_path.c_str(), "r");
  if (file == nullptr) return false;
  char buffer[TVX_ID_LINE_MAX];
  bool ok = fgets(buffer, sizeof buffer, file) != nullptr;
  fclose(file);
  if (!ok) return false;
  a_line = buffer;
  while (!a_line.empty() && (a_line.back() == '\n' || a_line.back() == '\r')) a_line.pop_back();
  return true;
}

// Each char is cast to unsigned char first, because toupper takes only unsigned char values or
// EOF.
std::string upper(std::string a_text) {
  for (char &c : a_text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return a_text;
}

// Returns the text after the last slash, or the whole string if there is none; ".../devices/1-2"
// gives "1-2".
std::string lastComponent(const std::string &a_path) {
  size_t slash = a_path.find_last_of('/');
  return slash == std::string::npos ? a_path : a_path.substr(slash + 1);
}

// compare stops at the end of a shorter text, so a text shorter than the prefix never matches.
bool startsWith(const std::string &a_text, const std::string &a_prefix) {
  return a_text.compare(0, a_prefix.size(), a_prefix) == 0;
}

}  // namespace

TvxDeviceDetect::TvxDeviceDetect(STvxUsbScanPaths a_paths) : m_paths(std::move(a_paths)) {}

// __DATE__ and __TIME__ are fixed when this file is built, so only the prefix and the " build"
// suffix stay the same between builds.
std::string TvxDeviceDetect::versionBanner() {
  return std::string("libtvxdevicedetect: ") + "0.0.0" + " " + __DATE__ + " " + __TIME__ + " build";
}

bool TvxDeviceDetect::discover(int a_mode, const std::optional<std::string> &a_vendorId,
                               const std::optional<std::string> &a_productId,
                               TvxDeviceList &a_list) const {
  const std::string &root = m_paths.usbDevices;
  std::vector<std::string> entries;
  if (!listDir(root, EntryKind::DirOrLink, entries)) {
    TVX_LOG_ERROR("Error: opening dir %s", root.c_str());
    return false;
  }
  bool result = true;
  for (const std::string &entry : entries) {
    std::string devicePath = root + "/" + entry;
    TVX_LOG_DEBUG("Processing USB path %s", devicePath.c_str());
    std::string vendor, product, serial;
    std::string vendorFile = devicePath + "/idVendor";
    // A missing or empty idVendor skips the entry without a log line and without failing the scan.
    if (!readFirstLine(vendorFile, vendor)) continue;
    TVX_LOG_DEBUG("  Found Talvex device %s", vendorFile.c_str());
    // The product id is read before keep runs. An unreadable one therefore marks the scan failed
    // in every mode, even for a device the filter would have dropped.
    if (!readFirstLine(devicePath + "/idProduct", product)) {
      TVX_LOG_ERROR("Error: Product id is unavailable from %s", devicePath.c_str());
      result = false;
      continue;
    }
    // A missing serial is not an error. The serial is set after the description has been moved
    // into the list, through a_list.back().
    bool hasSerial = readFirstLine(devicePath + "/serial", serial);
    vendor = upper(vendor);
    product = upper(product);
    if (!keep(a_mode, vendor, product, a_vendorId, a_productId)) continue;

    auto desc = std::make_unique<TvxDeviceDescription>();
    desc->setUniqueId(devicePath);
    desc->setVendorId(vendor);
    desc->setProductId(product);
    TVX_LOG_DEBUG("  Device unique identifier set %s", devicePath.c_str());
    TVX_LOG_DEBUG("  Device product ID set %s", product.c_str());
    // Only the other-products mode searches for a tty anywhere below the device, and it leaves the
    // network name empty. All other modes, including unlisted values, use the net/ and
    // per-interface lookups.
    if (a_mode != TVX_SCAN_OTHER_PRODUCTS) {
      findNetInterface(devicePath, *desc);
      findInterfaceTty(devicePath, *desc);
    } else {
      findAnyTty(devicePath, *desc);
    }
    a_list.push_back(std::move(desc));
    TVX_LOG_DEBUG("  Added %s. Devices maintained %u", product.c_str(),
                  static_cast<unsigned>(a_list.size()));
    if (hasSerial) {
      a_list.back()->setSerialNumber(serial);
      TVX_LOG_DEBUG("  Device Serial Number set %s", serial.c_str());
    }
  }
  return result;
}

bool TvxDeviceDetect::keep(int a_mode, const std::string &a_vendor, const std::string &a_product,
                           const std::optional<std::string> &a_vendorId,
                           const std::optional<std::string> &a_productId) const {
  // In mode 2 the given ids are upper-cased, so "01ca" matches "01CA". An absent id matches
  // anything, so mode 2 with neither id keeps every device. Any unlisted mode value also keeps
  // every device.
  bool excluded = std::any_of(std::begin(TVX_EXCLUDED_PRODUCTS), std::end(TVX_EXCLUDED_PRODUCTS),
                              [&](const char *id) { return a_product == id; });
  switch (a_mode) {
  case TVX_SCAN_RADIO_MODULES:
    return a_vendor == TVX_VENDOR_ID && !excluded;
  case TVX_SCAN_OTHER_PRODUCTS:
    return a_vendor == TVX_VENDOR_ID && excluded;
  case TVX_SCAN_GIVEN_IDS:
    return (!a_vendorId || upper(*a_vendorId) == a_vendor) &&
           (!a_productId || upper(*a_productId) == a_product);
  default:
    return true;
  }
}

void TvxDeviceDetect::findNetInterface(const std::string &a_devicePath,
                                       TvxDeviceDescription &a_desc) const {
  // A missing net/ directory leaves names empty. Sorted order decides which name wins: with tvx0,
  // wlan0 and wlan1, tvx0 is skipped by prefix, wlan0 is taken and wlan1 is logged as skipped.
  std::vector<std::string> names;
  listDir(a_devicePath + "/net", EntryKind::DirOrLink, names);
  for (const std::string &name : names) {
    if (startsWith(name, TVX_SKIPPED_NET_PREFIX)) continue;
    if (a_desc.netName().empty()) {
      a_desc.setNetName(name);
      TVX_LOG_DEBUG("  First network device name %s added as net", name.c_str());
    } else {
      TVX_LOG_WARNING("  Skip found network device %s", name.c_str());
    }
  }
}

void TvxDeviceDetect::addTty(const std::string &a_name, TvxDeviceDescription &a_desc) const {
  // The first tty found is kept; any later one only produces a warning.
  std::string path = m_paths.devDir + "/" + a_name;
  if (a_desc.ttyPath().empty()) {
    a_desc.setTtyPath(path);
    TVX_LOG_DEBUG("  Added tty device %s", path.c_str());
  } else {
    TVX_LOG_WARNING("  Skipped unexpected second tty %s", path.c_str());
  }
}

void TvxDeviceDetect::findInterfaceTty(const std::string &a_devicePath,
                                       TvxDeviceDescription &a_desc) const {
  // Interface directories are named after the device plus a colon. For device 1-2 the entry
  // 1-2:1.0 matches and net does not.
  std::string interfacePrefix = lastComponent(a_devicePath) + ":";
  std::vector<std::string> interfaces;
  listDir(a_devicePath, EntryKind::DirOrLink, interfaces);
  for (const std::string &interface : interfaces) {
    if (!startsWith(interface, interfacePrefix)) continue;
    std::string ttyDir = a_devicePath + "/" + interface + "/tty";
    TVX_LOG_DEBUG("  Examining for TTY in %s", ttyDir.c_str());
    std::vector<std::string> ttys;
    listDir(ttyDir, EntryKind::DirOrLink, ttys);
    // Every tty of every matching interface goes to addTty in sorted order, so the first
    // interface's first tty wins.
    for (const std::string &tty : ttys) addTty(tty, a_desc);
  }
}

void TvxDeviceDetect::findAnyTty(const std::string &a_devicePath,
                                 TvxDeviceDescription &a_desc) const {
  // Breadth by level: real directories only, so sysfs links cannot loop.
  std::vector<std::string> level{a_devicePath};
  // Each pass lists the real subdirectories of one level, and every child not named tty goes into
  // the next level, for at most TVX_TTY_SEARCH_DEPTH levels. For 3-1/3-1:1.2/sub/tty/ttyUSB4, pass
  // 0 queues 3-1:1.2, pass 1 queues sub, and pass 2 finds tty.
  for (int depth = 0; depth < TVX_TTY_SEARCH_DEPTH && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string &dir : level) {
      std::vector<std::string> children;
      listDir(dir, EntryKind::RealDir, children);
      for (const std::string &child : children) {
        std::string path = dir + "/" + child;
        if (child != "tty") {
          next.push_back(path);
          continue;
        }
        TVX_LOG_DEBUG("  Examining for TTY in %s", path.c_str());
        std::vector<std::string> ttys;
        listDir(path, EntryKind::DirOrLink, ttys);
        // Only the first sorted entry of the first non-empty tty directory is used, and then the
        // search stops. An empty tty directory is neither used nor descended into.
        if (!ttys.empty()) {
          addTty(ttys.front(), a_desc);
          return;
        }
      }
    }
    level = std::move(next);
  }
}
