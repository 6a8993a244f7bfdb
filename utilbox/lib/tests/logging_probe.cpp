// A test program that links the logging library the way utilbox does: its
// process constructor applies the configuration. It prints the program name
// and the level of every context, then acts on the environment:
//   LOGPROBE_LOG=<level>   logs "probe message" at that level (context "logging")
//   LOGPROBE_FATAL=<text>  ends through fatal() with that text
#include <cstdio>
#include <cstdlib>

#include "logging.h"

LOG_CONTEXT(LOGGING);

int main() {
  const char *name = logging_program_name();
  std::printf("program=%s\n", name ? name : "(none)");
  for (const log_context &ctx : log_contexts) std::printf("%s=%s\n", ctx.name, logging_level_name(ctx.level));
  std::fflush(stdout);
  if (const char *level = std::getenv("LOGPROBE_LOG"))
    log_msg(logging_level_from_name(level), "probe message\n");
  if (const char *text = std::getenv("LOGPROBE_FATAL")) fatal("%s", text);
  return 0;
}
