// Firmware files for the tests, fuzz seeds and benchmarks, made in a folder
// by the tools a firmware build uses: mkimage (legacy and FIT images, from an
// .its source through dtc), dtc, mksquashfs, ubinize, tar and gzip. Only the
// cvimg layout, for which no tool exists, is assembled here.
//
// Every builder returns the path of the file it made; a tool that fails
// aborts the calling program with the command on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char *FIXTURE_REVISION = "Tandorix25_32M-RevA";
inline constexpr const char *FIXTURE_PRODUCT = "Tandorix25_32M";

// Deterministic bytes (a simple generator seeded by `seed`).
std::vector<uint8_t> fixture_bytes(size_t length, uint32_t seed);
void fixture_write(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> fixture_read(const std::string &path);
// Runs a shell command; aborts when it fails.
void fixture_run(const std::string &command);

// The kernel ("<dir>/kernel.bin") and a squashfs of a root folder
// ("<dir>/rootfs.sqfs") that the containers carry.
std::string fixture_kernel(const std::string &dir, size_t length);
std::string fixture_squashfs(const std::string &dir, size_t content_length);

// mkimage -T kernel of kernel.bin, named `revision`.
std::string fixture_legacy(const std::string &dir, const std::string &revision);
// mkimage -f of an .its with the sub-images "kernel" (hashes `algos`, e.g.
// "crc32 sha1 sha256") and, with `rootfs`, "rootfs" (the squashfs, sha256).
std::string fixture_fit(const std::string &dir, const std::string &revision, const std::string &algos,
                        bool rootfs, const std::string &name = "fit.itb");
// A FIT with an "info" sub-image followed by the squashfs.
std::string fixture_fit_squashfs(const std::string &dir, const std::string &revision);
// tar of CONTROL (BOARD=, ROOTFS_SHA256=), the kernel (a legacy image or a
// FIT) and the squashfs as "rootfs".
std::string fixture_tar(const std::string &dir, const std::string &revision, bool fit_kernel);
// gzip of a tar with FWHW_FILE naming `product` and "<product>-fw.bin" (a
// legacy image).
std::string fixture_targz(const std::string &dir, const std::string &product);
// The cvimg layout around kernel.bin.
std::string fixture_cvimg(const std::string &dir, const std::string &revision);
// ubinize of the volumes "kernel" (a device tree with kernel@1 and info@1,
// or a legacy image; "<dir>/ubi-kernel.dtb" or ".img") and "rootfs" (the
// squashfs); `geometry` gives ubinize's flash options (16 KiB eraseblocks,
// 1-byte pages by default).
std::string fixture_ubi(const std::string &dir, const std::string &revision, bool fit_kernel,
                        const std::string &geometry = "-p 16KiB -m 1");

// The 0xFEEDFACE info data: revision from byte 4, the SHA-1 of the
// squashfs's used bytes at 132; 160 bytes.
std::vector<uint8_t> fixture_info(const std::string &revision, const std::string &squashfs_path);
