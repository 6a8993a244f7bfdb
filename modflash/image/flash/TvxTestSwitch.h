// Test-only switches: each turns off one safeguard of modflash, so that the
// fault proof of that safeguard can show that it finds the losses
// the safeguard prevents. Only trees built with their tests read them, from
// the environment variable MODFLASH_TEST_SWITCH (names separated by commas);
// elsewhere every switch is off.
//
//   no-rescue  the bytes kept across an erase are not saved to their rescue
//              file before the block is erased
//   no-stdout-check  a standard output that could not be written is taken
//              as written
#pragma once

bool tvxTestSwitch(const char *a_name);
