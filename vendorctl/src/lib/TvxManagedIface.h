// The command interface on one wireless interface: a command transport and
// an event transport (either may be absent when it failed to open), a
// mutex that serialises commands, and the listener thread.
//
// Every command takes the mutex for its whole duration, checks that the
// command transport exists ("Invalid interface") and that its argument is
// present ("Invalid parameter"), builds the payload (little-endian) and
// sends it. The listener thread polls the event transport and hands each
// event, unless its id is in the drop set, decoded to the listener; it never
// takes the command mutex. Destruction stops and joins it (within one
// second).
//
// The listener mutex makes StartListening one step: of two first calls at
// once one starts the thread and the other only sets the listener. A
// handler runs under the same mutex, so that once StartListening replaced
// the listener the old one is no longer in use and may be destroyed (a
// handler may itself call StartListening).
//
// The thread ends by itself when the event transport is gone (the interface
// or its socket); ListeningFailed then answers true. A failure that repeats
// is logged once, then once with its count when something else happens.
#pragma once

#include "TvxCommandIface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TvxNl80211VendorCommandInterface;
class TvxNl80211VendorEventInterface;

class TvxManagedIface : public TvxVendorCommand, public TvxCommandIface {
public:
  explicit TvxManagedIface(const std::string &a_interface);
  ~TvxManagedIface() override;
  TvxManagedIface(const TvxManagedIface &) = delete;
  TvxManagedIface &operator=(const TvxManagedIface &) = delete;

  bool HasCommandInterface() const { return m_commands != nullptr; }

  bool SetMib(const TvxMibAddress &a_address, const uint8_t *a_value, size_t a_length) override;
  bool QueryMib(const TvxMibAddress &a_address, uint8_t *a_reply, size_t &a_replySize) override;
  bool QueryBaStatus(const STvxVendorBaAddress &a_address, uint32_t &a_status) override;
  bool SendAddBa(const STvxVendorAddBa &a_request) override;
  bool SendDelBa(const STvxVendorBaAddress &a_address) override;
  bool LinkMeasureReq(const STvxVendorLinkMeasureRequest &a_request) override;
  bool DeviceReset() override;
  bool SetAimingMode(bool a_enable) override;
  bool SetAimingMode(bool a_enable, uint8_t a_channel) override;
  bool SetAimingMode(bool a_enable, uint8_t a_channel, const TvxMacAddress &a_peer) override;
  bool GetFwCrashLogs(uint8_t a_type, uint8_t *a_buffer, size_t &a_size) override;
  bool GetFwCrashLogs(uint8_t a_type) override;
  bool EnableFwLogs(bool a_enable) override;
  bool SetPowerMode(uint8_t a_mode) override;
  bool EnableDbsc(bool a_enable) override;
  bool EnableDbsc(bool a_enable, const TvxMacAddress &a_peer, uint8_t a_channel) override;
  bool QueryNotificationFilter(uint16_t a_id, uint8_t (&a_record)[TVX_FILTER_RECORD_SIZE], bool a_quiet) override;
  bool RemoveNotificationFilter(uint16_t a_id) override;
  bool SetNotificationFilter(uint16_t a_id, const uint8_t (&a_definition)[TVX_FILTER_DEFINITION_SIZE]) override;
  bool StartListening(TvxVendorEventListener *a_listener) override;
  bool SetEventIdFilter(const std::set<int> *a_ids) override;
  std::string GetStatistics() override;
  void StopListening() override { m_running = false; }
  bool ListeningFailed() const override { return m_failed; }

private:
  // Sends one command without reply data (the second segment when set).
  bool Issue(int a_index, const void *a_data, size_t a_length, const void *a_data2 = nullptr,
             size_t a_length2 = 0);
  bool IssueWithReply(int a_index, const void *a_data, size_t a_length, uint8_t *a_reply, size_t &a_replySize,
                      bool a_quiet = false);
  // The common checks of every command under the mutex.
  bool Ready(const void *a_data, size_t a_length) const;
  bool SendSimple(int a_index, const void *a_data, size_t a_length);
  static void Dispatch(const uint8_t *a_event, size_t a_size, void *a_self);
  void Listen();

  std::unique_ptr<TvxNl80211VendorCommandInterface> m_commands;
  std::unique_ptr<TvxNl80211VendorEventInterface> m_events;
  std::mutex m_mutex;
  std::string m_interface;
  std::recursive_mutex m_listenerMutex;
  std::atomic<TvxVendorEventListener *> m_listener{nullptr};
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_failed{false};
  std::atomic<const std::set<int> *> m_dropSet{nullptr};
};
