// Result codes of the command session and their messages; "ERROR: " and the
// message is what the user sees when an action fails. 0 is success.
#pragma once

inline constexpr int TVX_RESULT_OK = 0;
inline constexpr int TVX_RESULT_CONNECT_FAILED = 6;
inline constexpr int TVX_RESULT_FLASH_IMAGE_FAILED = 7;
inline constexpr int TVX_RESULT_SIGNATURE_FAILED = 8;
inline constexpr int TVX_RESULT_WRITE_CONFIG_FAILED = 9;
inline constexpr int TVX_RESULT_WRITE_OTP_FAILED = 10;
inline constexpr int TVX_RESULT_WRITE_MOTP_FAILED = 11;
inline constexpr int TVX_RESULT_QUERY_MIB_FAILED = 12;
inline constexpr int TVX_RESULT_BACKUP_IMAGE_FAILED = 13;
inline constexpr int TVX_RESULT_PDB_XML_FAILED = 14;
inline constexpr int TVX_RESULT_DEBUG_COMMAND_FAILED = 15;
inline constexpr int TVX_RESULT_RESET_FAILED = 16;
inline constexpr int TVX_RESULT_INVALID_FILE = 17;
inline constexpr int TVX_RESULT_SYSTEM_RESOURCES = 18;
inline constexpr int TVX_RESULT_PDB_INVALID = 19;
inline constexpr int TVX_RESULT_SERIAL_MISMATCH = 20;
inline constexpr int TVX_RESULT_SECURITY_BIT_FAILED = 21;
inline constexpr int TVX_RESULT_SET_MIB_FAILED = 22;
inline constexpr int TVX_RESULT_ADD_MIB_FAILED = 23;
inline constexpr int TVX_RESULT_DELETE_MIB_FAILED = 24;
inline constexpr int TVX_RESULT_PRODUCT_INFO_FAILED = 25;
// Codes that carry a text of their own operation (their table entry is empty).
inline constexpr int TVX_RESULT_SET_MIB_FIELD = 127;
inline constexpr int TVX_RESULT_EDIT_MIB = 128;
inline constexpr int TVX_RESULT_DELETE_MIB_FIELD = 129;
inline constexpr int TVX_RESULT_VARIANT_UNAVAILABLE = 130;

// The message of a result code: the table text for 0 and 6 to 25, an empty
// text for 26 to 130, "N/A" for every other code.
const char *tvxResultMessage(int a_code);
