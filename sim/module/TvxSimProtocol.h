// The command language of one of the module's two personalities: the boot
// loader (commands end with CR, answers with LF CR) and the firmware UMAC
// (commands end with LF, answers with LF). The server passes each command
// line (without its terminator) and writes back the answer and the prompt.
#pragma once

#include <string>

class TvxSimProtocol {
public:
  virtual ~TvxSimProtocol() = default;
  // The character that ends a command; the other line-end character is
  // ignored.
  virtual char terminator() const = 0;
  // Executes a command; false when it awaits no answer (reset).
  virtual bool execute(const std::string &a_command, std::string &a_answer) = 0;
  // The error answer with the given code ("" for the default code).
  virtual std::string errorAnswer(const std::string &a_code) const = 0;
};
