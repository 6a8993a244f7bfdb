// Result codes of the image library. The command session maps them to its
// own result codes; 0 is success everywhere.
#pragma once

inline constexpr int TVX_LIB_OK = 0;
inline constexpr int TVX_LIB_NOT_CONNECTED = 1;           // no agent or no layout
inline constexpr int TVX_LIB_MULTIPLE_DEVICES = 2;
inline constexpr int TVX_LIB_DEVICE_WITHOUT_PORT = 3;     // the only device has no port
inline constexpr int TVX_LIB_PORT_OPEN_FAILED = 4;
inline constexpr int TVX_LIB_NO_LAYOUT = 5;
inline constexpr int TVX_LIB_AGENT_CONNECT_FAILED = 6;
inline constexpr int TVX_LIB_FILE_MISSING = 7;            // missing or cannot be opened
inline constexpr int TVX_LIB_TOO_MANY_DB_FILES = 8;       // more than two database files
inline constexpr int TVX_LIB_OUTPUT_FILE_ERROR = 9;
inline constexpr int TVX_LIB_DEVICE_FAILURE = 10;         // device interaction or unknown variant
inline constexpr int TVX_LIB_ERASE_FAILED = 11;
inline constexpr int TVX_LIB_MIB_MISSING = 13;            // the entry does not exist
inline constexpr int TVX_LIB_SET_MIB_FAILED = 14;
inline constexpr int TVX_LIB_ADD_MIB_FAILED = 15;
inline constexpr int TVX_LIB_DELETE_MIB_FAILED = 16;
inline constexpr int TVX_LIB_BUFFER_TOO_SMALL = 17;       // the caller's buffer is shorter than the entry
inline constexpr int TVX_LIB_VALUE_LENGTH_MISMATCH = 18;
inline constexpr int TVX_LIB_INVALID_SECTION = 21;
inline constexpr int TVX_LIB_SECTION_SIZE_UNKNOWN = 22;
inline constexpr int TVX_LIB_SIGNATURE_FAILED = 23;
inline constexpr int TVX_LIB_FILES_NOT_LOADED = 24;
inline constexpr int TVX_LIB_RANGE_OUTSIDE_FLASH = 26;    // an erase or print range past the flash's end
inline constexpr int TVX_LIB_INTERRUPTED = 27;            // a signal stopped the work (reads between blocks, writes before their erase)
inline constexpr int TVX_LIB_RECEIVER_OPEN_FAILED = 66303;  // the erase before writing failed
inline constexpr int TVX_LIB_BLOCK_WRITE_FAILED = 66559;
inline constexpr int TVX_LIB_UNKNOWN_DB_KIND = 66815;
inline constexpr int TVX_LIB_PRINT_RANGE_FAILED = 67839;
inline constexpr int TVX_LIB_PRINT_WITHOUT_AGENT = 68351;
inline constexpr int TVX_LIB_UNKNOWN_ERASE_SECTION = 69119;
inline constexpr int TVX_LIB_NO_IMPLEMENTATION = 69375;

// Library kinds: what the database and flash operations work on.
enum TvxLibraryKind : int {
  TVX_KIND_OTP = 0,
  TVX_KIND_CONFIG = 1,
  TVX_KIND_MOTP = 2,
  TVX_KIND_FIRMWARE = 3,
};
inline constexpr int TVX_DATABASE_KIND_COUNT = 3;

// Direction reported to the progress listener.
inline constexpr int TVX_PROGRESS_READING = 0;
inline constexpr int TVX_PROGRESS_WRITING = 1;
