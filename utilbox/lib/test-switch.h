// Test-only switches: each turns off one safeguard of a flash store, so that
// the store's power-cut proof can show that it finds the losses the
// safeguard prevents. Only trees built with their tests read them, from the
// environment variable UTILBOX_TEST_SWITCH (names separated by commas);
// elsewhere every switch is off.
//
//   no-sync      sysconf: no sync between the steps of a cluster write
//   header-first eeprom: the record is programmed complete, header first
//   in-place     eeprom: the record is erased and rewritten where it is
//   switch-first update: the boot bank is switched before it is written
#pragma once

bool test_switch(const char *name);
