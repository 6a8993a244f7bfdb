// Common base of the agents that talk to the radio module's boot loader and
// firmware (UMAC) over its serial port.
//
// Protocol: a command is one line of text followed by the agent's terminator
// (carriage return for the boot loader, line feed for the UMAC). The module
// answers with text and ends every answer with the ready prompt ">". The
// answer is taken byte by byte from the serial device's read-ahead buffer
// so that the prompt ends the exchange at once and whatever follows it waits
// for the next answer; a read that returns nothing has waited the port's
// 15 s timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TvxSerialDevice;

// Agent status codes.
enum TvxAgentStatus : int {
  TVX_AGENT_OK = 0,
  TVX_AGENT_FAILURE = 1,        // initialisation or general failure
  TVX_AGENT_ERROR_ANSWER = 2,   // the module answered with an error, or refused
  TVX_AGENT_WRITE_FAILED = 3,
  TVX_AGENT_TIMEOUT = 4,        // the last read returned nothing
  TVX_AGENT_BUFFER_FULL = 5,    // the answer filled the buffer before the prompt
  TVX_AGENT_READ_FAILED = 6,
  TVX_AGENT_ERASE_FAILED = 7,
};

// Memory selected by the section kind of write, read and erase.
enum TvxMemoryKind : int {
  TVX_MEMORY_MAIN_FLASH = 0,
  TVX_MEMORY_SECURITY_BIT = 1,  // holds the MOTP database
};

class TvxAgent {
public:
  static constexpr uint8_t TVX_PROMPT = '>';
  static constexpr size_t TVX_STATUS_ANSWER_SIZE = 1024;
  static constexpr uint32_t TVX_UNKNOWN_HW_VARIANT = 255;

  explicit TvxAgent(TvxSerialDevice &a_serial) : m_serial(a_serial) {}
  virtual ~TvxAgent() = default;
  TvxAgent(const TvxAgent &) = delete;
  TvxAgent &operator=(const TvxAgent &) = delete;

  virtual int connect() = 0;
  virtual void prepareForReset() = 0;
  virtual int write(int a_kind, uint32_t a_address, const uint8_t *a_data, size_t a_length) = 0;
  virtual int read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) = 0;
  virtual int erase(int a_kind, uint32_t a_address, size_t a_length) = 0;
  // Flash size in KB as known to the agent; false when unknown.
  virtual bool deviceFlashSizeKb(uint32_t &a_sizeKb) = 0;
  virtual const char *name() const = 0;
  virtual bool getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) = 0;
  // True when the answer reports an error; a_errorText gets its text.
  virtual bool classifyAnswer(const char *a_answer, size_t a_length,
                              std::string &a_errorText) const = 0;
  // Decodes a hex dump answer; returns the number of bytes decoded.
  virtual size_t unformat(const char *a_answer, size_t a_length, uint8_t *a_out,
                          size_t a_capacity) const = 0;
  virtual const char *lineSeparator() const = 0;
  virtual char terminator() const = 0;
  virtual const char *variantKey() const = 0;

  // Sends a command and collects its answer (without the prompt) into
  // a_answer, which holds a_capacity - 1 answer bytes and a terminating NUL.
  // Without an answer buffer no answer is awaited.
  int sendCommand(const std::string &a_command, char *a_answer, size_t a_capacity,
                  size_t &a_answerLength);
  int sendCommand(const std::string &a_command) {
    size_t unused = 0;
    return sendCommand(a_command, nullptr, 0, unused);
  }

  // Appends each byte as two upper-case hex digits and a blank.
  // Value of one hex digit of either case, or -1.
  static int hexDigitValue(char a_digit);
  static void hexEncode(const uint8_t *a_bytes, size_t a_count, std::string &a_out);
  // The value of the agent's variant key in a status answer.
  bool findStatusValue(const char *a_answer, size_t a_length, std::string &a_value) const;
  // Parses a variant text such as "TVX4601" into hardware and product variant.
  static bool parseVariant(const std::string &a_value, uint32_t &a_hwVariant,
                           uint32_t &a_productVariant);

  // The user's flash size override ("-si") when non-zero, else the agent's.
  bool flashSizeKb(uint32_t &a_sizeKb);
  static void setFlashSizeOverrideKb(uint32_t a_sizeKb) { s_flashSizeOverrideKb = a_sizeKb; }

  // Creates the agent for the module on the open port: the boot loader agent
  // for product id F001, the UMAC agent otherwise; nullptr when not open.
  static std::unique_ptr<TvxAgent> create(TvxSerialDevice &a_serial);

  bool supportsSecurityBit() const { return m_securityBitSupported; }
  bool resetIssued() const { return m_resetIssued; }
  void setResetIssued() { m_resetIssued = true; }

protected:
  // The greeting: an empty command, repeated while the module answers with an
  // error, at most three times. Returns the status of the last attempt.
  int greet();
  // Reads a_length bytes in pieces of at most a_chunk bytes: each piece is one
  // command a_command(address, count) whose answer (at most a_answerSize
  // characters) must unformat to exactly count bytes.
  int readPieces(uint32_t a_address, uint8_t *a_buffer, size_t a_length, size_t a_chunk,
                 size_t a_answerSize,
                 const std::function<std::string(uint32_t, size_t)> &a_command);
  // Variant from the "status" answer.
  bool variantFromStatus(uint32_t &a_hwVariant, uint32_t &a_productVariant);
  bool statusVariantText(std::string &a_value);

  TvxSerialDevice &m_serial;
  bool m_securityBitSupported = false;
  bool m_resetIssued = false;

private:
  static uint32_t s_flashSizeOverrideKb;
};
