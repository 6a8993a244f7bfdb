// Dotted-path access to JSON documents: "task.command" is the member
// "command" of the object member "task". A path that meets a non-object, a
// missing member, or a value of the wrong type reads as absent.
#pragma once

#include <jansson.h>

json_t *json_dotget(const json_t *root, const char *path);
// The string at `path`, or nullptr.
const char *json_dotget_string(const json_t *root, const char *path);
// The number (integer or real) at `path`; false when absent.
bool json_dotget_number(const json_t *root, const char *path, double *out);
// The boolean at `path`; false when absent.
bool json_dotget_boolean(const json_t *root, const char *path, bool *out);
// The array or object at `path`, or nullptr.
json_t *json_dotget_array(const json_t *root, const char *path);
json_t *json_dotget_object(const json_t *root, const char *path);
