/*
 * Writes and reads the notification file: a header with magic and major version, then fixed-size
 * chunks made of a flags byte, a wrap-count byte and a payload slice. Writing spreads one
 * DeviceHostInterfaceV2 message, the common event header plus the record, over chunks marked Begin
 * on the first and End on the last. Reading treats the file as a ring: Open checks the header,
 * FindFirstMessage finds where the wrap count drops, and ReadChunk walks to the end and, if
 * wrapped, once more from the first chunk to that point. NextEvent joins Begin through End chunks
 * and checks the message's sizes.
 */
#include "TvxVendorEventFile.h"

#include "TvxVendorLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE;
constexpr size_t kPayload = TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_PAYLOAD_SIZE;
constexpr size_t kRecordFixed = STvxVendorEvent_DeviceHostInterfaceV2::TVX_FIXED_SIZE;
constexpr size_t kMaxMessage = TVX_VENDOR_NOTIFICATION_FILE_MAX_CHUNKS * kPayload;  // 8184
constexpr long long kFirstChunk = TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE;
// Each pread fills up to 64 KiB, so most chunks are served from memory.
constexpr size_t kStreamBuffer = 1 << 16;

uint16_t u16At(const uint8_t *a_p) { return static_cast<uint16_t>(a_p[0] | a_p[1] << 8); }

}  // namespace

std::array<uint8_t, TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE> STvxVendorNotificationFileHeader::Bytes() {
  std::array<uint8_t, TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE> header{};
  memcpy(header.data(), TVX_MAGIC, sizeof TVX_MAGIC);
  header[8] = TVX_MAJOR_VERSION;
  return header;
}

bool TvxVendorEventFileAppendMessage(const uint8_t *a_record, size_t a_length, std::string &a_out) {
  const size_t message = TVX_COMMON_EVENT_HEADER_SIZE + a_length;
  // Rejects a null or short record, a length that does not fit the 16-bit length field, and a
  // message over kMaxMessage; a_out is untouched then.
  if (a_record == nullptr || a_length < kRecordFixed || a_length > 0xFFFF || message > kMaxMessage) return false;
  uint8_t header[TVX_COMMON_EVENT_HEADER_SIZE] = {};
  // The length goes little-endian in bytes 8–9 and the event id at byte 10; the rest of the common
  // header stays zero.
  header[8] = static_cast<uint8_t>(a_length);
  header[9] = static_cast<uint8_t>(a_length >> 8);
  header[10] = TVX_EVENT_DEVICE_HOST_INTERFACE_V2;
  // Rounds up: a message one byte longer than kPayload takes two chunks, the second holding that
  // one byte.
  const size_t chunks = (message + kPayload - 1) / kPayload;
  size_t at = a_out.size();
  // The zero fill leaves each chunk's second byte and the tail of the last payload zero.
  a_out.resize(at + chunks * kChunk, '\0');
  // The message bytes in order: the common header, then the record.
  size_t done = 0;
  for (size_t i = 0; i < chunks; ++i, at += kChunk) {
    uint8_t flags = (i == 0 ? TVX_CHUNK_BEGIN : 0) | (i + 1 == chunks ? TVX_CHUNK_END : 0);
    a_out[at] = static_cast<char>(flags);
    char *payload = &a_out[at + 2];
    size_t filled = 0;
    while (filled < kPayload && done < message) {
      size_t take;
      // The header comes from the local array and the rest from the record at done minus the
      // header size; take never crosses that boundary or the chunk's end.
      if (done < TVX_COMMON_EVENT_HEADER_SIZE) {
        take = std::min(TVX_COMMON_EVENT_HEADER_SIZE - done, kPayload - filled);
        memcpy(payload + filled, header + done, take);
      } else {
        take = std::min(message - done, kPayload - filled);
        memcpy(payload + filled, a_record + (done - TVX_COMMON_EVENT_HEADER_SIZE), take);
      }
      filled += take;
      done += take;
    }
  }
  return true;
}

const char *TvxChunkReadStatusText(int a_status) {
  switch (a_status) {
    case TVX_CHUNK_SUCCESS: return "Success";
    case TVX_CHUNK_SHORT_READ: return "Short Read";
    case TVX_CHUNK_STREAM_ERROR: return "Stream in error";
    case TVX_CHUNK_END_OF_FILE: return "End of file";
    default: return "Unknown Status";
  }
}

TvxVendorEventFileReader::TvxVendorEventFileReader() = default;

TvxVendorEventFileReader::~TvxVendorEventFileReader() {
  if (m_file >= 0) close(m_file);
}

// Gathers up to one chunk from m_position, refilling the stream buffer whenever the position lies
// outside it; a_got below kChunk means the file ended, nullptr that pread failed. The result
// points into m_buffer or m_staging and holds only until the next read.
const uint8_t *TvxVendorEventFileReader::Fetch(size_t &a_got) {
  a_got = 0;
  uint8_t *gathered = m_staging;
  while (a_got < kChunk) {
    if (m_position < m_bufferStart || m_position >= m_bufferStart + static_cast<long long>(m_bufferLength)) {
      ssize_t n = pread(m_file, m_buffer.get(), kStreamBuffer, m_position);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return nullptr;
      m_bufferStart = m_position;
      m_bufferLength = static_cast<size_t>(n);
      if (n == 0) break;  // end of file
    }
    const size_t offset = static_cast<size_t>(m_position - m_bufferStart);
    const size_t take = std::min(kChunk - a_got, m_bufferLength - offset);
    // take equals kChunk only on the first pass, when the whole chunk lies in the buffer.
    if (take == kChunk) gathered = m_buffer.get() + offset;  // whole in the buffer: no copy
    else memcpy(m_staging + a_got, m_buffer.get() + offset, take);
    a_got += take;
    m_position += static_cast<long long>(take);
  }
  return gathered;
}

bool TvxVendorEventFileReader::Open(const std::string &a_path) {
  m_path = a_path;
  m_file = open(a_path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened or read (missing, a folder, a pipe) says
  // why; a short one only how much it held.
  int error = m_file < 0 ? errno : 0;
  m_buffer = std::make_unique<uint8_t[]>(kStreamBuffer);
  size_t got = 0;
  const uint8_t *header = m_file >= 0 ? Fetch(got) : nullptr;
  if (header == nullptr && m_file >= 0) error = errno;
  if (header == nullptr || got != TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE) {
    TvxVendorDiagnostic("Error: Unable to read file header: %s want %zu bytes read %zu%s%s\n", a_path.c_str(),
                        TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE, got, error != 0 ? ": " : "",
                        error != 0 ? strerror(error) : "");
    Fail();
    return false;
  }
  if (memcmp(header, STvxVendorNotificationFileHeader::TVX_MAGIC, 8) != 0) {
    TvxVendorDiagnostic("Error: Invalid header magic: %s\n", a_path.c_str());
    Fail();
    return false;
  }
  if (header[8] != STvxVendorNotificationFileHeader::TVX_MAJOR_VERSION) {
    TvxVendorDiagnostic("Error: Invalid major version: %s\n", a_path.c_str());
    Fail();
    return false;
  }
  if (!FindFirstMessage()) {
    Fail();
    return false;
  }
  // The message buffer exists only after a successful Open; NextEvent returns nothing while it is
  // null.
  m_message = std::make_unique<uint8_t[]>(TVX_VENDOR_COMMAND_MAX_DATA_SIZE);
  return true;
}

// Scans the wrap count in byte 1 of each chunk: the first chunk whose count drops below the first
// chunk's marks where the first message starts; without a drop, reading begins after the header.
bool TvxVendorEventFileReader::FindFirstMessage() {
  size_t got = 0;
  const uint8_t *chunk = Fetch(got);
  bool read = chunk != nullptr;
  // A file with no whole chunk after the header is accepted as empty.
  if (read && got != kChunk) {
    TvxVendorDiagnostic("Warning: EOF on first chunk: %s file contains no chunks\n", m_path.c_str());
    m_position = kFirstChunk;
    return true;
  }
  const unsigned reference = chunk[1];
  // Equal counts, or 0 after 255 once the count rolled over, are the same pass: with reference 3 a
  // chunk of 2 is the wrap point, with reference 255 a chunk of 0 is not.
  auto same = [reference](unsigned a_count) { return a_count == reference || (reference == 255 && a_count == 0); };
  // Runs of same-count chunks already in the buffer are skipped by advancing m_position only;
  // Fetch then reads the next differing or unbuffered chunk.
  while (read && got == kChunk) {
    // Whole chunks of the buffer that are no wrap point, without a copy.
    for (long long at = m_position - m_bufferStart;
         at >= 0 && at + static_cast<long long>(kChunk) <= static_cast<long long>(m_bufferLength) &&
         same(m_buffer[static_cast<size_t>(at) + 1]);
         at += static_cast<long long>(kChunk))
      m_position += static_cast<long long>(kChunk);
    // offset keeps the start of the chunk Fetch is about to read, which becomes
    // m_firstMessageOffset on a wrap.
    long long offset = m_position;
    chunk = Fetch(got);
    read = chunk != nullptr;
    if (!read || got != kChunk) break;
    const unsigned count = chunk[1];
    if (same(count)) continue;  // 255 then 0 is not a wrap point
    if (count < reference) {
      m_wrapped = true;
      m_firstMessageOffset = offset;
      m_position = offset;
      return true;
    }
    if (count > reference) {
      TvxVendorDiagnostic("Error: Wrap count increased: %s: %u to %u\n", m_path.c_str(), reference, count);
      return false;
    }
  }
  if (!read) {
    TvxVendorDiagnostic("Error: Unable to read from: %s at offset %lld read %zu\n", m_path.c_str(), m_position, got);
    return false;
  }
  // No wrap point: the first message follows the header.
  m_position = kFirstChunk;
  return true;
}

// Returns the next whole chunk and advances; a wrapped file is read to its end, then once from the
// first chunk after the header up to the wrap point.
int TvxVendorEventFileReader::ReadChunk(const uint8_t *&a_chunk) {
  if (m_failed || m_file < 0) return TVX_CHUNK_STREAM_ERROR;
  // Most chunks lie whole in the stream buffer, short of the ring's end.
  const long long offset = m_position - m_bufferStart;
  // Fast path: a whole chunk inside the buffer, unless it is the wrap point after the rewind,
  // where reading must stop.
  if (offset >= 0 && offset + static_cast<long long>(kChunk) <= static_cast<long long>(m_bufferLength) &&
      !(m_wrapped && m_rewound && m_position == m_firstMessageOffset)) {
    a_chunk = m_buffer.get() + offset;
    m_position += static_cast<long long>(kChunk);
    return TVX_CHUNK_SUCCESS;
  }
  for (;;) {
    if (m_wrapped && m_rewound && m_position == m_firstMessageOffset) return TVX_CHUNK_END_OF_FILE;
    const long long at = m_position;
    size_t got = 0;
    a_chunk = Fetch(got);
    if (a_chunk == nullptr) {
      TvxVendorDiagnostic("Error: Unable to read from: %s at offset %lld read %zu\n", m_path.c_str(), at, got);
      return TVX_CHUNK_SHORT_READ;
    }
    if (got == kChunk) return TVX_CHUNK_SUCCESS;
    // A wrapped file's short end rewinds once to the first chunk; a second short end finishes the
    // file.
    if (m_wrapped && !m_rewound) {
      m_rewound = true;
      m_position = kFirstChunk;
      continue;
    }
    m_position = at;  // stays at the end
    if (got > 0) TvxVendorDiagnostic("Error: Stream EOF condition set: %s last read %zu\n", m_path.c_str(), got);
    return TVX_CHUNK_END_OF_FILE;
  }
}

std::span<const uint8_t> TvxVendorEventFileReader::NextEvent() {
  if (m_failed || m_message == nullptr) return {};
  const uint8_t *chunk = nullptr;
  for (size_t read = 0;; ++read) {
    int status = ReadChunk(chunk);
    if (status != TVX_CHUNK_SUCCESS) {
      // A file ending before any chunk is a silent end; chunks skipped before the end are warned
      // about.
      if (status != TVX_CHUNK_END_OF_FILE || read != 0)
        TvxVendorDiagnostic("Warning: Unable to find Begin chunk: %s last status %s\n", m_path.c_str(),
                            TvxChunkReadStatusText(status));
      return {};
    }
    if (chunk[0] & TVX_CHUNK_BEGIN) break;
  }
  // The payload is copied at once, since the next ReadChunk may refill the buffer this chunk
  // points into.
  memcpy(m_message.get(), chunk + 2, kPayload);
  size_t gathered = kPayload;
  while (!(chunk[0] & TVX_CHUNK_END)) {
    if (ReadChunk(chunk) != TVX_CHUNK_SUCCESS) {
      TvxVendorDiagnostic("Error: Unable to find End chunk: %s\n", m_path.c_str());
      return {};
    }
    if (chunk[0] & TVX_CHUNK_BEGIN) {
      // The message before it never got its End (a writer cut short): it is
      // dropped and the new one gathered from its Begin, so that neither is
      // spliced into the other.
      TvxVendorDiagnostic("Warning: Found Begin when looking for end %s\n", m_path.c_str());
      gathered = 0;
    }
    // As kMaxMessage is TVX_VENDOR_NOTIFICATION_FILE_MAX_CHUNKS payloads, a message spans that
    // many chunks at most.
    if (gathered + kPayload > kMaxMessage) {
      // No writer makes such a message; the rest of the file cannot be trusted.
      TvxVendorDiagnostic("Error: Message longer than %zu chunks: %s\n", TVX_VENDOR_NOTIFICATION_FILE_MAX_CHUNKS,
                          m_path.c_str());
      Fail();
      return {};
    }
    memcpy(m_message.get() + gathered, chunk + 2, kPayload);
    gathered += kPayload;
  }
  const uint8_t *message = m_message.get();
  const size_t length = u16At(message + 8);
  if (message[10] != TVX_EVENT_DEVICE_HOST_INTERFACE_V2) {
    TvxVendorDiagnostic("Error: Found invalid event type: %s event id %u\n", m_path.c_str(), message[10]);
    return {};
  }
  // The length in bytes 8–9 must fit in what was gathered, which is rounded up to whole payloads.
  if (gathered < length + TVX_COMMON_EVENT_HEADER_SIZE) {
    TvxVendorDiagnostic("Error: Message header size too large: %s read %zu bytes message contains %zu\n",
                        m_path.c_str(), gathered, length + TVX_COMMON_EVENT_HEADER_SIZE);
    return {};
  }
  if (length < kRecordFixed) {
    TvxVendorDiagnostic("Error: Message payload size too small: %s have %zu need %zu\n", m_path.c_str(), length,
                        kRecordFixed);
    return {};
  }
  const size_t payload = u16At(message + TVX_COMMON_EVENT_HEADER_SIZE + 24);
  // The record's own payload size must account for exactly the bytes after its fixed part: a
  // payload size of 100 needs a length of kRecordFixed + 100.
  if (length != payload + kRecordFixed) {
    TvxVendorDiagnostic(
        "Error: Message payload size mismatch: %s STvxVendorEvent indicates %zu "
        "STvxVendorEvent_DeviceHostInterfaceV2 indicates %zu expected %zu\n",
        m_path.c_str(), length, payload, length - kRecordFixed);
    return {};
  }
  // The span points into m_message and holds until the next NextEvent.
  return {message, TVX_COMMON_EVENT_HEADER_SIZE + length};
}
