/*
 * Tells whether a named test switch is on. Only test builds look in the comma-separated
 * environment variable; an unset variable means off.
 */
#include "TvxTestSwitch.h"

#include <cstdlib>
#include <cstring>

bool tvxTestSwitch(const char *a_name) {
#ifdef TVX_TEST_SWITCHES
  const char *names = std::getenv("MODFLASH_TEST_SWITCH");
  const size_t length = std::strlen(a_name);
  for (const char *at = names; at != nullptr && *at != '\0'; at += std::strcspn(at, ",")) {
    if (*at == ',') ++at;
    // Requiring a comma or end after the match stops "no" from matching "no-rescue".
    if (std::strncmp(at, a_name, length) == 0 && (at[length] == ',' || at[length] == '\0')) return true;
  }
  return false;
#else
  (void)a_name;
  return false;
#endif
}
