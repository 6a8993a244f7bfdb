// Default file names of the three settings databases as the build writes
// them: a header file and a body file per library kind (0 OTP, 1 Config,
// 2 MOTP). Flashing a database without file names loads both, header first.
#pragma once

struct STvxDefaultDbFiles {
  const char *header;
  const char *body;
};

inline constexpr int TVX_DB_KIND_COUNT = 3;

inline constexpr STvxDefaultDbFiles TVX_DEFAULT_DB_FILES[TVX_DB_KIND_COUNT] = {
    {"persistent_database_0_otp_header.bin", "persistent_database_0_otp.bin"},
    {"persistent_database_1_config_header.bin", "persistent_database_1_config.bin"},
    {"persistent_database_2_motp_header.bin", "persistent_database_2_motp.bin"},
};
