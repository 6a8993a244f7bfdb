// `lldp-server`: listens for LLDP frames on all interfaces and keeps the
// neighbour table (lldp-neighbours.h) in the JSON file named by "-j".
//
// One loop: wait up to 2 seconds for a frame; take it into the table; drop
// the neighbours whose TTL has run out; rewrite the file (through a
// temporary file and a rename). SIGINT ends the loop with status 0.
//
// Frames up to 1514 bytes are taken (an LLDPDU of up to 1500 bytes); a
// longer one is refused whole and logged.
#pragma once

#include "lldp-neighbours.h"

// Writes the table to `path` (mode 0644) through "<path>.XXXXXX" and a
// rename. A missing path is fatal "missing dump args", a temporary file that
// cannot be made fatal "mkstemp() failed"; a failed write is logged and
// leaves `path` as it was.
void lldp_server_dump(const char *path, const lldp_table *t);
