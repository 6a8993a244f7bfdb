/*
 * Builds a module description by moving each given string into its field and deriving the boot
 * loader flag from the product id.
 */
#include "TvxDeviceDesc.h"

#include <utility>

// m_bootloader is initialised from m_productId, which works because m_productId is declared before
// it; a product id of "F001" sets it.
TvxDeviceDesc::TvxDeviceDesc(std::string a_netName, std::string a_ttyPath,
                             std::string a_vendorId, std::string a_productId,
                             std::string a_uniqueId, std::string a_serialNumber)
    : m_netName(std::move(a_netName)),
      m_ttyPath(std::move(a_ttyPath)),
      m_vendorId(std::move(a_vendorId)),
      m_productId(std::move(a_productId)),
      m_uniqueId(std::move(a_uniqueId)),
      m_serialNumber(std::move(a_serialNumber)),
      m_bootloader(m_productId == TVX_BOOTLOADER_PRODUCT_ID) {}
