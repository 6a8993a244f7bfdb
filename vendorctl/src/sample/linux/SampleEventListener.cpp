/*
 * Turns each device event into console text and writes it to standard output through
 * VendorCtlWrite. Most handlers build the whole event in one std::string with the line helpers,
 * then hand it to Print in a single call. The DeviceHostInterfaceV2 path is different: it formats
 * its fixed fields into a stack buffer with put, so no heap string is built.
 * OnDeviceHostInterfaceV2 forwards to OnDeviceHostInterfaceV2Bytes, so a live event and a record
 * given straight to the bytes overload print the same text.
 */
#include "SampleEventListener.h"

#include "EventFormat.h"
#include "VendorCtlOutput.h"

#include <charconv>
#include <cstring>

namespace {

// "name" + value + newline.
void line(std::string &a_out, const char *a_name, const std::string &a_value = "") {
  a_out += a_name;
  a_out += a_value;
  a_out += '\n';
}

// The numeric overload goes through std::to_string, so a negative value keeps its sign; for
// example, line(out, "    RSNI: ", -3) appends "    RSNI: -3" and a newline.
void line(std::string &a_out, const char *a_name, long long a_value) { line(a_out, a_name, std::to_string(a_value)); }

// a_text (a literal) at a_out; the end of what was put.
template <size_t N>
char *put(char *a_out, const char (&a_text)[N]) {
  // Copies N - 1 bytes, which leaves out the literal's terminating NUL. The buffer is therefore
  // never NUL-terminated, and callers measure it by the end pointer that is returned.
  memcpy(a_out, a_text, N - 1);
  return a_out + N - 1;
}

// a_text and a_value in decimal (at most 20 digits).
template <size_t N>
char *put(char *a_out, const char (&a_text)[N], uint64_t a_value) {
  a_out = put(a_out, a_text);
  // to_chars gets a 20-byte window, the width of the largest uint64_t (18446744073709551615). For
  // example, put(at, "\n    version: ", 3) writes the label and then "3", and returns the position
  // just after the digit.
  return std::to_chars(a_out, a_out + 20, a_value).ptr;
}

}  // namespace

// Sends the text in one VendorCtlWrite call, which keeps an event's lines together; the write's
// result is not checked.
void SampleEventListener::Print(const std::string &a_text) { VendorCtlWrite(a_text.data(), a_text.size()); }

void SampleEventListener::OnStartComplete() { Print("-->START-COMPLETE\n"); }
void SampleEventListener::OnLinkMeasureComplete() { Print("-->LINK-MEAS-COMPLETE\n"); }
void SampleEventListener::OnDeviceReset() { Print("-->DEVICE-RESET\n"); }
void SampleEventListener::OnThermalStatus(int a_status) {
  Print("-->THERMAL-STATUS: " + std::to_string(a_status) + "\n");
}

void SampleEventListener::OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange> a_event) {
  Print("-->DBSC STATE: FROM " + std::to_string(a_event->previousState) + " TO " +
        std::to_string(a_event->currentState) + "\n");
}

void SampleEventListener::OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_event) {
  std::string out;
  line(out, "-->LINK-STATUS");
  line(out, "    Peer: ", FormatMacColonLower(a_event->peer));
  line(out, "    Connection Status: ", a_event->connectionStatus);
  line(out, "    Tx MCS: ", a_event->txMcs);
  line(out, "    RX MCS: ", a_event->rxMcs);
  Print(out);
}

void SampleEventListener::OnLinkReport(std::unique_ptr<STvxVendorLinkReport> a_event) {
  const STvxVendorLinkReport &r = *a_event;
  std::string out;
  line(out, "-->LINK-REPORT");
  line(out, "    Status: ", r.status);
  line(out, "    Rx Antenna: ", r.rxAntenna);
  line(out, "    Tx Antenna: ", r.txAntenna);
  line(out, "    RCPI: ", r.rcpi);
  line(out, "    RSNI: ", r.rsni);
  line(out, "    Tpc:");
  line(out, "        eId: ", r.tpcReport.elementId);
  line(out, "        transmitPwr: ", r.tpcReport.transmitPower);
  line(out, "        linkMargin: ", r.tpcReport.linkMargin);
  line(out, "    dmgLinkMarginElement:");
  line(out, "        eId: ", r.dmgLinkMargin.elementId);
  line(out, "        activity: ", r.dmgLinkMargin.activity);
  line(out, "        mcs: ", r.dmgLinkMargin.mcs);
  line(out, "        linkMargin: ", r.dmgLinkMargin.linkMargin);
  line(out, "        snr: ", r.dmgLinkMargin.snr);
  line(out, "    dmgLinkAdaptationAck: ");
  line(out, "        eId: ", r.dmgLinkAdaptationAck.elementId);
  line(out, "        activity: ", r.dmgLinkAdaptationAck.activity);
  Print(out);
}

void SampleEventListener::OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) {
  // Hands the fixed fields and the raw record bytes to the bytes overload, so both entry points
  // print identical text.
  OnDeviceHostInterfaceV2Bytes(*a_event, a_event->bytes.data());
}

void SampleEventListener::OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                                       const uint8_t *) {
  // A replay prints little else: straight into a buffer of the call.
  char text[160];
  // at moves forward through text, since each put returns the new end; the length written at the
  // end is at - text.
  char *at = text;
  at = put(at, "-->DeviceHostInterfaceV2:\n    timeReceived: ", a_fields.timeReceived);
  at = put(at, "\n    classId: ", a_fields.classId);
  at = put(at, "\n    serviceId: ", a_fields.serviceId);
  at = put(at, "\n    operationId: ", a_fields.operationId);
  at = put(at, "\n    version: ", a_fields.version);
  at = put(at, "\n\n");
  // Written with VendorCtlWrite directly rather than through Print, so no std::string is built for
  // this event.
  VendorCtlWrite(text, static_cast<size_t>(at - text));
}

void SampleEventListener::OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange> a_event) {
  std::string out;
  line(out, "-->DBSC SECTOR: ");
  line(out, "    FROM ");
  line(out, "        antenna: ", a_event->previousAntenna);
  line(out, "        sector: ", a_event->previousSector);
  line(out, "    TO ");
  line(out, "        antenna: ", a_event->currentAntenna);
  line(out, "        sector: ", a_event->currentSector);
  Print(out);
}

void SampleEventListener::OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport> a_event) {
  const STvxVendorDbscScanReport &r = *a_event;
  std::string out;
  line(out, "-->DBSC SCAN:");
  line(out, "    beaconReceived: ", r.beaconReceived);
  line(out, "    peerTxSectorNumber: ", r.peerTxSector);
  line(out, "    currentRxSectorNumber: ", r.currentRxSector);
  line(out, "    rssi: ", r.rssi);
  line(out, "    snr: ", FormatSnr(r.snr));
  line(out, "    bestPeerTxSectorNumber: ", r.bestPeerTxSector);
  line(out, "    bestRxSectorNumber: ", r.bestRxSector);
  Print(out);
}

void SampleEventListener::OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete> a_event) {
  const STvxVendorEvent_BeamformingComplete &r = *a_event;
  std::string out;
  line(out, "-->BF-IND");
  line(out, "   peerStaAddress: ", FormatMacColonLower(r.peer));
  line(out, "    resultCode: ", r.resultCode);
  line(out, "    isInitiator: ", r.isInitiator);
  line(out, "    rxBeam:");
  line(out, "        antenna: ", r.rxAntenna);
  line(out, "        sector: ", r.rxSector);
  line(out, "    txBeam:");
  line(out, "        antenna: ", r.txAntenna);
  line(out, "        sector: ", r.txSector);
  line(out, "    snr: ", FormatSnr(r.snr));
  line(out, "    remoteSnr: ", FormatSnr(r.remoteSnr));
  line(out, "    localRssi: ", r.localRssi);
  line(out, "    version: ", r.version);
  // Sector metrics are printed only for version 1 events. The loop stops at the smaller of
  // sectorCount and metrics.size(), so a count larger than the vector never indexes past it.
  if (r.version == 1) {
    out += "    (" + std::to_string(r.sectorCount) + ") Sectors:\n";
    for (size_t i = 0; i < r.sectorCount && i < r.metrics.size(); ++i)
      out += "      #" + std::to_string(r.metrics[i].sector) + " rssi: " + std::to_string(r.metrics[i].rssi) +
             " snr: " + FormatSnr(r.metrics[i].snr) + "\n";
  }
  Print(out);
}
