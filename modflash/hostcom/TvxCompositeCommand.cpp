/*
 * Implements the command face of a managed interface. MIB set, MIB query and reset go to the
 * TvxManagedIface target, and each fails when there is no target. setCdcMode chains them: it
 * checks validIdentity and sets the CDC MIB, then confirmAndReset reads the byte back and resets
 * only on a match. When switching on fails after the set, setCdcMibOff writes 0 back.
 */
#include "TvxCompositeCommand.h"

#include "TvxLog.h"
#include "TvxManagedIface.h"

bool TvxCompositeCommand::validIdentity() const { return m_target != nullptr && !m_target->inError(); }

bool TvxCompositeCommand::setCdcMode(bool a_on) {
  const char *state = a_on ? "ON" : "OFF";
  if (!validIdentity()) {
    TVX_LOG_ERROR("Cannot issue CDC enable on invalid GUID");
    return false;
  }
  const uint8_t wanted = a_on ? 1 : 0;
  if (!setMib(TVX_CDC_MIB, &wanted, 1)) {
    TVX_LOG_ERROR("Failed to set the CDC control MIB %s", state);
    return false;
  }
  TVX_LOG_INFO("Dispatch CDC %s done", state);
  if (!confirmAndReset(wanted, state)) {
    // The MIB may hold 1 now: the next reset, by anyone, would switch the
    // module into CDC mode.
    if (a_on) setCdcMibOff();
    return false;
  }
  TVX_LOG_INFO("CDC %s applied", state);
  return true;
}

bool TvxCompositeCommand::confirmAndReset(uint8_t a_wanted, const char *a_state) {
  uint8_t read = 0;
  uint32_t size = 1;
  // size starts at 1, the buffer's capacity; a value of any other returned length, such as an
  // empty one that leaves size 0, counts as a failed query.
  if (!queryMib(TVX_CDC_MIB, &read, size) || size != 1) {
    TVX_LOG_ERROR("Failed to query CDC control MIB %s", a_state);
    return false;
  }
  TVX_LOG_INFO("Check CDC set %u done", static_cast<unsigned>(read));
  if (read != a_wanted) {
    TVX_LOG_ERROR("CDC set mismatch %u vs %u", static_cast<unsigned>(a_wanted), static_cast<unsigned>(read));
    return false;
  }
  // The reset only follows a matching read-back, so on this path the module is not re-enumerated
  // into a mode that was not confirmed.
  return reset();
}

void TvxCompositeCommand::setCdcMibOff() {
  const uint8_t off = 0;
  if (setMib(TVX_CDC_MIB, &off, 1))
    TVX_LOG_INFO("CDC control MIB set back to OFF");
  else
    TVX_LOG_ERROR("Unable to set the CDC control MIB back to OFF: the next reset switches CDC mode on");
}

bool TvxCompositeCommand::setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) {
  return m_target != nullptr && m_target->setMib(a_mib, a_value, a_length);
}

bool TvxCompositeCommand::queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) {
  return m_target != nullptr && m_target->queryMib(a_mib, a_buffer, a_size);
}

bool TvxCompositeCommand::reset() { return m_target != nullptr && m_target->reset(); }
