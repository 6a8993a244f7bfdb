// Frames per second through lldp-server's frame parser (record cleared and
// filled, as the server does for every frame) next to a plain loop that only
// walks the TLV headers of the same frames, in one run. The frames are the
// kinds a bridge hears: our own lldp-send frame, a full frame as lldpd sends
// it (capabilities, two management addresses, IEEE 802.1 and 802.3 elements)
// and a minimal one. Prints figures and their ratio; sets no pass or fail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lldp-parse.h"
#include "lldp-send.h"

namespace {

using bytes = std::vector<uint8_t>;

void put_tlv(bytes *f, unsigned type, const bytes &value) {
  f->push_back(uint8_t(type << 1 | value.size() >> 8));
  f->push_back(uint8_t(value.size()));
  f->insert(f->end(), value.begin(), value.end());
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes lldpd_like_frame(void) {
  bytes f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x26, 0x8d, 0xac, 0xce, 0xed, 0xc3, 0x88, 0xCC};
  put_tlv(&f, 1, {4, 0x26, 0x8d, 0xac, 0xce, 0xed, 0xc3});
  put_tlv(&f, 2, {3, 0x26, 0x8d, 0xac, 0xce, 0xed, 0xc3});
  put_tlv(&f, 3, {0, 120});
  put_tlv(&f, 4, text("lnk1"));
  put_tlv(&f, 5, text("switch-12.example.net"));
  put_tlv(&f, 6, text("Debian GNU/Linux 12 (bookworm) Linux 6.1.0-13-amd64 #1 SMP x86_64"));
  put_tlv(&f, 7, {0x00, 0x9c, 0x00, 0x14});
  put_tlv(&f, 8, {5, 1, 198, 51, 100, 2, 2, 0, 0, 0, 2, 0});
  put_tlv(&f, 8, {17, 2, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x24, 0x8d, 0xac, 0xff, 0xfe, 0xce, 0xed, 0xc3, 2, 0, 0, 0, 2, 0});
  put_tlv(&f, 127, {0x00, 0x12, 0x0F, 1, 0x03, 0x6c, 0x00, 0x00, 0x10});
  put_tlv(&f, 127, {0x00, 0x80, 0xC2, 1, 0x00, 0x01});
  bytes vlan = {0x00, 0x80, 0xC2, 3, 0x00, 0x64, 8};
  bytes name = text("vlan-100");
  vlan.insert(vlan.end(), name.begin(), name.end());
  put_tlv(&f, 127, vlan);
  put_tlv(&f, 0, {});
  return f;
}

bytes own_frame(void) {
  json_t *config = json_pack("{s:s, s:s, s:s, s:s, s:s, s:i}", "port_description", "uplink", "name", "bridge-a",
                             "description", "60 GHz bridge", "ip", "192.0.2.7", "ipv6", "2001:db8::7", "vlan", 100);
  sender_iface iface = {"eth1", 7, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
  frame f;
  lldp_send_build(&f, config, &iface);
  json_decref(config);
  return bytes(f.data, f.data + f.len);
}

bytes minimal_frame(void) {
  bytes f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0, 0, 0, 0, 1, 0x88, 0xCC};
  put_tlv(&f, 1, {4, 0x02, 0, 0, 0, 0, 1});
  put_tlv(&f, 2, {5, 'p', '1'});
  put_tlv(&f, 3, {0, 120});
  put_tlv(&f, 0, {});
  return f;
}

// The plain loop: TLV headers only, up to the End TLV or the frame's end.
unsigned walk_headers(const bytes &f) {
  unsigned count = 0;
  size_t pos = 14;
  while (pos + 2 <= f.size()) {
    unsigned header = unsigned(f[pos] << 8 | f[pos + 1]);
    size_t length = header & 0x1FF;
    if (header == 0 || pos + 2 + length > f.size()) break;
    pos += 2 + length;
    count++;
  }
  return count;
}

template <typename Work>
double frames_per_second(const std::vector<bytes> &frames, size_t rounds, Work work) {
  double best = 1e30;
  for (int trial = 0; trial < 5; ++trial) {
    auto start = std::chrono::steady_clock::now();
    for (size_t r = 0; r < rounds; ++r)
      for (const bytes &f : frames) work(f);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  return double(rounds * frames.size()) / best;
}

}  // namespace

int main() {
  const std::vector<bytes> frames = {own_frame(), lldpd_like_frame(), minimal_frame()};
  const size_t rounds = 200000;
  lldp_neighbour record;
  volatile unsigned sink = 0;
  double parsed = frames_per_second(frames, rounds, [&](const bytes &f) {
    lldp_neighbour_clear(&record);
    sink = sink + unsigned(lldp_parse(&record, f.data(), f.size(), "veth0") + record.ttl);
  });
  double walked = frames_per_second(frames, rounds, [&](const bytes &f) { sink = sink + walk_headers(f); });
  size_t total = 0;
  for (const bytes &f : frames) total += f.size();
  std::printf("frames: %zu kinds, %zu bytes on average, %zu frames per trial, best of 5 trials\n",
              frames.size(), total / frames.size(), rounds * frames.size());
  std::printf("lldp-server parser:     %12.0f frames/s\n", parsed);
  std::printf("TLV header walk only:   %12.0f frames/s\n", walked);
  std::printf("parser / header walk:   %12.3f (the parser takes %.1f times as long)\n", parsed / walked,
              walked / parsed);
  return 0;
}
