// A network interface of a radio module as wpa_supplicant or hostapd manage
// it: known to the daemon (added by us or before us), reached through its
// own control socket <control directory>/<name>, and taking vendor commands
// as text:
//   MIB query  "VENDOR 02a5c3 127 1800000000000000" + address (8 hex digits)
//              -> the value as hex text
//   MIB set    "VENDOR 02a5c3 127 0E00000000000000" + address + value hex
//              -> an empty answer (any hex text, or "OK...", is taken too)
//   reset      "VENDOR 02a5c3 127 1D0000000000000000" -> as MIB set
// and "FAIL\n" when the daemon or the driver refused (TvxCtrlReply).
// The hex after "127 " is the vendor command header (command id 24, 14 or
// 29, little-endian, then six zero bytes) and the payload.
//
// TvxIface (wpa_supplicant) and TvxIfaceHostapd differ in how the interface
// is added, their control directory, the removal command and the STATUS key
// that holds the MAC address.
#pragma once

#include "TvxCompositeCommand.h"
#include "TvxCtrlConnection.h"

#include <memory>
#include <string>

class TvxManagedIface {
public:
  static constexpr size_t TVX_REPLY_SIZE = 2048;

  TvxManagedIface(std::string a_name, TvxCtrlConnection &a_global);
  virtual ~TvxManagedIface();
  TvxManagedIface(const TvxManagedIface &) = delete;
  TvxManagedIface &operator=(const TvxManagedIface &) = delete;

  virtual const std::string &name() const { return m_name; }
  virtual const std::string &mac() const { return m_mac; }
  // Opens the control connection of an interface the daemon already knows.
  virtual bool connect();
  virtual bool connected() const { return m_connected; }
  // Makes the daemon manage the interface and connects to it.
  virtual bool add() = 0;
  virtual bool remove();
  // "STATUS": the MAC address under macKey().
  virtual bool fetchMac();
  virtual bool setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length);
  virtual bool queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size);
  virtual bool reset();
  virtual const char *removalWord() const = 0;
  virtual const char *controlDirectory() const = 0;
  virtual const char *macKey() const = 0;

  bool inError() const { return m_error; }
  // Added to the daemon by this program (and removed again when done).
  bool addedHere() const { return m_addedHere; }
  TvxCommandIface &commandFace() { return m_command; }

protected:
  // Sends a_command on a_connection; the reply is in m_reply. Returns the
  // reply's length or a negative code.
  int request(TvxCtrlConnection &a_connection, const std::string &a_command);
  int requestOwn(const std::string &a_command);
  // The reply of the last request starts with "OK".
  bool replyOk() const;
  // Sends an add command on the global connection ("Failed adding
  // interface %s", "Unable to add interface %s").
  bool requestAdd(const std::string &a_command);
  // Opens <directory>/<name>; on failure the interface is removed again and
  // in error.
  bool openOwnConnection();
  // Removes the interface again and marks it in error.
  void abandon();

  std::string m_name;
  std::string m_driver = "nl80211";
  bool m_error = false;
  std::string m_mac;
  bool m_connected = false;
  bool m_addedHere = false;
  TvxCtrlConnection &m_global;
  std::unique_ptr<TvxCtrlConnection> m_ctrl;
  char m_reply[TVX_REPLY_SIZE] = {};
  TvxCompositeCommand m_command{this};
};
