/*
 * Tells whether a name appears as a whole comma-separated entry in UTILBOX_TEST_SWITCH; without
 * TVX_TEST_SWITCHES every name is off.
 */
#include "test-switch.h"

#include <cstdlib>
#include <cstring>

bool test_switch(const char *name) {
#ifdef TVX_TEST_SWITCHES
  const char *names = std::getenv("UTILBOX_TEST_SWITCH");
  size_t length = std::strlen(name);
  for (const char *at = names; at && *at; at += std::strcspn(at, ",")) {
    if (*at == ',') at++;
    if (std::strncmp(at, name, length) == 0 && (at[length] == ',' || at[length] == '\0')) return true;
  }
  return false;
#else
  (void)name;
  return false;
#endif
}
