// Frame builder of the discovery senders: a 1400-byte buffer filled from the
// front. All multi-byte numbers are written big-endian (network order), as
// LLDP, CDP and MNDP carry them.
//
// The builder never writes past its buffer: an append that would is fatal
// "packet length exceeeds max:1400.", and a value longer than its protocol
// allows is fatal "invalid value length: <n>" before anything is appended.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t FRAME_MAX = 1400;
// Longest value of a CDP or MNDP element; LLDP's 9-bit length field holds 511.
inline constexpr size_t FRAME_VALUE_MAX = 512;
inline constexpr size_t FRAME_LLDP_VALUE_MAX = 511;

struct frame {
  uint8_t data[FRAME_MAX];
  size_t len;
};

void frame_init(frame *f);
void frame_put(frame *f, const void *bytes, size_t length);
void frame_put_u8(frame *f, uint8_t value);
void frame_put_u16(frame *f, uint16_t value);
void frame_put_u32(frame *f, uint32_t value);
// Overwrites two bytes already written at `offset` (lengths and checksums
// known only at the end).
void frame_set_u16(frame *f, size_t offset, uint16_t value);
// Fatal "invalid value length: %zd" when `length` exceeds `max`.
void frame_check_value(size_t length, size_t max);
