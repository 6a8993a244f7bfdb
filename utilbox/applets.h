// Entry functions of the utilbox applets, in the order of the applet table.
// Each takes the applet's argument count and vector and returns its exit status.
#pragma once

int logctl_main(int argc, char **argv);
int watchirq_main(int argc, char **argv);
int bwmonitor_main(int argc, char **argv);
int cpustat_main(int argc, char **argv);
int lldp_send_main(int argc, char **argv);
int mndp_send_main(int argc, char **argv);
int cdp_send_main(int argc, char **argv);
int lldp_server_main(int argc, char **argv);
int eeprom_main(int argc, char **argv);
int stats_main(int argc, char **argv);
int init_main(int argc, char **argv);
int launchd_main(int argc, char **argv);
int evfeed_main(int argc, char **argv);
int sysconf_main(int argc, char **argv);
int update_main(int argc, char **argv);
