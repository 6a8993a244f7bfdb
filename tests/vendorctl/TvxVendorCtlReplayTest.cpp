// vendorctl replaying event files as text, JSON and aiming JSON, with its
// standard error on the same descriptor (2>&1), to a pipe and to a file:
// the bytes must equal what a second reader of the format prints
// (event_file_reader.py, written apart from the library's; an aiming line's
// clock reads T). The files hold every record form the formats treat apart
// (payload sizes round base64's groups, the largest message, aiming reports
// and near misses, extreme numbers) and the reader's paths that write on
// standard error between events: a ring file with a message cut by the wrap
// and a message whose End was never written, a message of another event id,
// a file cut inside a chunk; and a recording whose writer stopped inside a
// message, or that ends, at every chunk boundary.
#include "TvxVendorCtlSimFixture.h"
#include "TvxVendorEventFile.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sys/wait.h>

namespace {

// A DeviceHostInterfaceV2 record: time, 8 reserved bytes, sequence, class,
// service, operation, version, payload size, payload.
std::vector<uint8_t> record(uint64_t a_time, uint16_t a_sequence, uint16_t a_class, uint16_t a_service,
                            uint8_t a_operation, uint8_t a_version, const std::vector<uint8_t> &a_payload) {
  std::vector<uint8_t> r;
  for (int i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(a_time >> (8 * i)));
  r.resize(16, 0xEE);
  for (uint16_t v : {a_sequence, a_class, a_service, static_cast<uint16_t>(0)}) {
    r.push_back(static_cast<uint8_t>(v));
    r.push_back(static_cast<uint8_t>(v >> 8));
  }
  r[22] = a_operation;
  r[23] = a_version;
  r.push_back(static_cast<uint8_t>(a_payload.size()));
  r.push_back(static_cast<uint8_t>(a_payload.size() >> 8));
  r.insert(r.end(), a_payload.begin(), a_payload.end());
  return r;
}

std::vector<uint8_t> noise(std::mt19937 &a_random, size_t a_size) {
  std::vector<uint8_t> bytes(a_size);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(a_random());
  return bytes;
}

// An aiming report of a_size bytes announcing a_count sectors.
std::vector<uint8_t> aiming(std::mt19937 &a_random, size_t a_size, uint16_t a_count) {
  std::vector<uint8_t> p = noise(a_random, a_size);
  p[27] = static_cast<uint8_t>(a_count);
  p[28] = static_cast<uint8_t>(a_count >> 8);
  return p;
}

std::string chunks(const std::vector<uint8_t> &a_record) {
  std::string out;
  EXPECT_TRUE(TvxVendorEventFileAppendMessage(a_record.data(), a_record.size(), out));
  return out;
}

std::string header() {
  auto bytes = STvxVendorNotificationFileHeader::Bytes();
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Sets the wrap count of every chunk of a_chunks.
std::string wrapCount(std::string a_chunks, uint8_t a_count) {
  for (size_t at = 1; at < a_chunks.size(); at += TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE)
    a_chunks[at] = static_cast<char>(a_count);
  return a_chunks;
}

struct EventFile {
  std::string name;
  std::string bytes;
};

std::vector<EventFile> eventFiles() {
  std::mt19937 random(25);
  std::string mixed = header();
  uint16_t sequence = 0;
  auto add = [&](std::string &a_file, uint16_t a_class, uint16_t a_service, uint8_t a_operation,
                 const std::vector<uint8_t> &a_payload, uint64_t a_time = 0) {
    const uint16_t number = sequence++;
    a_file += chunks(record(a_time != 0 ? a_time : random(), number, a_class, a_service, a_operation,
                            static_cast<uint8_t>(number % 3), a_payload));
  };
  for (size_t size = 0; size <= 40; ++size) add(mixed, 4, 5, 1, noise(random, size));
  for (size_t size : {61u, 62u, 63u, 100u, 255u, 256u, 500u, 1000u, 4095u}) add(mixed, 7, 8, 9, noise(random, size));
  add(mixed, 0xFFFF, 0xFFFF, 0xFF, noise(random, 8184 - 14 - 26), 0xFFFFFFFFFFFFFFFFull);  // the largest message
  add(mixed, 2, 1, 3, aiming(random, 477, 3));
  add(mixed, 2, 1, 3, aiming(random, 476, 1));    // one byte short
  add(mixed, 2, 1, 4, aiming(random, 477, 1));    // another operation
  add(mixed, 2, 1, 3, aiming(random, 477, 1000));  // more sectors than it holds
  add(mixed, 2, 1, 3, aiming(random, 491, 0));
  add(mixed, 2, 1, 3, aiming(random, 600, 2), 1);

  // A ring: the newest messages from the start of the chunk area (wrap 1),
  // then the oldest (wrap 0), which begin with the end of a message the
  // wrap cut; one message's End chunk was never written, so it is dropped
  // at the next message's Begin.
  std::string newer, older;
  add(newer, 1, 1, 1, noise(random, 100));
  add(newer, 1, 1, 2, noise(random, 10));
  std::string cut = chunks(record(3, 3, 3, 3, 3, 3, noise(random, 200)));
  older += cut.substr(2 * TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE);
  add(older, 1, 2, 1, noise(random, 7));
  std::string open = chunks(record(4, 4, 4, 4, 4, 4, noise(random, 130)));
  older += open.substr(0, 2 * TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE);
  add(older, 1, 2, 2, noise(random, 150));
  add(older, 1, 2, 3, noise(random, 20));
  std::string ring = header() + wrapCount(newer, 1) + wrapCount(older, 0);

  // Replay stops at a message of another event id.
  std::string otherId = header();
  add(otherId, 5, 5, 5, noise(random, 30));
  std::string beamforming = chunks(record(5, 5, 5, 5, 5, 5, noise(random, 30)));
  beamforming[2 + 10] = 13;
  otherId += beamforming;
  add(otherId, 5, 5, 6, noise(random, 30));

  // A file that ends inside a chunk.
  std::string cutShort = header();
  add(cutShort, 6, 6, 6, noise(random, 90));
  add(cutShort, 6, 6, 7, noise(random, 90));
  cutShort.resize(cutShort.size() - 30);

  std::vector<EventFile> files{{"mixed", mixed}, {"ring", ring}, {"other-id", otherId}, {"cut-short", cutShort}};

  // A recording of messages of 1 to 9 chunks: one whose writer stopped
  // after each chunk boundary inside each message (the recording going on
  // with the next message), and the recording ending at each chunk boundary.
  std::vector<std::string> recorded;
  for (size_t size : {10u, 40u, 100u, 200u}) {
    std::string one;
    add(one, 9, 9, static_cast<uint8_t>(size), noise(random, size));
    recorded.push_back(one);
  }
  std::string aimingReport;
  add(aimingReport, 2, 1, 3, aiming(random, 480, 4));
  recorded.insert(recorded.begin() + 2, aimingReport);
  constexpr size_t kChunk = TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE;
  for (size_t cut = 0; cut < recorded.size(); ++cut)
    for (size_t kept = kChunk; kept < recorded[cut].size(); kept += kChunk) {
      std::string file = header();
      for (size_t m = 0; m < recorded.size(); ++m) file += m == cut ? recorded[m].substr(0, kept) : recorded[m];
      files.push_back({"stopped", file});
    }
  std::string whole = header();
  for (const std::string &m : recorded) whole += m;
  for (size_t end = TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE; end <= whole.size(); end += kChunk)
    files.push_back({"ended", whole.substr(0, end)});
  return files;
}

struct Mode {
  const char *name;
  const char *options;
};
const Mode kModes[] = {{"text", ""}, {"json", "-j "}, {"aiming", "-a "}};

// What a shell command wrote, its path replaced by FILE and an aiming
// line's clock by T.
std::string comparable(std::string a_out, const std::string &a_path) {
  for (size_t at; (at = a_out.find(a_path)) != std::string::npos;) a_out.replace(at, a_path.size(), "FILE");
  static const std::regex clock("\"timestamp\":[0-9]+,");
  return std::regex_replace(a_out, clock, "\"timestamp\":T,");
}

std::string throughPipe(const std::string &a_command, int &a_status) {
  FILE *pipe = popen(a_command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = pclose(pipe);
  a_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

using TvxVendorCtlReplayTest = TvxVendorCtlTest;

TEST_F(TvxVendorCtlReplayTest, ReplaysAsASecondReaderReadsToAPipeAndToAFile) {
  std::vector<std::pair<std::string, std::string>> files;  // name, path
  std::string paths;
  for (const EventFile &file : eventFiles()) {
    const std::string path = m_directory + "/" + file.name + std::to_string(files.size()) + ".bin";
    std::ofstream(path, std::ios::binary) << file.bytes;
    files.emplace_back(file.name, path);
    paths += " " + path;
  }
  ASSERT_EQ(system((std::string(TVX_PYTHON3) + " " + TVX_EVENT_FILE_READER + paths).c_str()), 0)
      << "the second reader failed";
  const std::string outPath = m_directory + "/out.txt";
  for (const auto &[name, path] : files) {
    for (const Mode &mode : kModes) {
      SCOPED_TRACE(path + " " + mode.name);
      const std::string expected = comparable(tvxReadFile(path + "." + mode.name), path);
      const std::string command = std::string(TVX_VENDORCTL_BINARY) + " " + mode.options + "-r " + path;
      int status = -1;
      EXPECT_EQ(comparable(throughPipe(command + " 2>&1", status), path), expected) << "through a pipe";
      EXPECT_EQ(status, 0);
      // The recordings cut at every boundary only through a pipe.
      if (name == "stopped" || name == "ended") continue;
      ASSERT_EQ(system((command + " >" + outPath + " 2>&1").c_str()), 0);
      EXPECT_EQ(comparable(tvxReadFile(outPath), path), expected) << "into a file";
    }
  }
}

}  // namespace
