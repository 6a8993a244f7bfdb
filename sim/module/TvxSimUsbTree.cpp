/*
 * Builds, toggles and removes the simulated module's entry in a fake sysfs tree under a chosen
 * root. create checks the names, refuses an existing entry, makes the directories, writes the id
 * files and links <root>/dev/<tty> to the pty slave, recording each path it makes. showSerial and
 * remove act only on those recorded paths, so they do nothing before a successful create.
 */
#include "TvxSimUsbTree.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool safeName(const std::string &a_name) {
  // Each name must be a single path component, so joining it stays one level below its parent
  // directory.
  return !a_name.empty() && a_name != "." && a_name != ".." &&
         a_name.find('/') == std::string::npos;
}

bool writeLine(const fs::path &a_path, const std::string &a_text) {
  std::ofstream out(a_path);
  out << a_text << '\n';
  return static_cast<bool>(out);
}

}  // namespace

bool TvxSimUsbTree::create(const STvxSimUsbIdentity &a_identity, const std::string &a_slavePath,
                           std::string &a_error) {
  if (!safeName(a_identity.device) || !safeName(a_identity.tty) ||
      (!a_identity.net.empty() && !safeName(a_identity.net))) {
    a_error = "device, tty and interface names must be plain names";
    return false;
  }
  fs::path root(a_identity.root);
  fs::path device = root / "bus" / "usb" / "devices" / a_identity.device;
  fs::path link = root / "dev" / a_identity.tty;
  std::error_code ec;
  // is_symlink is used for the link because exists follows the link and would miss one that points
  // to a slave that is gone.
  if (fs::exists(device, ec) || fs::is_symlink(link, ec)) {
    a_error = "the fake USB tree already holds " + device.string() + " or " + link.string();
    return false;
  }
  const fs::path interface = device / (a_identity.device + ":1.0");
  // These paths are recorded even under cdcOff, so that showSerial and the SIGUSR1 handler can
  // make them later.
  m_serialDirs[0] = interface.string();
  m_serialDirs[1] = (interface / "tty").string();
  m_serialDirs[2] = (interface / "tty" / a_identity.tty).string();
  // Making the innermost tty path creates the interface and tty directories too; with cdcOff only
  // the device directory is made.
  fs::create_directories(a_identity.cdcOff ? device : fs::path(m_serialDirs[2]), ec);
  if (!ec && !a_identity.net.empty()) fs::create_directories(device / "net" / a_identity.net, ec);
  if (!ec) fs::create_directories(root / "dev", ec);
  if (ec) {
    a_error = "cannot create the fake USB tree under " + root.string() + ": " + ec.message();
    return false;
  }
  // This is set before the files are written, so remove can still delete a partly built entry if a
  // write fails.
  m_devicePath = device.string();
  bool ok = writeLine(device / "idVendor", a_identity.vendor) &&
            writeLine(device / "idProduct", a_identity.product) &&
            (a_identity.serial.empty() || writeLine(device / "serial", a_identity.serial));
  if (ok) {
    fs::create_symlink(a_slavePath, link, ec);
    if (!ec) m_ttyLink = link.string();
  }
  if (!ok || ec) {
    a_error = "cannot write the fake USB device " + device.string();
    return false;
  }
  return true;
}

bool TvxSimUsbTree::showSerial(bool a_shown) {
  if (m_devicePath.empty()) return false;
  std::error_code ec;
  if (a_shown) fs::create_directories(m_serialDirs[2], ec);
  else fs::remove_all(m_serialDirs[0], ec);
  return !ec;
}

void TvxSimUsbTree::remove() {
  std::error_code ec;
  if (!m_ttyLink.empty()) fs::remove(m_ttyLink, ec);
  if (!m_devicePath.empty()) fs::remove_all(m_devicePath, ec);
  // Clearing the paths makes a second remove, such as the destructor's, do nothing.
  m_ttyLink.clear();
  m_devicePath.clear();
  for (auto &directory : m_serialDirs) directory.clear();
}
