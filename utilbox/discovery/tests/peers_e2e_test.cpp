#include <gtest/gtest.h>
TEST(DiscoveryPeers, Placeholder) {}
