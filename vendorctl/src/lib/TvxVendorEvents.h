// The radio's vendor events in binary form (decoded from the hex of the
// event text; all multi-byte values little-endian).
//
// STvxVendorEvent: a 14-byte common header, then the payload:
//   0  8 bytes  not interpreted
//   8  u16      payload length in bytes
//  10  u8       event id
//  11  3 bytes  not interpreted
//  14  payload
//
// Event ids and payloads (offsets within the payload):
//   2   start complete             none
//   5   thermal status             exactly 1 byte: the status
//  13   beamforming complete       at least 24 bytes: 0-5 peer MAC, 6 result
//       code, 7 is-initiator, 8 Rx antenna, 9 Rx sector, 10 Tx antenna, 11 Tx
//       sector, 12-13 SNR (i16, 1/8 dB), 14-15 remote SNR (i16, 1/8 dB), 16
//       local RSSI (i8), 17 version, 18-23 not interpreted; version 1 adds 24
//       sector count and from 25 one 4-byte metric per sector: sector (u8),
//       RSSI (i8), SNR (i16, 1/8 dB)
//  20   link measurement report    exactly 27 bytes (STvxVendorLinkReport)
//  21   link measurement complete  none
//  22   link status                exactly 13 bytes: peer MAC, connection
//       status, Tx MCS, Rx MCS, 4 bytes not interpreted
//  24   device reset               none
//  28   DBSC notification          u32 sub-type, then its data: 0 state change
//       (payload >= 6: current, previous state), 1 sector change (>= 8: current
//       antenna, current sector, previous antenna, previous sector), 2 scan
//       report (>= 12: beacon received, peer Tx sector, current Rx sector,
//       RSSI (i8), SNR (i16), best peer Tx sector, best Rx sector)
//  254  DeviceHostInterfaceV2      at least 26 bytes: 0-7 time received (u64),
//       8-15 not interpreted, 16-17 sequence, 18-19 class id, 20-21 service id,
//       22 operation id, 23 version, 24-25 payload size N, then N bytes
// Any other id is accepted and ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using TvxMacAddress = std::array<uint8_t, 6>;

constexpr size_t TVX_COMMON_EVENT_HEADER_SIZE = 14;

enum TvxVendorEventId : uint8_t {
  TVX_EVENT_START_COMPLETE = 2,
  TVX_EVENT_THERMAL_STATUS = 5,
  TVX_EVENT_BEAMFORMING_COMPLETE = 13,
  TVX_EVENT_LINK_MEASURE_REPORT = 20,
  TVX_EVENT_LINK_MEASURE_COMPLETE = 21,
  TVX_EVENT_LINK_STATUS = 22,
  TVX_EVENT_DEVICE_RESET = 24,
  TVX_EVENT_DBSC_NOTIFICATION = 28,
  TVX_EVENT_DEVICE_HOST_INTERFACE_V2 = 254,
};

// The common header of a decoded event.
struct STvxVendorEvent {
  uint16_t payloadLength = 0;
  uint8_t eventId = 0;
};

struct STvxVendorSectorMetric {
  uint8_t sector = 0;
  int8_t rssi = 0;
  int16_t snr = 0;  // 1/8 dB
};

struct STvxVendorEvent_BeamformingComplete {
  static constexpr size_t TVX_FIXED_SIZE = 24;
  static constexpr size_t TVX_MAX_SECTORS = 64;
  TvxMacAddress peer{};
  uint8_t resultCode = 0;
  uint8_t isInitiator = 0;
  uint8_t rxAntenna = 0;
  uint8_t rxSector = 0;
  uint8_t txAntenna = 0;
  uint8_t txSector = 0;
  int16_t snr = 0;        // 1/8 dB
  int16_t remoteSnr = 0;  // 1/8 dB
  int8_t localRssi = 0;
  uint8_t version = 0;
  std::array<uint8_t, 6> reserved{};
  uint8_t sectorCount = 0;  // the announced count, at most 64
  std::array<STvxVendorSectorMetric, TVX_MAX_SECTORS> metrics{};
};

struct STvxVendorLinkReport {
  static constexpr size_t TVX_SIZE = 27;
  uint8_t status = 0;
  uint8_t reserved = 0;
  struct {
    uint8_t elementId = 0, length = 0;
    int8_t transmitPower = 0, linkMargin = 0;
  } tpcReport;
  uint8_t rxAntenna = 0, txAntenna = 0, rcpi = 0, rsni = 0;
  struct {
    uint8_t elementId = 0, length = 0, activity = 0, mcs = 0;
    int8_t linkMargin = 0;
    uint8_t snr = 0;
    uint32_t referenceTimestamp = 0;
  } dmgLinkMargin;
  struct {
    uint8_t elementId = 0, length = 0, activity = 0;
    uint32_t referenceTimestamp = 0;
  } dmgLinkAdaptationAck;
};

struct STvxVendorLinkStatus {
  static constexpr size_t TVX_SIZE = 13;
  TvxMacAddress peer{};
  uint8_t connectionStatus = 0, txMcs = 0, rxMcs = 0;
  std::array<uint8_t, 4> reserved{};
};

struct STvxVendorDbscStateChange {
  uint8_t currentState = 0, previousState = 0;
};

struct STvxVendorDbscSectorChange {
  uint8_t currentAntenna = 0, currentSector = 0, previousAntenna = 0, previousSector = 0;
};

struct STvxVendorDbscScanReport {
  uint8_t beaconReceived = 0, peerTxSector = 0, currentRxSector = 0;
  int8_t rssi = 0;
  int16_t snr = 0;  // 1/8 dB
  uint8_t bestPeerTxSector = 0, bestRxSector = 0;
};

// The fields read from a DeviceHostInterfaceV2 record of N + 26 bytes.
struct STvxVendorDeviceHostInterfaceV2Fields {
  static constexpr size_t TVX_FIXED_SIZE = 26;
  uint64_t timeReceived = 0;
  uint16_t sequence = 0, classId = 0, serviceId = 0;
  uint8_t operationId = 0, version = 0;
  uint16_t payloadSize = 0;
};

// The DeviceHostInterfaceV2 record: its N + 26 bytes as received (what the
// event file stores) and the fields read from them.
struct STvxVendorEvent_DeviceHostInterfaceV2 : STvxVendorDeviceHostInterfaceV2Fields {
  std::vector<uint8_t> bytes;  // the whole record, payload at offset 26
};
