// A simulated module served by a thread of the test, reached through a real
// pseudo-terminal by a TvxSerialDevice whose discovery reads the module's
// fake USB tree.
#pragma once

#include "TvxAgent.h"
#include "TvxLog.h"
#include "TvxSerialDevice.h"
#include "TvxSimBackground.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class TvxSimFixture : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvx-agenttest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    TvxLog::setVerbosity(3);
  }
  void TearDown() override {
    m_agent.reset();
    m_serial.reset();
    m_sim.reset();
    TvxAgent::setFlashSizeOverrideKb(0);
    TvxLog::setVerbosity(1);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // A module with the given personality, extra settings and faults.
  STvxSimConfig config(STvxSimConfig::Mode a_mode, const std::string &a_product = "") {
    STvxSimConfig c;
    c.mode = a_mode;
    c.flashPath = m_dir + "/flash.bin";
    c.commandLog = m_dir + "/commands.log";
    c.usb.emplace();
    c.usb->root = m_dir;
    c.usb->product = a_product;
    return c;
  }
  // Starts the module, opens its port and creates the agent.
  void start(const STvxSimConfig &a_config) {
    m_sim = std::make_unique<TvxSimBackground>();
    std::string error;
    ASSERT_TRUE(m_sim->start(a_config, error)) << error;
    m_serial = std::make_unique<TvxSerialDevice>(
        STvxUsbScanPaths{m_dir + "/bus/usb/devices", m_dir + "/dev"});
    ASSERT_EQ(m_serial->open(m_dir + "/dev/ttyACM0", 115200), 0);
    m_agent = TvxAgent::create(*m_serial);
    ASSERT_NE(m_agent, nullptr);
  }
  void startBootloader(std::vector<std::string> a_faults = {}) {
    STvxSimConfig c = config(STvxSimConfig::Mode::Bootloader);
    c.faults = std::move(a_faults);
    start(c);
  }
  void startUmac(std::vector<std::string> a_faults = {}) {
    STvxSimConfig c = config(STvxSimConfig::Mode::Umac);
    c.faults = std::move(a_faults);
    start(c);
  }

  // The commands the module received, in order.
  std::vector<std::string> commands() const {
    std::ifstream in(m_dir + "/commands.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Commands received after the first a_skip.
  std::vector<std::string> commandsAfter(size_t a_skip) const {
    std::vector<std::string> all = commands();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(a_skip, all.size())), all.end());
  }
  std::vector<uint8_t> flashBytes(uint32_t a_address, size_t a_count) const {
    std::ifstream in(m_dir + "/flash.bin", std::ios::binary);
    in.seekg(a_address);
    std::vector<uint8_t> bytes(a_count);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<long>(a_count));
    return bytes;
  }

  std::string m_dir;
  std::unique_ptr<TvxSimBackground> m_sim;
  std::unique_ptr<TvxSerialDevice> m_serial;
  std::unique_ptr<TvxAgent> m_agent;
};
