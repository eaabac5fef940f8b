// End to end on RS485 over a real serial transport: a reader on the slave
// side of a pseudo-terminal, the simulated hand on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "kitserial/serial_port.h"
#include "morvane/morvane.h"
#include "pty_hand.h"
#include "serial_port.h"

namespace {

using Receive = std::function<void(const uint8_t* data, unsigned length)>;

// How the program's reader waits for bytes. Each keeps the library's
// contract: every chunk goes in as it comes, and a length of 0 after every
// read that found nothing.
enum class ReaderKind {
  kDemoPort,   // the demos' SerialPort: waits of 1 ms
  kWait16Ms,   // poll() waits of 16 ms, a USB converter's latency
  kVtime100Ms  // blocking reads with VMIN 0 / VTIME 1: nothing after 100 ms
};

// The slave side read by a loop of a program's own (kWait16Ms, kVtime100Ms).
class OwnReader {
 public:
  explicit OwnReader(ReaderKind kind) : kind_(kind) {}
  ~OwnReader() { close(); }

  bool open(const std::string& path, Receive receive) {
    receive_ = std::move(receive);
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd_ = kitserial::open_exclusive(path);
    if (fd_ == kitserial::kClosedPort) return false;
    if (!kitserial::configure_raw_8n1(fd_, 500000, kitserial::FlowControl::kOff)) return false;
    if (kind_ == ReaderKind::kVtime100Ms) {
      termios tio;
      if (::tcgetattr(fd_, &tio) != 0) return false;
      tio.c_cc[VMIN] = 0;
      tio.c_cc[VTIME] = 1;
      if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
      if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) return false;
    }
    running_ = true;
    reader_ = std::thread([this] { run(); });
    return true;
  }
  // The bus worker's writes may still come after close(): the descriptor
  // changes only under the write mutex, and a closed port writes nothing.
  bool write(const uint8_t* d, unsigned n) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return fd_ != kitserial::kClosedPort && kitserial::write_all(fd_, d, n, 1000);
  }
  void close() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(write_mutex_);
    kitserial::close_port(fd_);
    fd_ = kitserial::kClosedPort;
  }

 private:
  void run() {
    uint8_t buffer[1024];
    while (running_) {
      long n;
      if (kind_ == ReaderKind::kWait16Ms) {
        n = kitserial::read_within(fd_, buffer, sizeof buffer, 16);
      } else {
        n = ::read(fd_, buffer, sizeof buffer);
      }
      if (n >= 0) receive_(buffer, static_cast<unsigned>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const ReaderKind kind_;
  Receive receive_;
  kitserial::PortHandle fd_ = kitserial::kClosedPort;
  std::atomic<bool> running_{false};
  std::thread reader_;
  std::mutex write_mutex_;
};

class E2eRs485Pty : public ::testing::TestWithParam<ReaderKind> {};

// A stray frame start in front of every reply (noise at each turn of the
// line) and nothing after it: polls go unanswered, so nothing but the line's
// silence can end the frame the stray start opened. Every reply must still
// arrive within its read, whatever the reader's waits: a late one would time
// the read out (7), or be taken for the answer to the next read of the same
// parameter, which then returns the value before it.
TEST_P(E2eRs485Pty, EveryReadBehindAStrayStartGetsItsOwnReply) {
  demos::PtyHand device({3}, 5);
  ASSERT_TRUE(device.start()) << device.error();
  // A status frame start whose length byte announces 66 more bytes.
  device.line().put_before_every_reply({'H', 0x03, 0x00, 64});
  device.line().set_answers_polls(3, false);

  demos::SerialPort demo_port;
  OwnReader own_port(GetParam());
  morvx::send_data_callback send;
  morvx::Morvane hand;
  std::atomic<bool> stopping{false};
  // Shut down as the demos do: the decoder is no longer fed, the hand stops
  // (its bus worker polls it no more), then the ports close, and the hand
  // leaves its bus worker before the send function goes.
  struct CloseFirst {
    std::atomic<bool>& stopping;
    morvx::Morvane& hand;
    demos::SerialPort& demo;
    OwnReader& own;
    ~CloseFirst() {
      stopping = true;
      hand.close();
      demo.close();
      own.close();
    }
  } close_first{stopping, hand, demo_port, own_port};
  const Receive receive = [&hand, &stopping](const uint8_t* d, unsigned n) {
    if (!stopping) hand.set_rs485_data_decode(d, static_cast<int>(n));
  };
  if (GetParam() == ReaderKind::kDemoPort) {
    demo_port.on_receive = receive;
    ASSERT_TRUE(demo_port.open(device.slave_path(), 500000));
    send = [&demo_port](const uint8_t* d, unsigned n) { return demo_port.write(d, n); };
  } else {
    ASSERT_TRUE(own_port.open(device.slave_path(), receive));
    send = [&own_port](const uint8_t* d, unsigned n) { return own_port.write(d, n); };
  }
  hand.set_send_rs485_callback_ex(&send);
  ASSERT_EQ(0, hand.initial(2, 3));
  int type = -1;
  char serial[32] = "x";
  float fw = 0;
  hand.get_hand_type(&type);
  hand.get_serial_number(serial, sizeof serial);
  hand.get_firmware_version(&fw);
  EXPECT_EQ(1, type);
  EXPECT_STREQ("1A00020100000000100300", serial);
  EXPECT_FLOAT_EQ(1.23f, fw);
  // The line idles for a while (the polls go unanswered), so that even the
  // slowest reader has reported empty reads before the first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));

  // The hand's home current changes before every read.
  int right = 0;
  std::ostringstream wrong;
  for (int i = 0; i < 30; ++i) {
    const int value = 100 + 37 * i;
    device.model(0).set_param(0x2022, 21, static_cast<uint16_t>(value));
    int read = -1;
    const int r = hand.get_home_current(&read);
    if (r == 0 && read == value) ++right;
    else wrong << " [read " << i << ": result " << r << ", " << read << " for " << value << "]";
  }
  EXPECT_EQ(30, right) << wrong.str();
}

INSTANTIATE_TEST_SUITE_P(Readers, E2eRs485Pty,
                         ::testing::Values(ReaderKind::kDemoPort, ReaderKind::kWait16Ms, ReaderKind::kVtime100Ms),
                         [](const ::testing::TestParamInfo<ReaderKind>& info) {
                           switch (info.param) {
                             case ReaderKind::kDemoPort: return std::string("Waits1ms");
                             case ReaderKind::kWait16Ms: return std::string("Waits16ms");
                             default: return std::string("VminZeroVtime1");
                           }
                         });

}  // namespace
