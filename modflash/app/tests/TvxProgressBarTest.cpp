#include "TvxProgressBar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Redrawn in place while the figure changes, ended with a newline.
TEST(TvxProgressBarTest, DrawsInPlaceAndEndsTheLine) {
  std::ostringstream out;
  TvxProgressBar bar(out);
  bar.update(3, 1, 200, 0);
  bar.update(3, 1, 200, 1);    // still 0 %: not redrawn
  bar.update(3, 1, 200, 100);
  bar.update(3, 1, 200, 200);
  bar.update(1, 0, 10, 10);
  EXPECT_EQ(out.str(),
            "\rWriting Firmware [                              ]   0% 0/200 bytes"
            "\rWriting Firmware [###############               ]  50% 100/200 bytes"
            "\rWriting Firmware [##############################] 100% 200/200 bytes\n"
            "\rReading Config [##############################] 100% 10/10 bytes\n");
}

}  // namespace
