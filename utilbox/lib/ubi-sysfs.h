// UBI devices and volumes as sysfs shows them: the UBI device attached to
// an MTD partition ("/sys/class/ubi/ubi<N>/mtd_num"), a volume found by its
// "name" file below a device, and the device nodes that a system without
// udev lacks ("/dev/ubi<N>_<M>", "/dev/mtd<N>"), made from their sysfs "dev"
// file ("<major>:<minor>").
#pragma once

#include <string>

inline constexpr const char *UBI_CLASS_DIR = "/sys/class/ubi";

// The number N of the UBI device "ubi<N>" below `class_dir` whose "mtd_num"
// holds `mtd`, or -1.
int ubi_device_of_mtd(int mtd, const char *class_dir = UBI_CLASS_DIR);

// The volume number M of the entry "ubi<ubi>_<M>" below `dir` whose "name"
// file holds `name` (one line), or -1.
int ubi_volume_by_name(int ubi, const char *name, const char *dir = UBI_CLASS_DIR);

// "/dev/ubi<N>_<M>".
std::string ubi_volume_path(int ubi, int volume);

// Makes the character device `path` from the "<major>:<minor>" text of
// `dev_file` when `path` does not exist (mode 0600). True when the node
// exists afterwards.
bool device_node_ensure(const std::string &path, const std::string &dev_file);
