// The one contiguous table of logging contexts, built from log-contexts.def.
#include "logging.h"

log_context log_contexts[LOG_CONTEXT_COUNT] = {
#define LOG_CONTEXT_ROW(id, name, file) {name, file, LOG_LEVEL_OFF, 0},
#include "log-contexts.def"
#undef LOG_CONTEXT_ROW
};
