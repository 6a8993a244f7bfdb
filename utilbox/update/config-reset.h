// The configuration reset of "update -r": no cluster of the configuration
// store keeps the sector "config" afterwards.
//
// It runs "<sysconf> -e config -a", then "-b", each in a child that first
// says "Deleting system configuration file (-a)" (or "-b"). Whether a
// cluster holds "config" is asked ("<sysconf> -l -a", "-l -b") just before
// that cluster is reset, not once before the upgrade: erasing in the active
// cluster first copies the generation it replaces, "config" included, into
// the backup cluster (sysconf's guard against a cut), so the backup must be
// looked at after the active one is done. A cluster without "config" is left
// alone (sysconf would refuse the erase).
#pragma once

// Whether the store can be listed in both clusters; asked before anything is
// written, so that a store that cannot be reset fails the upgrade early
// ("cannot read the system configuration store (<sysconf> -l), nothing
// written" on standard error).
bool config_reset_possible(const char *sysconf);

// Removes "config" from the active cluster, then from the backup cluster.
// False, after "Error removing active system configuration" (or "backup")
// on standard error, when a cluster could not be listed or reset.
bool config_reset(const char *sysconf);
