// The cut replay: which flash states a trace can leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "flash-cuts.h"

namespace {

using image = std::vector<uint8_t>;

// Every distinct state that the replay shows the judge.
std::set<image> states_of(const image &start, const std::vector<trace_event> &trace, uint32_t erase_size,
                          cut_figures *figures = nullptr) {
  std::set<image> seen;
  cut_figures counted = trace_cuts(start, trace, erase_size, [&](const image &state) {
    seen.insert(state);
    return true;
  });
  if (figures) *figures = counted;
  return seen;
}

TEST(FlashCuts, ProgramsCutAfterEveryByteAndOnlyClearBits) {
  image start = {0xFF, 0xF0, 0xFF, 0xFF};
  cut_figures figures;
  std::set<image> seen = states_of(start, {{'P', 0, 2, {0x12, 0x0F}}}, 4, &figures);
  EXPECT_EQ(figures.tried, 3u);  // before, after each byte
  EXPECT_EQ(seen, (std::set<image>{start, {0x12, 0xF0, 0xFF, 0xFF}, {0x12, 0x00, 0xFF, 0xFF}}));
}

TEST(FlashCuts, EraseIsCutPartWayFromEitherEnd) {
  image start = {1, 2, 3, 4};
  std::set<image> seen = states_of(start, {{'E', 0, 4, {}}}, 4);
  for (const image &state : {image{0xFF, 2, 3, 4}, image{0xFF, 0xFF, 0xFF, 4}, image{1, 2, 3, 0xFF},
                             image{1, 0xFF, 0xFF, 0xFF}, image{0xFF, 0xFF, 0xFF, 0xFF}})
    EXPECT_EQ(seen.count(state), 1u);
  EXPECT_EQ(seen.count(image{0xFF, 2, 0xFF, 4}), 0u);  // holes are not modelled
}

TEST(FlashCuts, CachedWritesReachTheFlashOnlyAtTheSyncInAnyBlockOrder) {
  // Two blocks of 2 bytes, written in one write, then synced.
  image start = {1, 1, 2, 2};
  std::vector<trace_event> trace = {{'W', 0, 4, {5, 5, 6, 6}}, {'S', 0, 0, {}}};
  std::set<image> seen = states_of(start, trace, 2);
  EXPECT_EQ(seen.count(image{5, 5, 2, 2}), 1u);  // first block first
  EXPECT_EQ(seen.count(image{1, 1, 6, 6}), 1u);  // second block first
  EXPECT_EQ(seen.count(image{5, 5, 0xFF, 2}), 1u);  // the second block's erase cut
  // The state after a sync is where the next events start.
  image end;
  trace.push_back({'P', 0, 1, {0x04}});
  trace_cuts(start, trace, 2, [](const image &) { return true; }, &end);
  EXPECT_EQ(end, (image{4, 5, 6, 6}));
}

TEST(FlashCuts, EveryPrefixOfTheWritesSinceTheSync) {
  image start = {0, 0, 0, 0};
  std::vector<trace_event> trace = {{'W', 0, 1, {7}}, {'W', 2, 1, {8}}, {'S', 0, 0, {}}};
  std::set<image> seen = states_of(start, trace, 2);
  EXPECT_EQ(seen.count(image{7, 0, 0, 0}), 1u);  // the first write alone
  EXPECT_EQ(seen.count(image{0, 0, 8, 0}), 1u);  // the second block of both first
  EXPECT_EQ(seen.count(image{7, 0, 8, 0}), 1u);
}

TEST(FlashCuts, JudgedLossesAreCountedAndTracesThatCannotBeReplayedAreRefused) {
  cut_figures figures = trace_cuts(image(4, 0xFF), {{'P', 0, 4, {0, 0, 0, 0}}}, 4,
                                   [](const image &state) { return state[1] == 0xFF || state[3] == 0; });
  EXPECT_EQ(figures.tried, 5u);
  EXPECT_EQ(figures.lost, 2u);  // byte 1 programmed, byte 3 not yet
  auto refused = [](const std::vector<trace_event> &trace) {
    EXPECT_THROW(trace_cuts(image(4, 0xFF), trace, 2, [](const image &) { return true; }), std::runtime_error);
  };
  refused({{'W', 0, 1, {0}}});                     // never written back
  refused({{'W', 0, 1, {0}}, {'P', 2, 1, {0}}});   // the devices mixed before the sync
  refused({{'E', 1, 2, {}}});                      // not whole erase blocks
}

}  // namespace
