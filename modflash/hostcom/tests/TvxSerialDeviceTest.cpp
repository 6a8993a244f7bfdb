// Opening the serial port: speeds, discovery, the only-device rule.
#include "TvxSimFixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <termios.h>

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using SerialDevice = TvxSimFixture;

// The same missing path gives NO_DEVICE while no module runs, but once a module is running, an
// unknown path gives OPEN_FAILED. So discovery is consulted before the path is opened.
TEST_F(SerialDevice, OpenErrors) {
  STvxUsbScanPaths paths{m_dir + "/bus/usb/devices", m_dir + "/dev"};
  TvxSerialDevice serial(paths);
  // A speed of 115201 is refused as BAD_SPEED although no device exists yet, so the speed is
  // checked before anything else.
  EXPECT_EQ(serial.open(m_dir + "/dev/ttyACM0", 115201), TvxSerialDevice::TVX_SERIAL_BAD_SPEED);
  EXPECT_EQ(serial.open(m_dir + "/dev/ttyACM0", 115200), TvxSerialDevice::TVX_SERIAL_NO_DEVICE);
  EXPECT_EQ(serial.openOnlyDevice(), TvxSerialDevice::TVX_SERIAL_NO_DEVICE);

  STvxSimConfig cfg = config(STvxSimConfig::Mode::Umac);
  TvxSimBackground sim;
  std::string error;
  ASSERT_TRUE(sim.start(cfg, error)) << error;
  EXPECT_EQ(serial.open(m_dir + "/dev/none", 115200), TvxSerialDevice::TVX_SERIAL_OPEN_FAILED);
  // Not a terminal: refused at once, without the retries for a busy port.
  CaptureStdout();
  // Errno 25 is ENOTTY: the file opens, but it cannot be treated as a terminal, so open reports
  // OPEN_FAILED and leaves the port closed.
  EXPECT_EQ(serial.open("/dev/null", 9600), TvxSerialDevice::TVX_SERIAL_OPEN_FAILED);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Unable to get exclusive access to /dev/null. The device may be "
                             "currently in use (errno 25)"));
  // The first and last match being at the same place means the refusal was logged exactly once,
  // with no retry.
  EXPECT_EQ(log.find("Unable to get exclusive"), log.rfind("Unable to get exclusive"));
  EXPECT_FALSE(serial.isOpen());
}

TEST_F(SerialDevice, OpenOnlyDeviceTakesTheSingleModuleRawAndExclusive) {
  start(config(STvxSimConfig::Mode::Umac));
  // start() opened the port by its path; closing it lets openOnlyDevice reach the same port
  // through discovery.
  m_serial->close();
  CaptureStdout();
  ASSERT_EQ(m_serial->openOnlyDevice(), TvxSerialDevice::TVX_SERIAL_OK);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Vanilla open"));
  EXPECT_THAT(log, HasSubstr("Got exclusive access to " + m_dir + "/dev/ttyACM0"));
  EXPECT_THAT(log, HasSubstr("Open sets current device " + m_dir + "/dev/ttyACM0"));
  ASSERT_NE(m_serial->currentDevice(), nullptr);
  // The config passes an empty product, so the module in Umac mode reports its own product id.
  EXPECT_EQ(m_serial->currentDevice()->productId(), "F002");

  // The line is raw with the 15 s timeout.
  int fd = ::open((m_dir + "/dev/ttyACM0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);  // root passes the exclusive mode
  int exclusive = 0;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  ::close(fd);
  // VTIME counts tenths of a second, so 150 gives the 15 s timeout; VMIN 0 lets a read return with
  // whatever arrived by then.
  EXPECT_EQ(tio.c_cc[VTIME], 150);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));

  // The module clears the exclusive flag when its last client has gone.
  m_serial->close();
  fd = -1;
  // Polls up to 100 times, 10 ms apart, so about one second. The loop starts with exclusive still
  // 1 from the check above.
  for (int i = 0; i < 100 && exclusive != 0; ++i) {
    usleep(10000);
    int probe = ::open((m_dir + "/dev/ttyACM0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    ioctl(probe, TIOCGEXCL, &exclusive);
    ::close(probe);
  }
  EXPECT_EQ(exclusive, 0);
}

TEST_F(SerialDevice, OpenOnlyDeviceRefusesSeveralModulesOrOneWithoutTty) {
  start(config(STvxSimConfig::Mode::Umac));
  STvxSimConfig second = config(STvxSimConfig::Mode::Bootloader);
  // The second module needs its own USB entry and tty. Clearing the log and flash paths keeps it
  // from sharing the first module's files in m_dir.
  second.usb->device = "1-2";
  second.usb->tty = "ttyACM1";
  second.commandLog.clear();
  second.flashPath.clear();
  TvxSimBackground other;
  std::string error;
  ASSERT_TRUE(other.start(second, error)) << error;
  m_serial->close();
  EXPECT_EQ(m_serial->openOnlyDevice(), TvxSerialDevice::TVX_SERIAL_MORE_THAN_ONE);
  // Discovery still lists both modules even though the open was refused.
  EXPECT_EQ(m_serial->devices().size(), 2u);
  other.stop();
  m_sim->stop();
  // A module entry without a tty directory.
  std::filesystem::create_directories(m_dir + "/bus/usb/devices/2-1");
  // The hand-made entry has ids but no tty directory, so discovery finds a module it cannot open.
  std::ofstream(m_dir + "/bus/usb/devices/2-1/idVendor") << "7341\n";
  std::ofstream(m_dir + "/bus/usb/devices/2-1/idProduct") << "F002\n";
  EXPECT_EQ(m_serial->openOnlyDevice(), TvxSerialDevice::TVX_SERIAL_NO_TTY);
}

}  // namespace
