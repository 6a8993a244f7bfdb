/*
 * Logs each word of a firmware image header at debug level, in hex, under a title line.
 */
#include "TvxFwImageHeader.h"

#include "TvxLog.h"

void TvxFwImageHeader::print() const {
  TVX_LOG_DEBUG("FW Header:");
  TVX_LOG_DEBUG("    Signature:              0x%x", signature());
  TVX_LOG_DEBUG("    Boot Control:           0x%x", bootControl());
  TVX_LOG_DEBUG("    Data Size:              0x%x", getDataSize());
  TVX_LOG_DEBUG("    Start Address:          0x%x", startAddress());
}
