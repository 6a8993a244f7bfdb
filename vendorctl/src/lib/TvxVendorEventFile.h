// The binary event file: DeviceHostInterfaceV2 events (id 254) recorded for
// a later replay. All multi-byte values are little-endian.
//
// File header (64 bytes): the magic "TVXNTF" and two zero bytes, the major
// version (0) at offset 8, then 55 bytes written as zero and not checked.
//
// Chunks of 64 bytes follow the header without gaps:
//   0  flags       bit 0 Begin (first chunk of a message), bit 1 End (last
//                  chunk); 3 for a message in one chunk, 0 for a middle one
//   1  wrap count  written as 0
//   2  62 payload bytes
//
// A message is the concatenation of the payloads from a Begin chunk to its
// End chunk: the 14-byte common event header (8 zero bytes, u16 length L of
// the record, u8 event id 254, 3 zero bytes), then the L = N + 26 bytes of the
// STvxVendorEvent_DeviceHostInterfaceV2 record; the last chunk is padded with
// zeros. A message holds at most 132 chunk payloads (8184 bytes). A Begin
// met before the End of the message being gathered drops that incomplete
// message (with a warning) and starts the new one there.
//
// A ring file reuses its chunk area from the start with a wrap count one
// higher than the older chunks; the first chunk whose wrap count falls below
// that of the first chunk starts the oldest data (255 followed by 0 is not
// such a point). The reader replays a ring from there to the end of the file
// and then from offset 64 back up to it. This tool writes plain files only.
#pragma once

#include "TvxVendorEvents.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

constexpr size_t TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE = 64;
constexpr size_t TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE = 64;
constexpr size_t TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_PAYLOAD_SIZE = 62;
constexpr size_t TVX_VENDOR_COMMAND_MAX_DATA_SIZE = 8192;
// Whole chunk payloads that fit the reassembly buffer.
constexpr size_t TVX_VENDOR_NOTIFICATION_FILE_MAX_CHUNKS =
    TVX_VENDOR_COMMAND_MAX_DATA_SIZE / TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_PAYLOAD_SIZE;
constexpr uint8_t TVX_CHUNK_BEGIN = 1;
constexpr uint8_t TVX_CHUNK_END = 2;

struct STvxVendorNotificationFileHeader {
  static constexpr char TVX_MAGIC[8] = {'T', 'V', 'X', 'N', 'T', 'F', 0, 0};
  static constexpr uint8_t TVX_MAJOR_VERSION = 0;
  // The header as written: magic, version 0, zeros.
  static std::array<uint8_t, TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE> Bytes();
};

// The chunk writer: appends the chunks of one DeviceHostInterfaceV2 record
// (its a_length = N + 26 bytes) to a_out. False, with nothing appended, when
// the record is shorter than 26 bytes or its message would not fit 132
// chunks, since no reader could replay it.
bool TvxVendorEventFileAppendMessage(const uint8_t *a_record, size_t a_length, std::string &a_out);

enum TvxChunkReadStatus : int {
  TVX_CHUNK_SUCCESS = 0,
  TVX_CHUNK_SHORT_READ = 1,
  TVX_CHUNK_STREAM_ERROR = 2,
  TVX_CHUNK_END_OF_FILE = 3,
};
// "Success", "Short Read", "Stream in error", "End of file"; else "Unknown Status".
const char *TvxChunkReadStatusText(int a_status);

// Reads an event file, oldest message first. Every problem is reported with
// one line on standard error; a reader that failed delivers nothing more.
class TvxVendorEventFileReader {
public:
  TvxVendorEventFileReader();
  ~TvxVendorEventFileReader();
  TvxVendorEventFileReader(const TvxVendorEventFileReader &) = delete;
  TvxVendorEventFileReader &operator=(const TvxVendorEventFileReader &) = delete;

  // Opens a_path, checks the header and finds the first message. False when
  // the reader failed (unreadable header, magic, version, wrap counts).
  bool Open(const std::string &a_path);
  bool Failed() const { return m_failed; }
  // The next message as a binary event (14-byte header and the record,
  // 14 + L bytes) in the reader's buffer, valid until the next call; empty
  // at the end of the file or at a bad message.
  std::span<const uint8_t> NextEvent();
  // One chunk at the read position, wrapping round a ring file; a_chunk
  // points to its 64 bytes, valid until the next read.
  int ReadChunk(const uint8_t *&a_chunk);

private:
  bool FindFirstMessage();
  // Up to 64 bytes at the read position, which moves past them (a_got < 64
  // at the end of the file), valid until the next call; nullptr on a read
  // error.
  const uint8_t *Fetch(size_t &a_got);
  void Fail() { m_failed = true; }

  std::string m_path;
  int m_file = -1;
  // The input stream: chunks are served from a large buffer of the file.
  std::unique_ptr<uint8_t[]> m_buffer;
  uint8_t m_staging[TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE] = {};  // a chunk cut by the buffer's end
  long long m_bufferStart = 0;
  size_t m_bufferLength = 0;
  long long m_position = 0;
  bool m_wrapped = false;
  long long m_firstMessageOffset = 0;
  bool m_rewound = false;
  bool m_failed = false;
  std::unique_ptr<uint8_t[]> m_message;  // the reassembly buffer
};
