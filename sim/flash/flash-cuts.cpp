/*
 * Replays a recorded flash trace on an image and judges every state a power cut could leave.
 * trace_load reads fixed-size heads, each followed by data for the kinds that carry it. trace_cuts
 * applies programs and erases byte by byte as they come and holds cache writes until a sync, which
 * replays every prefix of them in several block orders. Each intermediate state goes to a
 * cut_walker, which counts cut points and calls the judge only when the state may differ from the
 * last one judged. The walker keeps a reference to the judge, which must outlive it.
 */
#include "flash-cuts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

#include "flash-trace.h"

namespace {

using image = std::vector<uint8_t>;
using judge = std::function<bool(const image &)>;

// Counts the cut points and asks the proof's judge once per run of equal
// states.
class cut_walker {
 public:
  explicit cut_walker(const judge &intact) : m_intact(intact) {}
  // A cut point; `changed` is false when the state is the one of the last
  // point visited.
  void visit(const image &state, bool changed) {
    m_figures.tried++;
    // The verdict is reused while bytes stay the same: programming 0xFF onto 0xFF leaves the state
    // unchanged. After jumped() the previous state is unknown, so the judge runs again.
    if (changed || !m_known) {
      m_verdict = m_intact(state);
      m_known = true;
    }
    // Each cut point with a losing state counts, repeats included.
    if (!m_verdict) m_figures.lost++;
  }
  // The next state is not the last one visited.
  void jumped() { m_known = false; }
  const cut_figures &figures() const { return m_figures; }

 private:
  const judge &m_intact;
  cut_figures m_figures;
  bool m_known = false, m_verdict = true;
};

void program(image *state, uint64_t offset, const uint8_t *data, size_t length, cut_walker *walker) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t &cell = (*state)[offset + i];
    // Programming can only clear bits: an old 0xF0 with data 0x3C becomes 0x30.
    uint8_t programmed = cell & data[i];
    bool changed = programmed != cell;
    cell = programmed;
    walker->visit(*state, changed);
  }
}

// One erase block cut part way from its start, then from its end, then
// erased whole.
void erase_block(image *state, uint64_t offset, uint64_t length, cut_walker *walker) {
  // The copy lets the second pass start again from the block's original bytes.
  image before(state->begin() + offset, state->begin() + offset + length);
  for (int from_end = 0; from_end < 2; ++from_end) {
    std::copy(before.begin(), before.end(), state->begin() + offset);
    walker->jumped();
    // Stopping one short leaves the whole-block erase to the single visit after the loop; a 4-byte
    // block gives 3 partial states per pass.
    for (uint64_t i = 0; i + 1 < length; ++i) {
      uint8_t &cell = (*state)[offset + (from_end ? length - 1 - i : i)];
      bool changed = cell != 0xFF;
      cell = 0xFF;
      walker->visit(*state, changed);
    }
  }
  std::fill(state->begin() + offset, state->begin() + offset + length, 0xFF);
  walker->jumped();
  // Marked as changed so that the fully erased block is always judged.
  walker->visit(*state, true);
}

void erase(image *state, uint64_t offset, uint64_t length, uint32_t erase_size, cut_walker *walker) {
  // Only whole, aligned erase blocks inside the image are accepted.
  if (offset % erase_size != 0 || length % erase_size != 0 || offset + length > state->size())
    throw std::runtime_error("trace: erase of a range that is not whole erase blocks");
  for (uint64_t block = offset; block < offset + length; block += erase_size)
    erase_block(state, block, erase_size, walker);
}

// The orders in which the write-back of `blocks` (ascending) is tried.
std::vector<std::vector<uint64_t>> write_back_orders(const std::vector<uint64_t> &blocks) {
  // The set drops repeated orders: one block gives one order, two blocks [a,b] give [a,b] and
  // [b,a], and three blocks [a,b,c] give [a,b,c], [c,b,a], [b,a,c] and [c,a,b].
  std::set<std::vector<uint64_t>> seen;
  std::vector<std::vector<uint64_t>> orders;
  auto add = [&](std::vector<uint64_t> order) {
    if (seen.insert(order).second) orders.push_back(std::move(order));
  };
  add(blocks);
  add(std::vector<uint64_t>(blocks.rbegin(), blocks.rend()));
  for (size_t first = 0; first < blocks.size(); ++first) {
    std::vector<uint64_t> order = {blocks[first]};
    for (size_t i = 0; i < blocks.size(); ++i)
      if (i != first) order.push_back(blocks[i]);
    add(order);
  }
  return orders;
}

// The cached writes since the last sync reach the flash: every prefix of
// them, each in the orders above. Leaves the state of the whole sync.
void sync(image *state, const std::vector<const trace_event *> &pending, uint32_t erase_size,
          cut_walker *walker) {
  // base stays the state before the sync; each order of each prefix restarts from it.
  const image base = *state;
  image target = base;
  std::set<uint64_t> touched;
  for (const trace_event *write : pending) {
    if (write->offset + write->data.size() > base.size())
      throw std::runtime_error("trace: write beyond the partition");
    std::copy(write->data.begin(), write->data.end(), target.begin() + write->offset);
    // Touched blocks accumulate, so prefix k rewrites every block hit by the first k writes. With
    // erase size 4096, a 4000-byte write at 5000 touches 4096 and 8192.
    for (uint64_t block = write->offset / erase_size * erase_size; block < write->offset + write->data.size();
         block += erase_size)
      touched.insert(block);
    std::vector<uint64_t> blocks(touched.begin(), touched.end());
    for (const std::vector<uint64_t> &order : write_back_orders(blocks)) {
      *state = base;
      walker->jumped();
      for (uint64_t block : order) {
        erase_block(state, block, erase_size, walker);
        // Programming right after a full erase lands the target bytes exactly, since AND with 0xFF
        // keeps them.
        program(state, block, target.data() + block, erase_size, walker);
      }
    }
  }
  *state = target;
  walker->jumped();
}

}  // namespace

std::vector<trace_event> trace_load(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("trace: cannot open " + path);
  std::vector<trace_event> events;
  flash_trace_head head;
  // A short final head makes the read fail with a nonzero gcount, reported below as torn.
  while (file.read(reinterpret_cast<char *>(&head), sizeof head)) {
    trace_event event = {head.kind, head.offset, head.length, {}};
    // Lengths above 1 GiB are refused before the buffer is resized.
    if (std::strchr("WSPE", head.kind) == nullptr || head.length > (1u << 30))
      throw std::runtime_error("trace: bad record in " + path);
    if (flash_trace_has_data(head.kind)) {
      event.data.resize(head.length);
      if (!file.read(reinterpret_cast<char *>(event.data.data()), std::streamsize(head.length)))
        throw std::runtime_error("trace: torn record in " + path);
    }
    events.push_back(std::move(event));
  }
  if (file.gcount() != 0) throw std::runtime_error("trace: torn head in " + path);
  return events;
}

cut_figures trace_cuts(const image &start, const std::vector<trace_event> &trace, uint32_t erase_size,
                       const judge &intact, image *end) {
  if (erase_size == 0 || start.size() % erase_size != 0)
    throw std::runtime_error("trace: the partition is not whole erase blocks");
  cut_walker walker(intact);
  image state = start;
  // The start image is itself a cut point, before any event.
  walker.visit(state, true);
  std::vector<const trace_event *> pending;
  for (const trace_event &event : trace) {
    // A program or erase while writes are pending is refused, since the model never mixes the
    // devices between syncs.
    if ((event.kind == 'P' || event.kind == 'E') && !pending.empty())
      throw std::runtime_error("trace: the character device is used while the block device has unsynced writes");
    switch (event.kind) {
      case 'W': pending.push_back(&event); break;
      case 'S':
        sync(&state, pending, erase_size, &walker);
        pending.clear();
        break;
      case 'P':
        if (event.offset + event.data.size() > state.size())
          throw std::runtime_error("trace: program beyond the partition");
        program(&state, event.offset, event.data.data(), event.data.size(), &walker);
        break;
      case 'E': erase(&state, event.offset, event.length, erase_size, &walker); break;
    }
  }
  if (!pending.empty()) throw std::runtime_error("trace: ends with writes that were never written back");
  if (end) *end = state;
  return walker.figures();
}

bool trace_erases(const std::vector<trace_event> &trace, uint32_t erase_size, uint64_t offset, uint64_t length) {
  for (const trace_event &event : trace) {
    if (event.kind != 'E' && event.kind != 'W') continue;
    uint64_t from = event.offset / erase_size * erase_size;
    // The range is widened to whole erase blocks, because a synced write rewrites whole blocks.
    // With erase size 4096, a 10-byte write at 5000 covers [4096, 8192).
    uint64_t to = (event.offset + event.length + erase_size - 1) / erase_size * erase_size;
    if (from < offset + length && offset < to) return true;
  }
  return false;
}

stderr_silenced::stderr_silenced() {
  // Buffered output is flushed to the old target before the descriptor is switched.
  std::fflush(stderr);
  m_saved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // If /dev/null cannot be opened, standard error stays where it was.
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

stderr_silenced::~stderr_silenced() {
  // Anything written while silenced is flushed into /dev/null before the saved descriptor returns.
  std::fflush(stderr);
  if (m_saved >= 0) {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
}
