/*
 * Resolves dotted paths in jansson documents by walking object members one dot-separated part at a
 * time. The typed getters all go through json_dotget and treat a value of another type as absent.
 */
#include "json-path.h"

#include <cstring>
#include <string>

// Each part is looked up by its length, so the path is never copied. For "a.b" on {"a":{"b":1}}
// the walk gets "a", then "b", and returns 1. A null root or a missing member ends the walk with
// nullptr. An empty part, as in "a..b", looks up the member "".
json_t *json_dotget(const json_t *root, const char *path) {
  const json_t *node = root;
  const char *part = path;
  while (node != nullptr) {
    if (!json_is_object(node)) return nullptr;
    const char *dot = std::strchr(part, '.');
    size_t length = dot ? size_t(dot - part) : std::strlen(part);
    node = json_object_getn(node, part, length);
    if (dot == nullptr) break;
    part = dot + 1;
  }
  return const_cast<json_t *>(node);
}

const char *json_dotget_string(const json_t *root, const char *path) {
  json_t *value = json_dotget(root, path);
  // jansson's type checks are false for NULL, so a missing path also yields nullptr here.
  return json_is_string(value) ? json_string_value(value) : nullptr;
}

bool json_dotget_number(const json_t *root, const char *path, double *out) {
  json_t *value = json_dotget(root, path);
  if (!json_is_number(value)) return false;
  *out = json_number_value(value);
  return true;
}

bool json_dotget_boolean(const json_t *root, const char *path, bool *out) {
  json_t *value = json_dotget(root, path);
  if (!json_is_boolean(value)) return false;
  *out = json_is_true(value);
  return true;
}

json_t *json_dotget_array(const json_t *root, const char *path) {
  json_t *value = json_dotget(root, path);
  return json_is_array(value) ? value : nullptr;
}

json_t *json_dotget_object(const json_t *root, const char *path) {
  json_t *value = json_dotget(root, path);
  return json_is_object(value) ? value : nullptr;
}
