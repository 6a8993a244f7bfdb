// Definition files, their key rules and defaults; the restart delay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "json-path.h"
#include "launchd.h"
#include "service-process.h"
#include "service-definition.h"
#include "hash.h"

namespace {

// Passes the text's data and length rather than a C string, so each case, the empty one included,
// is parsed by its size.
definition_result parse(const std::string &text, service_kind kind, service_definition *def) {
  return service_definition_parse(text.data(), text.size(), kind, def);
}

// One refusal: the text, the kind it is parsed as, and the result expected; a failing case prints
// its text.
struct refusal_case {
  const char *text;
  service_kind kind;
  definition_result expected;
};

TEST(ServiceDefinition, RefusesWhatIsNotAValidDefinition) {
  // Syntax errors, a truncated object included, give DEFINITION_FORMAT; JSON whose top level is
  // not an object gives DEFINITION_STRUCTURE. An object without a string at task.command, or
  // without the key its kind needs, gives DEFINITION_PARAMETERS. For a periodic service that key
  // is a period written as a string naming a nonzero number ("0" and "x" are refused); for an
  // event service it is an events array.
  const refusal_case cases[] = {
      {"not json", SERVICE_PROCESS, DEFINITION_FORMAT},
      {"", SERVICE_EVENT, DEFINITION_FORMAT},
      {"{\"task\":{\"command\":\"a\"}", SERVICE_PROCESS, DEFINITION_FORMAT},
      {"[1,2]", SERVICE_PROCESS, DEFINITION_STRUCTURE},
      {"{}", SERVICE_PROCESS, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":5}}", SERVICE_PROCESS, DEFINITION_PARAMETERS},
      {"{\"task\":\"sleep 1\"}", SERVICE_PROCESS, DEFINITION_PARAMETERS},
      {"{\"command\":\"sleep 1\"}", SERVICE_PROCESS, DEFINITION_PARAMETERS},
      // A period written as a JSON number counts as missing.
      {"{\"task\":{\"command\":\"a\",\"period\":500}}", SERVICE_PERIODIC, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":\"a\",\"period\":\"0\"}}", SERVICE_PERIODIC, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":\"a\",\"period\":\"x\"}}", SERVICE_PERIODIC, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":\"a\"}}", SERVICE_PERIODIC, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":\"a\"}}", SERVICE_EVENT, DEFINITION_PARAMETERS},
      {"{\"task\":{\"command\":\"a\",\"events\":\"x\"}}", SERVICE_EVENT, DEFINITION_PARAMETERS},
      {"{\"task\":{\"events\":[\"x\"]}}", SERVICE_EVENT, DEFINITION_PARAMETERS},
  };
  for (const refusal_case &c : cases) {
    // A fresh definition for each case, so no case starts from what an earlier parse left.
    service_definition def;
    EXPECT_EQ(parse(c.text, c.kind, &def), c.expected) << c.text;
  }
}

TEST(ServiceDefinition, ProcessDefaultsAndKeyTypes) {
  // One definition is reused here. Later parses leave has_output false after an earlier "/o", and
  // the signal back at 15 after sigusr1, so each parse resets the keys it does not accept.
  service_definition def;
  ASSERT_EQ(parse("{\"task\":{\"command\":\"/bin/prog -a  b\",\"input\":\"/x\"}}", SERVICE_PROCESS,
                  &def),
            DEFINITION_OK);
  // The command is kept verbatim, double space included; it is not split into words here.
  EXPECT_EQ(def.command, "/bin/prog -a  b");
  EXPECT_FALSE(def.has_output);
  EXPECT_FALSE(def.has_error_output);
  EXPECT_FALSE(def.has_input) << "process services do not read task.input";
  // Defaults: stop signal 15, three retries, and a retry delay of 1000 ms.
  EXPECT_EQ(def.stop_signal, 15);
  EXPECT_EQ(def.retry_count, 3);
  EXPECT_EQ(def.retry_delay, 1000);

  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"output\":\"/o\",\"errorOutput\":\"/e\","
                  "\"signal\":\"sigusr1\",\"retryCount\":7,\"retryDelay\":250.0}}",
                  SERVICE_PROCESS, &def),
            DEFINITION_OK);
  EXPECT_EQ(def.output, "/o");
  EXPECT_EQ(def.error_output, "/e");
  // The lowercase name "sigusr1" maps to 10, and the JSON real 250.0 is accepted as 250.
  EXPECT_EQ(def.stop_signal, 10);
  EXPECT_EQ(def.retry_count, 7);
  EXPECT_EQ(def.retry_delay, 250);

  // Zero or negative counts and delays, and keys of the wrong type, take the defaults.
  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"output\":5,\"retryCount\":0,"
                  "\"retryDelay\":-4,\"signal\":2}}",
                  SERVICE_PROCESS, &def),
            DEFINITION_OK);
  EXPECT_FALSE(def.has_output);
  EXPECT_EQ(def.retry_count, 3);
  EXPECT_EQ(def.retry_delay, 1000);
  EXPECT_EQ(def.stop_signal, 15);
  // A number written as a string is of the wrong type, so retryCount "5" falls back to 3.
  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"retryCount\":\"5\"}}", SERVICE_PROCESS, &def),
            DEFINITION_OK);
  EXPECT_EQ(def.retry_count, 3);
}

TEST(ServiceDefinition, SignalNames) {
  // Only the five lowercase names map to their numbers; an uppercase, unknown or empty name falls
  // back to 15, as does a null pointer.
  const std::pair<const char *, int> cases[] = {
      {"sighup", 1}, {"sigint", 2}, {"sigterm", 15}, {"sigusr1", 10},
      {"sigusr2", 12}, {"SIGHUP", 15}, {"sigkill", 15}, {"", 15},
  };
  for (const auto &c : cases) EXPECT_EQ(service_signal_from_name(c.first), c.second) << c.first;
  EXPECT_EQ(service_signal_from_name(nullptr), 15);
}

TEST(ServiceDefinition, PeriodicAndEventKeys) {
  service_definition def;
  // The period is a string of digits and delayFirstRun a JSON boolean; periodic services do read
  // task.input.
  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"period\":\"1500\",\"delayFirstRun\":true,"
                  "\"input\":\"/in\"}}",
                  SERVICE_PERIODIC, &def),
            DEFINITION_OK);
  EXPECT_EQ(def.period, 1500);
  EXPECT_TRUE(def.delay_first_run);
  EXPECT_EQ(def.input, "/in");
  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"period\":\"20ms\",\"delayFirstRun\":\"yes\"}}",
                  SERVICE_PERIODIC, &def),
            DEFINITION_OK);
  // "20ms" gives 20 from its leading digits. "yes" is not a boolean, so delay_first_run goes back
  // to false after the true of the parse before.
  EXPECT_EQ(def.period, 20) << "the period is converted like atoi";
  EXPECT_FALSE(def.delay_first_run);

  ASSERT_EQ(parse("{\"task\":{\"command\":\"p\",\"events\":[\"a\",7,\"b\",\"a\"]}}", SERVICE_EVENT,
                  &def),
            DEFINITION_OK);
  // Non-string entries are dropped; order and duplicates are kept.
  EXPECT_EQ(def.events, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(def.concurrent, 0);
  // Integers are kept, -3 becomes -1, a string leaves the default 0, and the real 3.7 is cut to 3.
  const std::pair<const char *, int> concurrency[] = {
      {"1", 1}, {"2", 2}, {"-3", -1}, {"\"4\"", 0}, {"3.7", 3}};
  for (const auto &c : concurrency) {
    std::string text = std::string("{\"task\":{\"command\":\"p\",\"events\":[],\"concurrent\":") +
                       c.first + "}}";
    ASSERT_EQ(parse(text, SERVICE_EVENT, &def), DEFINITION_OK) << text;
    EXPECT_EQ(def.concurrent, c.second) << text;
  }
}

TEST(ServiceDefinition, LoadRefusesMissingAndOversizedFiles) {
  service_definition def;
  // A file that cannot be read gives the same result as text that cannot be parsed.
  EXPECT_EQ(service_definition_load("/nonexistent/x.json", SERVICE_PROCESS, &def),
            DEFINITION_FORMAT);
  char path[] = "/tmp/launchd-def-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The padding alone is SERVICE_DEFINITION_MAX bytes, so the file is longer than that limit while
  // its JSON would otherwise be a valid definition.
  std::string big = "{\"task\":{\"command\":\"p\",\"pad\":\"" +
                    std::string(SERVICE_DEFINITION_MAX, 'x') + "\"}}";
  ASSERT_EQ(write(fd, big.data(), big.size()), ssize_t(big.size()));
  close(fd);
  EXPECT_EQ(service_definition_load(path, SERVICE_PROCESS, &def), DEFINITION_FORMAT);
  unlink(path);
}

TEST(ProcessService, RestartDelay) {
  struct delay_case {
    long delay;
    int count;
    long expected;
  };
  // The delay doubles with each count, but never beyond 5000 minus the base delay. For a base of
  // 1000, counts 0, 1 and 2 give 1000, 2000 and 4000, and count 3 (8000) stays at 4000. For 100,
  // count 6 (6400) stays at 4900. A base of 5000 or more comes back unchanged.
  const delay_case cases[] = {
      {1000, 0, 1000}, {1000, 1, 2000}, {1000, 2, 4000}, {1000, 3, 4000},
      {1000, 200, 4000},  // a large count neither overflows nor exceeds the bound
      {2000, 1, 3000},    {100, 3, 800},   {100, 6, 4900},
      {5000, 1, 5000},    {7000, 4, 7000},  // a delay of 5000 ms or more bounds itself
  };
  for (const delay_case &c : cases)
    EXPECT_EQ(process_service_delay(c.delay, c.count), c.expected) << c.delay << " " << c.count;
}

TEST(JsonPath, DottedGetter) {
  json_t *root = json_loads(
      "{\"task\":{\"command\":\"x\",\"n\":2,\"f\":false,\"a\":[1],\"o\":{\"deep\":\"y\"}},"
      "\"s\":\"top\"}",
      0, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(json_dotget_string(root, "task.command"), "x");
  EXPECT_STREQ(json_dotget_string(root, "task.o.deep"), "y");
  EXPECT_STREQ(json_dotget_string(root, "s"), "top");
  // The string getter returns null for a value of another type, for a missing key, and for a path
  // that runs through a non-object or ends in a dot.
  EXPECT_EQ(json_dotget_string(root, "task.n"), nullptr);
  EXPECT_EQ(json_dotget_string(root, "task.missing"), nullptr);
  EXPECT_EQ(json_dotget_string(root, "s.command"), nullptr) << "a string has no members";
  EXPECT_EQ(json_dotget_string(root, "task."), nullptr);
  EXPECT_EQ(json_dotget_string(root, "task.command.x"), nullptr);
  double number = 0;
  // The number and boolean getters report success and write the value through the pointer.
  EXPECT_TRUE(json_dotget_number(root, "task.n", &number));
  EXPECT_EQ(number, 2);
  EXPECT_FALSE(json_dotget_number(root, "task.command", &number));
  bool flag = true;
  EXPECT_TRUE(json_dotget_boolean(root, "task.f", &flag));
  EXPECT_FALSE(flag);
  EXPECT_NE(json_dotget_array(root, "task.a"), nullptr);
  // Each typed getter refuses a value of another JSON type.
  EXPECT_EQ(json_dotget_array(root, "task.o"), nullptr);
  EXPECT_NE(json_dotget_object(root, "task.o"), nullptr);
  json_decref(root);
}

TEST(Hash, OneAtATime) {
  // With no bytes, every mixing step of the one-at-a-time hash keeps its zero start, so the result
  // is 0.
  EXPECT_EQ(launchd_hash("", 0), 0u);
  EXPECT_EQ(launchd_hash("a", 1), 0xca2e9442u);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(launchd_hash(fox, sizeof fox - 1), 0x519e91f5u);
}

}  // namespace
