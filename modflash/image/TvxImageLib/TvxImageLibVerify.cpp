// Signature checks of firmware images.
#include "TvxFileDataProvider.h"
#include "TvxImageLibImpl.h"
#include "TvxImageVerifier.h"
#include "TvxLog.h"
#include "TvxMemoryDataProvider.h"

#include <filesystem>

// Checks the image with the key of the module's variant.
int TvxImageLib::verifyProvider(TvxDataProvider &a_provider, uint32_t &a_signature) {
  // The module's variants pick the verification key, so a connected module is needed even to check
  // a file or a buffer.
  uint32_t hwVariant = 0, productVariant = 0;
  if (!getVariant(hwVariant, productVariant)) {
    TVX_LOG_ERROR("Unable to fetch intended device variant. Is there a Talvex device plugged?");
    return TVX_LIB_DEVICE_FAILURE;
  }
  // The product variant is passed reduced by one; for example, 1 becomes 0.
  TvxImageVerifier verifier(hwVariant, static_cast<int>(productVariant) - 1);
  return verifier.verify(a_provider, a_signature) ? TVX_LIB_OK : TVX_LIB_SIGNATURE_FAILED;
}

int TvxImageLib::verifyImageFile(const std::string &a_folder,
                                 const std::string &a_file, uint32_t &a_signature) {
  TVX_LOG_DEBUG("IMAGE LIB verify flash: flash image default \"%s\"", a_file.c_str());
  std::string path = a_file;
  if (!a_folder.empty()) {
    TVX_LOG_DEBUG("From specified folder %s", a_folder.c_str());
    path = a_folder + "/" + a_file;
  } else {
    TVX_LOG_DEBUG("From bare image name %s", a_file.c_str());
  }
  TVX_LOG_DEBUG("Verifying image from filename %s", path.c_str());
  std::error_code error;
  TvxFileDataProvider provider(path);
  // An empty name, a path that is not a regular file, or a file that did not open all give
  // TVX_LIB_FILE_MISSING. The error_code overload keeps is_regular_file from throwing.
  if (a_file.empty() || !std::filesystem::is_regular_file(path, error) || !provider.isOpen()) {
    TVX_LOG_ERROR("Failed to open %s", path.c_str());
    return TVX_LIB_FILE_MISSING;
  }
  TVX_LOG_DEBUG("File is open");
  return verifyProvider(provider, a_signature);
}

// Checks bytes already in memory, such as a loaded image, without any file.
int TvxImageLib::verifyBuffer(const uint8_t *a_bytes, size_t a_length,
                              uint32_t &a_signature) {
  TvxMemoryDataProvider provider(a_bytes, a_length);
  return verifyProvider(provider, a_signature);
}
