/*
 * Draws one line of the bar, redrawn in place after a carriage return and ended with a newline
 * once done reaches total.
 */
#include "TvxProgressBar.h"

#include <string>

namespace {
constexpr const char *TVX_KIND_NAMES[] = {"OTP", "Config", "MOTP", "Firmware"};
}

void TvxProgressBar::update(int a_kind, int a_direction, uint64_t a_total, uint64_t a_done) {
  const int percent = a_total == 0 ? 100 : static_cast<int>(a_done * 100 / a_total);
  // Redraw only when the figure changes (and always at the start).
  if (a_done != 0 && percent == m_lastPercent) return;
  m_lastPercent = percent;
  // Example: 45 percent of a 30-column bar fills 13 columns (1350 / 100, truncated), and the other
  // 17 are spaces.
  const int filled = percent * TVX_BAR_WIDTH / 100;
  const char *name = a_kind >= 0 && a_kind < 4 ? TVX_KIND_NAMES[a_kind] : "flash";
  m_out << "\r" << (a_direction != 0 ? "Writing " : "Reading ") << name << " ["
        << std::string(static_cast<size_t>(filled), '#')
        << std::string(static_cast<size_t>(TVX_BAR_WIDTH - filled), ' ') << "] "
        << (percent < 10 ? "  " : percent < 100 ? " " : "") << percent << "% " << a_done << "/"
        << a_total << " bytes";
  if (a_done >= a_total) {
    m_out << "\n";
    // Reset so that the next transfer is drawn from its start, even one that begins at the same
    // percent.
    m_lastPercent = -1;
  }
  m_out.flush();
}
