// The simulated module's entry in a fake sysfs USB tree, laid out as the
// discovery reads it:
//   <root>/bus/usb/devices/<dev>/idVendor, idProduct, serial (optional)
//   <root>/bus/usb/devices/<dev>/net/<ifname>/          (optional)
//   <root>/bus/usb/devices/<dev>/<dev>:1.0/tty/<tty>/
//   <root>/dev/<tty> -> the pseudo-terminal's slave path
// "tvx-module-ns <root> -- cmd" shows <root>/bus over /sys/bus and makes
// /dev/<tty> point to the slave in a private mount namespace.
#pragma once

#include <string>

struct STvxSimUsbIdentity {
  std::string root;
  std::string device = "1-1";
  std::string tty = "ttyACM0";
  std::string vendor = "7341";
  std::string product;  // "" takes F001 (boot loader) or F002 (UMAC)
  std::string serial;   // "" writes no serial file
  std::string net;      // "" makes no net/ entry
  // The module starts with CDC mode off: no <dev>:1.0/tty/<tty>/ entry until
  // showSerial(true).
  bool cdcOff = false;
};

class TvxSimUsbTree {
public:
  ~TvxSimUsbTree() { remove(); }
  bool create(const STvxSimUsbIdentity &a_identity, const std::string &a_slavePath,
              std::string &a_error);
  void remove();
  // Adds or takes away the serial interface's directories, as the module
  // re-enumerates with CDC mode on or off.
  bool showSerial(bool a_shown);
  // The serial interface's three directories, outermost first, for a
  // signal handler that may only call mkdir (empty until created).
  const std::string &serialDirectory(int a_level) const { return m_serialDirs[a_level]; }
  // Directory of the device entry ("" until created).
  const std::string &devicePath() const { return m_devicePath; }
  // The link to the slave under <root>/dev ("" until created).
  const std::string &ttyLink() const { return m_ttyLink; }

private:
  std::string m_devicePath;
  std::string m_ttyLink;
  std::string m_serialDirs[3];
};
