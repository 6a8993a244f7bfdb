#include "digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <zlib.h>

#include <cstring>

#include "logging.h"

namespace {

// libcrypto is loaded when the first SHA digest is asked for, not at program
// start: every applet of utilbox would otherwise pay for its relocations
// (some 400 KiB of private memory in the idle service manager), and only
// `update` computes SHA digests. The header gives the types of the few EVP
// functions used; they are resolved from the library of the same major
// version, whose soname is "libcrypto.so.<shared library version>".
#define DIGEST_STRING(x) #x
#define DIGEST_SONAME(version) "libcrypto.so." DIGEST_STRING(version)
constexpr char LIBCRYPTO_SONAME[] = DIGEST_SONAME(OPENSSL_SHLIB_VERSION);
#undef DIGEST_SONAME
#undef DIGEST_STRING

struct evp_functions {
  decltype(&EVP_md5) md5;
  decltype(&EVP_sha1) sha1;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_sha384) sha384;
  decltype(&EVP_sha512) sha512;
  decltype(&EVP_Digest) digest;
  decltype(&EVP_MD_CTX_new) ctx_new;
  decltype(&EVP_MD_CTX_free) ctx_free;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
};

template <typename F>
void resolve(void *library, const char *name, F *function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  if (*function == nullptr) fatal("cannot find %s in %s: %s", name, LIBCRYPTO_SONAME, dlerror());
}

// The functions, loaded once per process; a library that cannot be loaded
// ends the run: without it no image with a SHA hash can be verified, and
// calling such an image corrupted would be wrong.
const evp_functions &evp(void) {
  static evp_functions functions;
  static bool loaded = false;
  if (loaded) return functions;
  void *library = dlopen(LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fatal("cannot load %s for SHA digests: %s", LIBCRYPTO_SONAME, dlerror());
  resolve(library, "EVP_md5", &functions.md5);
  resolve(library, "EVP_sha1", &functions.sha1);
  resolve(library, "EVP_sha256", &functions.sha256);
  resolve(library, "EVP_sha384", &functions.sha384);
  resolve(library, "EVP_sha512", &functions.sha512);
  resolve(library, "EVP_Digest", &functions.digest);
  resolve(library, "EVP_MD_CTX_new", &functions.ctx_new);
  resolve(library, "EVP_MD_CTX_free", &functions.ctx_free);
  resolve(library, "EVP_DigestInit_ex", &functions.init);
  resolve(library, "EVP_DigestUpdate", &functions.update);
  resolve(library, "EVP_DigestFinal_ex", &functions.final);
  loaded = true;
  return functions;
}

const char *const ALGO_NAMES[] = {"crc32", "sha1", "sha256", "crc16-ccitt", "md5", "sha384", "sha512"};
constexpr size_t ALGO_SIZES[] = {4, 20, 32, 2, 16, 48, 64};
constexpr int ALGO_COUNT = int(sizeof ALGO_NAMES / sizeof ALGO_NAMES[0]);

uint16_t crc16_ccitt_of(const uint8_t *data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc ^= uint16_t(data[i] << 8);
    for (int bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

const EVP_MD *evp_md(int algo) {
  const evp_functions &f = evp();
  switch (algo) {
    case DIGEST_MD5: return f.md5();
    case DIGEST_SHA1: return f.sha1();
    case DIGEST_SHA256: return f.sha256();
    case DIGEST_SHA384: return f.sha384();
    case DIGEST_SHA512: return f.sha512();
    default: return nullptr;
  }
}

// zlib takes at most 4 GiB minus one per call.
uint32_t crc32_of(const uint8_t *data, size_t length) {
  uLong crc = crc32(0, nullptr, 0);
  while (length > 0) {
    uInt piece = length > 0x40000000 ? 0x40000000 : uInt(length);
    crc = crc32(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return uint32_t(crc);
}

}  // namespace

int digest_algo_from_name(const char *name) {
  for (int i = 0; i < ALGO_COUNT; i++)
    if (std::strcmp(name, ALGO_NAMES[i]) == 0) return i;
  return -1;
}

size_t digest_size(int algo) { return algo >= 0 && algo < ALGO_COUNT ? ALGO_SIZES[algo] : 0; }

bool digest_compute(int algo, const uint8_t *data, size_t length, uint8_t *out) {
  if (algo == DIGEST_CRC32) {
    uint32_t crc = crc32_of(data, length);
    for (int i = 0; i < 4; i++) out[i] = uint8_t(crc >> (24 - 8 * i));
    return true;
  }
  if (algo == DIGEST_CRC16_CCITT) {
    uint16_t crc = crc16_ccitt_of(data, length);
    out[0] = uint8_t(crc >> 8);
    out[1] = uint8_t(crc);
    return true;
  }
  if (digest_size(algo) == 0) return false;
  const EVP_MD *md = evp_md(algo);
  unsigned size = 0;
  return md && evp().digest(data, length, out, &size, md, nullptr) == 1 && size == digest_size(algo);
}

struct sha1_stream {
  EVP_MD_CTX *ctx;
};

sha1_stream *sha1_begin(void) {
  const evp_functions &f = evp();
  EVP_MD_CTX *ctx = f.ctx_new();
  if (!ctx) return nullptr;
  if (f.init(ctx, f.sha1(), nullptr) != 1) {
    f.ctx_free(ctx);
    return nullptr;
  }
  return new sha1_stream{ctx};
}

bool sha1_update(sha1_stream *stream, const uint8_t *data, size_t length) {
  return evp().update(stream->ctx, data, length) == 1;
}

bool sha1_finish(sha1_stream *stream, uint8_t *out) {
  unsigned size = 0;
  bool done = evp().final(stream->ctx, out, &size) == 1 && size == 20;
  sha1_free(stream);
  return done;
}

void sha1_free(sha1_stream *stream) {
  if (!stream) return;
  evp().ctx_free(stream->ctx);
  delete stream;
}

std::string digest_hex(const uint8_t *digest, size_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; i++) {
    text += DIGITS[digest[i] >> 4];
    text += DIGITS[digest[i] & 15];
  }
  return text;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool digest_from_hex(const char *text, size_t text_length, uint8_t *out, size_t length) {
  if (text_length < 2 * length) return false;
  for (size_t i = 0; i < length; i++) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = uint8_t(high << 4 | low);
  }
  return true;
}
