// The event file: the library's chunk writer against an encoding written
// here from the format's description, and the reader and replay adapter on
// files built here chunk by chunk (plain, ring, damaged).
#include "TvxVendorEventFile.h"
#include "TvxVendorEventFileCommandAdapter.h"
#include "TvxVendorEventListener.h"
#include "TvxVendorLib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A DeviceHostInterfaceV2 record: 26 fixed bytes and N payload bytes.
Bytes record(uint16_t a_sequence, size_t a_n, uint8_t a_fill = 0x40) {
  // Bytes 0..7 get 0x11 to 0x88 and bytes 8..15 stay zero. Sequence (16..17) and payload length N
  // (24..25) are little-endian, so record(9, 300) has r[16]=9, r[17]=0, r[24]=0x2C, r[25]=1.
  Bytes r(26 + a_n);
  for (int i = 0; i < 8; ++i) r[i] = static_cast<uint8_t>(0x11 * (i + 1));  // time received
  r[16] = static_cast<uint8_t>(a_sequence);
  r[17] = static_cast<uint8_t>(a_sequence >> 8);
  r[18] = 2;   // class id
  r[20] = 1;   // service id
  r[22] = 3;   // operation id
  r[23] = 1;   // version
  r[24] = static_cast<uint8_t>(a_n);
  r[25] = static_cast<uint8_t>(a_n >> 8);
  // Payload bytes count up from a_fill and wrap at 256. A misplaced byte therefore changes the
  // comparison, where a constant fill would hide it.
  for (size_t i = 0; i < a_n; ++i) r[26 + i] = static_cast<uint8_t>(a_fill + i);
  return r;
}

// The message: common header (zeros, u16 length, event id, zeros) and record.
Bytes message(const Bytes &a_record, uint8_t a_eventId = 254, int a_length = -1) {
  // a_length < 0 stores the record's real size. Any other value writes a header length that
  // disagrees with the record, which the damaged-file cases rely on.
  size_t length = a_length < 0 ? a_record.size() : static_cast<size_t>(a_length);
  // The header takes 14 bytes, so record(1, 4) gives a 30-byte record and a 44-byte message that
  // fits in one chunk.
  Bytes m(14, 0);
  m[8] = static_cast<uint8_t>(length);
  m[9] = static_cast<uint8_t>(length >> 8);
  m[10] = a_eventId;
  m.insert(m.end(), a_record.begin(), a_record.end());
  return m;
}

// flags bit 1 marks Begin and bit 2 marks End, so a message that fits one chunk carries 3. wrap is
// the ring wrap count stored in the chunk's second byte.
struct Chunk {
  uint8_t flags = 0;
  uint8_t wrap = 0;
  Bytes payload;  // up to 62 bytes, zero padded when written
};

// A message cut into 62-byte pieces, Begin on the first and End on the last.
std::vector<Chunk> chunks(const Bytes &a_message, uint8_t a_wrap = 0) {
  std::vector<Chunk> out;
  // A 63-byte message (N = 23) gives pieces of 62 and 1 bytes. A 62-byte message (N = 22) gives
  // one piece, which then carries both flags.
  for (size_t at = 0; at < a_message.size(); at += 62) {
    Chunk c;
    c.wrap = a_wrap;
    c.payload.assign(a_message.begin() + at, a_message.begin() + std::min(a_message.size(), at + 62));
    out.push_back(c);
  }
  // Every message is at least 14 bytes, so out is never empty here.
  out.front().flags |= 1;
  out.back().flags |= 2;
  return out;
}

Bytes header(uint8_t a_version = 0) {
  Bytes h(64, 0);
  // Only the six magic characters are copied, not the terminator. Bytes 6, 7 and 9..63 stay zero.
  const char magic[] = "TVXNTF";
  std::copy(magic, magic + 6, h.begin());
  h[8] = a_version;
  return h;
}

// Each chunk becomes 64 bytes: flags, wrap, then the payload padded to 62. An empty a_header gives
// bare chunks, which can be compared with writer output or appended to another file.
Bytes fileOf(const std::vector<Chunk> &a_chunks, const Bytes &a_header = header()) {
  Bytes f = a_header;
  for (const Chunk &c : a_chunks) {
    f.push_back(c.flags);
    f.push_back(c.wrap);
    Bytes p = c.payload;
    p.resize(62, 0);
    f.insert(f.end(), p.begin(), p.end());
  }
  return f;
}

// Taking a_left by value allows chained concatenation such as all + a + b without changing the
// operands.
std::vector<Chunk> operator+(std::vector<Chunk> a_left, const std::vector<Chunk> &a_right) {
  a_left.insert(a_left.end(), a_right.begin(), a_right.end());
  return a_left;
}

// Stores each record's raw bytes and sequence, so tests can compare both the delivery order and
// the exact contents.
class RecordListener : public TvxVendorEventListener {
public:
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_record) override {
    records.push_back(a_record->bytes);
    sequences.push_back(a_record->sequence);
  }
  std::vector<Bytes> records;
  std::vector<int> sequences;
};

class TvxVendorEventFileTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp gives each test its own directory, and TearDown deletes it with everything written
    // inside.
    char pattern[] = "/tmp/tvx-event-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_directory = pattern;
    m_path = m_directory + "/events.bin";
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + m_directory).c_str()), 0); }

  void write(const Bytes &a_bytes) {
    // trunc is needed because one test writes several files of different lengths to the same
    // m_path.
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(a_bytes.data()), static_cast<std::streamsize>(a_bytes.size()));
  }
  // Replays m_path; the sequences delivered, and the standard error in m_errors.
  std::vector<int> replay(bool a_opens = true) {
    // Standard error is captured across open, listening and close, because errors can appear
    // during opening as well as during replay.
    testing::internal::CaptureStderr();
    TvxVendorLib lib;
    TvxCommandIface *iface = lib.OpenEventFile(m_path);
    // The listener is reset on each call, so a loop of cases never sees deliveries from an earlier
    // file.
    m_listener = RecordListener();
    if (iface != nullptr) {
      EXPECT_TRUE(iface->StartListening(&m_listener));
    }
    lib.CloseInterface(iface);
    m_errors = testing::internal::GetCapturedStderr();
    // The results are read only after CloseInterface. Replay is expected to be finished by then.
    // a_opens states whether OpenEventFile should accept the header.
    EXPECT_EQ(iface != nullptr, a_opens) << m_errors;
    return m_listener.sequences;
  }
  std::string m_directory;
  std::string m_path;
  std::string m_errors;
  RecordListener m_listener;
};

TEST_F(TvxVendorEventFileTest, WriterProducesTheChunksOfTheFormat) {
  // 22 and 23 are the one-chunk boundary (14 + 26 + 22 = 62). 8144 gives 8184 bytes, exactly 132
  // full chunks.
  for (size_t n : {0, 1, 22, 23, 70, 71, 500, 1024, 8144}) {
    Bytes r = record(static_cast<uint16_t>(n), n);
    std::string written;
    ASSERT_TRUE(TvxVendorEventFileAppendMessage(r.data(), r.size(), written));
    // The writer emits chunks only, with no file header, so the expectation is built with an empty
    // header.
    Bytes expected = fileOf(chunks(message(r)), {});
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected) << "N=" << n;
  }
  // N = 22 fills one chunk exactly; N = 23 spills one record byte into a second.
  Bytes r22 = record(1, 22), r23 = record(1, 23);
  std::string one, two;
  ASSERT_TRUE(TvxVendorEventFileAppendMessage(r22.data(), r22.size(), one));
  ASSERT_TRUE(TvxVendorEventFileAppendMessage(r23.data(), r23.size(), two));
  ASSERT_EQ(one.size(), 64u);
  // 3 means Begin and End together.
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(static_cast<uint8_t>(one[63]), r22.back());
  ASSERT_EQ(two.size(), 128u);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[64], 2);
  // 16 = two chunk bytes plus the 14-byte message header, so bytes 16..63 hold the first 48 record
  // bytes.
  EXPECT_EQ(Bytes(two.begin() + 16, two.begin() + 64), Bytes(r23.begin(), r23.begin() + 48));
  // Byte 66 is the first payload byte of the second chunk, after its flags (64) and wrap (65). It
  // holds the 49th and last record byte.
  EXPECT_EQ(static_cast<uint8_t>(two[66]), r23[48]);
  EXPECT_EQ(std::string(two.begin() + 67, two.end()), std::string(61, '\0'));
  // Records that no reader could replay are refused.
  Bytes small(25), large = record(1, 8145);
  std::string refused;
  EXPECT_FALSE(TvxVendorEventFileAppendMessage(small.data(), small.size(), refused));
  EXPECT_FALSE(TvxVendorEventFileAppendMessage(large.data(), large.size(), refused));
  // A refused record leaves the output string unchanged.
  EXPECT_TRUE(refused.empty());
  // The library's file header must match header() with major version 0.
  auto h = STvxVendorNotificationFileHeader::Bytes();
  EXPECT_EQ(Bytes(h.begin(), h.end()), header());
}

TEST_F(TvxVendorEventFileTest, ReplaysMessagesOfEverySizeInOrder) {
  std::vector<size_t> sizes{0, 22, 23, 300, 8000, 8144};  // 8144: exactly 132 chunks
  std::vector<Chunk> all;
  std::vector<Bytes> records;
  for (size_t i = 0; i < sizes.size(); ++i) {
    records.push_back(record(static_cast<uint16_t>(i + 1), sizes[i], static_cast<uint8_t>(i)));
    all = all + chunks(message(records.back()));
  }
  // Chunks that begin no message are skipped.
  Chunk stray;
  stray.payload = Bytes(62, 0x55);
  // The stray chunk has flags 0 and sits right after the first message. The reader must pass over
  // it while looking for a Begin.
  all.insert(all.begin() + 1, stray);
  write(fileOf(all));
  EXPECT_EQ(replay(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_listener.records, records);
  EXPECT_EQ(m_errors, "");
  // A file written by the library's writer replays the same way.
  std::string file(reinterpret_cast<const char *>(header().data()), 64);
  for (const Bytes &r : records) ASSERT_TRUE(TvxVendorEventFileAppendMessage(r.data(), r.size(), file));
  write(Bytes(file.begin(), file.end()));
  replay();
  EXPECT_EQ(m_listener.records, records);
}

TEST_F(TvxVendorEventFileTest, RingFilesReplayFromTheOldestMessage) {
  struct Case {
    const char *name;
    std::vector<int> wraps;   // one single-chunk message per wrap count, sequence 1, 2, ...
    std::vector<int> replay;  // sequences in replay order
  } cases[] = {
      {"wrapped at the third chunk", {3, 3, 2, 2}, {3, 4, 1, 2}},
      {"wrapped at the last chunk", {1, 1, 1, 0}, {4, 1, 2, 3}},
      {"255 then 0 is no wrap point", {255, 0, 0}, {1, 2, 3}},
      {"equal counts", {7, 7, 7}, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    std::vector<Chunk> all;
    for (size_t i = 0; i < c.wraps.size(); ++i)
      all = all + chunks(message(record(static_cast<uint16_t>(i + 1), 4)), static_cast<uint8_t>(c.wraps[i]));
    write(fileOf(all));
    EXPECT_EQ(replay(), c.replay) << c.name << "\n" << m_errors;
    EXPECT_EQ(m_errors, "") << c.name;
  }
  // A message cut by the wrap: its head ends the file, its tail starts it.
  Bytes late = record(9, 60);  // two chunks
  std::vector<Chunk> split = chunks(message(late));
  std::vector<Chunk> ring{split[1]};
  ring[0].wrap = 1;
  // The wraps read 1, 0, 0, so replay starts at message 8, reads the head of 9 at the end of the
  // file, and continues at index 0 with its tail.
  ring = ring + chunks(message(record(8, 4))) + std::vector<Chunk>{split[0]};
  write(fileOf(ring));
  EXPECT_EQ(replay(), (std::vector<int>{8, 9}));
  EXPECT_EQ(m_listener.records.back(), late);
}

TEST_F(TvxVendorEventFileTest, DamagedFilesEndTheReplayWithTheirError) {
  Bytes good = fileOf(chunks(message(record(1, 4))));
  auto withTail = [&](const Bytes &a_tail) {
    Bytes f = good;
    f.insert(f.end(), a_tail.begin(), a_tail.end());
    return f;
  };
  Bytes headerOnly = header();
  Bytes shortHeader = header();
  shortHeader.resize(63);
  Bytes wrongMagic = header();
  wrongMagic[6] = 'X';
  std::vector<Chunk> twoChunk = chunks(message(record(2, 40)));
  // 14 + 26 + 8145 = 8185 bytes, one byte past 132 chunks.
  std::vector<Chunk> oversize = chunks(message(record(3, 8145)));  // 133 chunks
  std::vector<Chunk> noBegin = chunks(message(record(4, 40)));
  // Clearing Begin makes these chunks look like strays. The reader reaches end of file still
  // searching, which is a warning, not an error.
  noBegin[0].flags = 0;
  struct Case {
    const char *name;
    Bytes file;
    bool opens;
    std::vector<int> delivered;
    std::string error;  // "@" stands for the path
  } cases[] = {
      {"63-byte header", shortHeader, false, {}, "Error: Unable to read file header: @ want 64 bytes read 63\n"},
      {"wrong magic", wrongMagic, false, {}, "Error: Invalid header magic: @\n"},
      {"major version 1", fileOf({}, header(1)), false, {}, "Error: Invalid major version: @\n"},
      {"wrap count increased", fileOf(chunks(message(record(1, 4)), 2) + chunks(message(record(2, 4)), 3)), false,
       {}, "Error: Wrap count increased: @: 2 to 3\n"},
      {"no chunks", headerOnly, true, {}, "Warning: EOF on first chunk: @ file contains no chunks\n"},
      {"truncated chunk", withTail(Bytes(30, 3)), true, {1}, "Error: Stream EOF condition set: @ last read 30\n"},
      {"Begin without End", withTail(fileOf({twoChunk[0]}, {})), true, {1}, "Error: Unable to find End chunk: @\n"},
      {"no Begin before the end", withTail(fileOf(noBegin, {})), true, {1},
       "Warning: Unable to find Begin chunk: @ last status End of file\n"},
      {"event id 13 stops the replay",
       fileOf(chunks(message(record(1, 4))) + chunks(message(record(2, 4), 13)) + chunks(message(record(3, 4)))), true,
       {1}, "Error: Found invalid event type: @ event id 13\n"},
      {"length past the chunks", withTail(fileOf(chunks(message(record(2, 4), 254, 200)), {})), true, {1},
       "Error: Message header size too large: @ read 62 bytes message contains 214\n"},
      {"length below the record", withTail(fileOf(chunks(message(record(2, 4), 254, 20)), {})), true, {1},
       "Error: Message payload size too small: @ have 20 need 26\n"},
      {"lengths disagree", withTail(fileOf(chunks(message(record(2, 5), 254, 30)), {})), true, {1},
       "Error: Message payload size mismatch: @ STvxVendorEvent indicates 30 STvxVendorEvent_DeviceHostInterfaceV2 "
       "indicates 5 expected 4\n"},
      {"more than 132 chunks", withTail(fileOf(oversize + chunks(message(record(5, 4))), {})), true, {1},
       "Error: Message longer than 132 chunks: @\n"},
  };
  for (const Case &c : cases) {
    write(c.file);
    // Each case after the first good message expects only sequence 1. The error ends the replay,
    // so nothing after it is delivered.
    std::vector<int> delivered = replay(c.opens);
    std::string error = c.error;
    error.replace(error.find('@'), 1, m_path);
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(m_errors, error) << c.name;
  }
}

// What cannot be read as a file names the system's reason.
TEST_F(TvxVendorEventFileTest, InputsThatCannotBeReadSayWhy) {
  // A pipe exposed through /proc/self/fd opens like a file but cannot seek, so the header read
  // fails with the system's "Illegal seek".
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Bytes file = fileOf(chunks(message(record(1, 4))));
  // The pipe holds a valid file, so the failure comes from the descriptor's kind and not from its
  // contents.
  ASSERT_EQ(::write(pipeEnds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  struct Case {
    std::string path, reason;
  } cases[] = {
      {m_directory + "/missing.bin", "No such file or directory"},
      {m_directory, "Is a directory"},
      {"/proc/self/fd/" + std::to_string(pipeEnds[0]), "Illegal seek"},
  };
  for (const Case &c : cases) {
    m_path = c.path;
    // Every path fails before 64 header bytes are read. The expected message ends with the errno
    // text after "read 0".
    replay(false);
    EXPECT_EQ(m_errors, "Error: Unable to read file header: " + c.path + " want 64 bytes read 0: " + c.reason + "\n");
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// A recorder stopped in the middle of a message and the recording went on
// with the next one, at every chunk boundary of every message: the cut
// message is dropped with one warning, every whole message is replayed as
// written, the one after the cut included. The same recording cut short at
// every chunk boundary replays the whole messages before the cut.
TEST_F(TvxVendorEventFileTest, MessagesCutAtEveryChunkBoundary) {
  // The messages take 3, 2, 1, 4 and 2 chunks (160, 80, 44, 190 and 70 bytes). The 1-chunk message
  // cannot be cut, so its inner loop does nothing.
  const std::vector<Bytes> records{record(1, 120), record(2, 40), record(3, 4), record(4, 150), record(5, 30)};
  std::vector<std::vector<Chunk>> messages;
  for (const Bytes &r : records) messages.push_back(chunks(message(r)));
  for (size_t cut = 0; cut < messages.size(); ++cut) {
    // kept runs from 1 to size - 1, so the cut message always loses at least one chunk and keeps
    // at least its Begin.
    for (size_t kept = 1; kept < messages[cut].size(); ++kept) {
      SCOPED_TRACE("message " + std::to_string(cut + 1) + " cut after " + std::to_string(kept) + " chunks");
      std::vector<Chunk> all;
      std::vector<int> whole;
      std::vector<Bytes> wholeRecords;
      for (size_t m = 0; m < messages.size(); ++m) {
        if (m != cut) {
          all = all + messages[m];
          whole.push_back(static_cast<int>(m + 1));
          wholeRecords.push_back(records[m]);
          continue;
        }
        all.insert(all.end(), messages[m].begin(), messages[m].begin() + static_cast<long>(kept));
      }
      write(fileOf(all));
      EXPECT_EQ(replay(), whole);
      EXPECT_EQ(m_listener.records, wholeRecords);
      // If a message follows, its Begin is found while searching for the End and that message
      // still replays. A cut in the last message reaches end of file instead.
      const std::string expected = cut + 1 < messages.size()
                                       ? "Warning: Found Begin when looking for end " + m_path + "\n"
                                       : "Error: Unable to find End chunk: " + m_path + "\n";
      EXPECT_EQ(m_errors, expected);
    }
  }
  std::vector<Chunk> all;
  for (const auto &m : messages) all = all + m;
  for (size_t end = 0; end <= all.size(); ++end) {
    SCOPED_TRACE("recording cut after " + std::to_string(end) + " chunks");
    write(fileOf(std::vector<Chunk>(all.begin(), all.begin() + static_cast<long>(end))));
    std::vector<int> whole;
    size_t at = 0;
    // at adds up the chunk counts of the messages that fit in end. For example, end = 4 covers
    // message 1 (3 chunks) but not message 2, so at stays 3.
    for (size_t m = 0; m < messages.size() && at + messages[m].size() <= end; at += messages[m].size(), ++m)
      whole.push_back(static_cast<int>(m + 1));
    EXPECT_EQ(replay(), whole);
    // An empty chunk area gives the warning. A cut exactly at a message boundary gives no error.
    // Any other cut leaves a Begin without an End.
    std::string expected = end == 0     ? "Warning: EOF on first chunk: " + m_path + " file contains no chunks\n"
                           : at == end ? ""
                                       : "Error: Unable to find End chunk: " + m_path + "\n";
    EXPECT_EQ(m_errors, expected);
  }
}

TEST_F(TvxVendorEventFileTest, CommandsFailOnAFile) {
  write(header());
  TvxVendorLib lib;
  testing::internal::CaptureStderr();
  TvxCommandIface *iface = lib.OpenEventFile(m_path);
  ASSERT_NE(iface, nullptr);
  // The captured text is discarded. Only the errors from the command calls below are checked.
  testing::internal::GetCapturedStderr();
  TvxMibAddress address{1, 2, 3, 4};
  uint8_t value[4] = {}, record22[TVX_FILTER_RECORD_SIZE] = {}, definition[TVX_FILTER_DEFINITION_SIZE] = {};
  size_t size = sizeof value;
  uint32_t status = 0;
  // Overloads are listed under a shared name, because the error text names the method, not the
  // overload.
  std::vector<std::pair<std::string, std::function<bool()>>> calls{
      {"SetMib", [&] { return iface->SetMib(address, value, 1); }},
      {"QueryMib", [&] { return iface->QueryMib(address, value, size); }},
      {"QueryBaStatus", [&] { return iface->QueryBaStatus({}, status); }},
      {"SendAddBa", [&] { return iface->SendAddBa({}); }},
      {"SendDelBa", [&] { return iface->SendDelBa({}); }},
      {"LinkMeasureReq", [&] { return iface->LinkMeasureReq({}); }},
      {"DeviceReset", [&] { return iface->DeviceReset(); }},
      {"SetAimingMode", [&] { return iface->SetAimingMode(true); }},
      {"SetAimingMode", [&] { return iface->SetAimingMode(true, 2); }},
      {"SetAimingMode", [&] { return iface->SetAimingMode(true, 2, TvxMacAddress{}); }},
      {"GetFwCrashLogs", [&] { return iface->GetFwCrashLogs(1, value, size); }},
      {"GetFwCrashLogs", [&] { return iface->GetFwCrashLogs(1); }},
      {"EnableFwLogs", [&] { return iface->EnableFwLogs(true); }},
      {"SetPowerMode", [&] { return iface->SetPowerMode(1); }},
      {"EnableDbsc", [&] { return iface->EnableDbsc(true); }},
      {"EnableDbsc", [&] { return iface->EnableDbsc(true, TvxMacAddress{}, 2); }},
      {"QueryNotificationFilter", [&] { return iface->QueryNotificationFilter(1, record22, false); }},
      {"RemoveNotificationFilter", [&] { return iface->RemoveNotificationFilter(1); }},
      {"SetNotificationFilter", [&] { return iface->SetNotificationFilter(1, definition); }},
  };
  for (auto &[name, call] : calls) {
    testing::internal::CaptureStderr();
    // Each command must fail and print one line naming itself, without touching the file.
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Commands not supported when reading events from file: " + name + "\n");
  }
  // Even on a file, setting the drop set succeeds, the statistics are an empty string, and a null
  // listener is refused.
  std::set<int> drop{254};
  EXPECT_TRUE(iface->SetEventIdFilter(&drop));
  EXPECT_EQ(iface->GetStatistics(), "");
  EXPECT_FALSE(iface->StartListening(nullptr));
  lib.CloseInterface(iface);
}

}  // namespace
