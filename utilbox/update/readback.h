// The read-back that closes every firmware write: the bytes on the device
// must equal the verified bytes of the image, or the banks are not switched.
// A writer tool that ends with status 0 proves nothing about the flash.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the first `length` bytes of `device` and compares them with `data`.
// True when they are equal; a short read, a read error or a difference is
// logged and gives false.
bool readback_device(const char *device, const uint8_t *data, size_t length);

// The offset of the first byte where `a` and `b` differ, or `length`.
size_t readback_first_difference(const uint8_t *a, const uint8_t *b, size_t length);
