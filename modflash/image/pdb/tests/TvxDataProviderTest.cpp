#include "TvxMemoryDataProvider.h"
#include "TvxMemoryDataReceiver.h"
#include "TvxWrappedDataProvider.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(TvxDataProviderTest, Placeholder) { SUCCEED(); }
