/*
 * Implements the library entry behind a private implementation. TvxHostComLibImpl keeps a copy of
 * the optional configuration, the current solution, its index and the one command interface it
 * last handed out. create picks the index from the configuration and reuses the live solution when
 * the index matches and the daemon still runs; otherwise it releases the old solution and creates
 * and initialises a new one. It then returns any outstanding interface before fetching the
 * device's. release gives back the outstanding interface, shuts the solution down and forgets it.
 */
#include "TvxHostComLib.h"

#include "TvxHostapdIfaceManager.h"
#include "TvxLog.h"
#include "TvxNetworkDevice.h"
#include "TvxNl80211ControlAccess.h"
#include "TvxSupplicantIfaceManager.h"

#include <optional>

namespace {

// These indices equal TvxManagedConfig's kinds and index TVX_SOLUTION_NAMES, so all three must
// keep this order.
constexpr int TVX_SOLUTION_SUPPLICANT = 0, TVX_SOLUTION_HOSTAPD = 1, TVX_SOLUTION_DIRECT = 2;
constexpr const char *TVX_SOLUTION_NAMES[] = {"Managed-Supplicant", "Managed-Hostapd", "Direct"};

}  // namespace

class TvxHostComLib::TvxHostComLibImpl {
public:
  explicit TvxHostComLibImpl(const TvxManagedConfig *a_option) {
    // The configuration is copied, so the caller's object need not outlive the library.
    if (a_option != nullptr) m_option = *a_option;
  }
  // The destructor runs the same release, so daemon changes are undone even when release was never
  // called.
  ~TvxHostComLibImpl() { release(); }

  TvxCommandIface *create(const TvxDeviceDescription &a_device);
  void giveBack(TvxCommandIface *a_iface);
  bool release();

private:
  int chooseSolution() const;
  static std::unique_ptr<TvxDeviceAccessIface> createSolution(int a_index);

  std::optional<TvxManagedConfig> m_option;
  std::unique_ptr<TvxDeviceAccessIface> m_solution;
  int m_index = -1;
  // Only the last interface from getCommandIface is tracked; release and create give it back to
  // the solution.
  TvxCommandIface *m_handedOut = nullptr;
};

int TvxHostComLib::TvxHostComLibImpl::chooseSolution() const {
  TVX_LOG_INFO("Linux supplicant based solution");
  // With no configuration the solution is hostapd, not the supplicant kind that TvxManagedConfig's
  // default constructor would give.
  int index = TVX_SOLUTION_HOSTAPD;
  if (m_option) {
    const int kind = m_option->kind();
    // Any kind other than 0 or 1 maps to Direct, which keeps TVX_SOLUTION_NAMES within range.
    index = kind == TVX_SOLUTION_SUPPLICANT || kind == TVX_SOLUTION_HOSTAPD ? kind : TVX_SOLUTION_DIRECT;
  }
  TVX_LOG_INFO("Suitable solution determined as %s", TVX_SOLUTION_NAMES[index]);
  return index;
}

std::unique_ptr<TvxDeviceAccessIface> TvxHostComLib::TvxHostComLibImpl::createSolution(int a_index) {
  switch (a_index) {
    case TVX_SOLUTION_SUPPLICANT: return std::make_unique<TvxSupplicantIfaceManager>();
    case TVX_SOLUTION_HOSTAPD: return std::make_unique<TvxHostapdIfaceManager>();
    case TVX_SOLUTION_DIRECT: return std::make_unique<TvxNl80211ControlAccess>();
    default: break;
  }
  TVX_LOG_ERROR("Cannot create solution for unknown type %d", a_index);
  return nullptr;
}

bool TvxHostComLib::TvxHostComLibImpl::release() {
  // The interface is given back before shutdown, while the solution that handed it out still
  // exists.
  if (m_solution && m_handedOut != nullptr) m_solution->returnCommandIface(m_handedOut);
  m_handedOut = nullptr;
  // With no solution there is nothing to undo, so the result is true.
  const bool undone = !m_solution || m_solution->shutdown();
  m_solution.reset();
  m_index = -1;
  return undone;
}

TvxCommandIface *TvxHostComLib::TvxHostComLibImpl::create(const TvxDeviceDescription &a_device) {
  const TvxNetworkDevice device(a_device);
  TVX_LOG_INFO("Request to work with device %s mac=%s at net=%s", device.deviceName().c_str(),
               device.mac().c_str(), device.netName().c_str());
  const int index = chooseSolution();
  const TvxManagedConfig *option = m_option ? &*m_option : nullptr;
  // When the index is the same, the live solution and its catalogue are kept, but a daemon that
  // has stopped fails the request without rebuilding anything.
  if (m_solution && m_index == index) {
    TVX_LOG_INFO("Reuse existing device access");
    if (!m_solution->checkHost()) return nullptr;
  } else {
    const bool switching = m_solution != nullptr;
    if (switching) {
      TVX_LOG_INFO("Switch existing device access");
      if (m_handedOut != nullptr) TVX_LOG_INFO("Force return outstanding command interface");
      // release also gives back the outstanding interface and shuts the old solution down before
      // the new one replaces it.
      release();
    } else {
      TVX_LOG_INFO("Create new device access");
    }
    m_solution = createSolution(index);
    if (!m_solution) {
      TVX_LOG_ERROR("Failed to create solution specific device access interface");
      return nullptr;
    }
    m_index = index;
    if (!m_solution->initialise(option)) {
      TVX_LOG_ERROR(switching ? "Unable to initialize switched device access solution"
                              : "Unable to initialize new device access solution");
      // A solution that failed to initialise is shut down and dropped, so the next create starts
      // afresh.
      release();
      return nullptr;
    }
  }
  // The previous interface is given back first, so at most one is tracked as outstanding.
  if (m_handedOut != nullptr) m_solution->returnCommandIface(m_handedOut);
  m_handedOut = m_solution->getCommandIface(device);
  return m_handedOut;
}

void TvxHostComLib::TvxHostComLibImpl::giveBack(TvxCommandIface *a_iface) {
  if (a_iface == nullptr) {
    TVX_LOG_INFO("Ignore NULL returned command iface");
    return;
  }
  if (!m_solution) {
    TVX_LOG_ERROR("Cannot return command interface on NULL device access interface");
    return;
  }
  m_solution->returnCommandIface(a_iface);
  // A pointer other than the tracked one is still passed to the solution; only the tracked one
  // clears m_handedOut.
  if (a_iface == m_handedOut) m_handedOut = nullptr;
}

TvxHostComLib::TvxHostComLib(const TvxManagedConfig *a_option)
    : m_impl(std::make_unique<TvxHostComLibImpl>(a_option)) {}

TvxHostComLib::~TvxHostComLib() = default;

TvxCommandIface *TvxHostComLib::createCommandIface(const TvxDeviceDescription &a_device) {
  if (!m_impl) {
    TVX_LOG_ERROR("NULL private impl");
    return nullptr;
  }
  return m_impl->create(a_device);
}

void TvxHostComLib::returnCommandIface(TvxCommandIface *a_iface) {
  if (!m_impl) {
    TVX_LOG_ERROR("NULL private impl");
    return;
  }
  m_impl->giveBack(a_iface);
}

bool TvxHostComLib::release() {
  if (!m_impl) {
    TVX_LOG_ERROR("NULL private impl");
    return false;
  }
  return m_impl->release();
}
