// A progress bar on a terminal for long flash work, fed by the image
// library's progress listener:
//   "\rWriting Firmware [#########           ]  45% 471859/1048576 bytes"
// redrawn in place as the work goes on and ended with a newline. The program
// draws it on standard error only when that is a terminal; the texts of the
// actions on standard output stay as they are.
#pragma once

#include <cstdint>
#include <ostream>

class TvxProgressBar {
public:
  static constexpr int TVX_BAR_WIDTH = 30;

  explicit TvxProgressBar(std::ostream &a_out) : m_out(a_out) {}
  virtual ~TvxProgressBar() = default;

  // The listener call: library kind, direction (1 writing, 0 reading),
  // total and done bytes.
  void update(int a_kind, int a_direction, uint64_t a_total, uint64_t a_done);

private:
  std::ostream &m_out;
  int m_lastPercent = -1;
};
