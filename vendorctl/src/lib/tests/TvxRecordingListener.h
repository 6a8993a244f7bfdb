// A listener that records what it receives, one line per event, and lets a
// test wait for a number of events.
#pragma once

#include "TvxVendorEventListener.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Each callback turns its record into one line of text under the mutex, so listener threads and
// the test thread can share the list. Tests compare these lines rather than the records.
class TvxRecordingListener : public TvxVendorEventListener {
public:
  void OnStartComplete() override { add("start"); }
  // Only sectorCount metrics are printed, so the text shows how many sectors the decoder accepted;
  // count=3 yields three bracketed triples.
  void OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete> a_r) override {
    std::string line = "bf peer5=" + std::to_string(a_r->peer[5]) + " snr=" + std::to_string(a_r->snr) +
                       " rssi=" + std::to_string(a_r->localRssi) + " v=" + std::to_string(a_r->version) +
                       " count=" + std::to_string(a_r->sectorCount);
    for (size_t i = 0; i < a_r->sectorCount; ++i)
      line += " [" + std::to_string(a_r->metrics[i].sector) + "," + std::to_string(a_r->metrics[i].rssi) + "," +
              std::to_string(a_r->metrics[i].snr) + "]";
    add(line);
  }
  // Only these three fields of the report are printed, so a test can check only their offsets.
  void OnLinkReport(std::unique_ptr<STvxVendorLinkReport> a_r) override {
    add("report tx=" + std::to_string(a_r->tpcReport.transmitPower) + " mcs=" +
        std::to_string(a_r->dmgLinkMargin.mcs) + " ts=" + std::to_string(a_r->dmgLinkAdaptationAck.referenceTimestamp));
  }
  void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_r) override {
    add("status peer0=" + std::to_string(a_r->peer[0]) + " conn=" + std::to_string(a_r->connectionStatus) +
        " tx=" + std::to_string(a_r->txMcs) + " rx=" + std::to_string(a_r->rxMcs));
  }
  void OnLinkMeasureComplete() override { add("measure-complete"); }
  void OnDeviceReset() override { add("reset"); }
  void OnThermalStatus(int a_status) override { add("thermal " + std::to_string(a_status)); }
  void OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange> a_r) override {
    add("dbsc-state " + std::to_string(a_r->currentState) + "<-" + std::to_string(a_r->previousState));
  }
  void OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange> a_r) override {
    add("dbsc-sector " + std::to_string(a_r->currentAntenna) + "/" + std::to_string(a_r->currentSector) + "<-" +
        std::to_string(a_r->previousAntenna) + "/" + std::to_string(a_r->previousSector));
  }
  void OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport> a_r) override {
    add("dbsc-scan rssi=" + std::to_string(a_r->rssi) + " snr=" + std::to_string(a_r->snr) + " best=" +
        std::to_string(a_r->bestPeerTxSector) + "/" + std::to_string(a_r->bestRxSector));
  }
  // bytes= is the length of the byte vector and n= is the payload size field; the decoding test
  // shows bytes=29 for n=3.
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_r) override {
    add("dhi seq=" + std::to_string(a_r->sequence) + " class=" + std::to_string(a_r->classId) + " service=" +
        std::to_string(a_r->serviceId) + " n=" + std::to_string(a_r->payloadSize) + " bytes=" +
        std::to_string(a_r->bytes.size()));
  }

  // Returns a copy taken under the lock, so the caller can read it while events keep arriving.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Waits until at least a_count events arrived (bounded).
  bool waitFor(size_t a_count, std::chrono::milliseconds a_limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate handles spurious wakeups and a count that was already reached. A false result
    // means the limit expired first.
    return m_changed.wait_for(lock, a_limit, [&] { return m_events.size() >= a_count; });
  }

private:
  void add(const std::string &a_line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(a_line);
    // notify_all wakes every waiter, because each waiter may be waiting for a different count.
    m_changed.notify_all();
  }
  // m_mutex guards m_events, and m_changed signals each append.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};
