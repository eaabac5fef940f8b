// The EtherCAT path against simulated slaves on a veth pair in a private
// network namespace: the adapter filter, discovery, lv_init to OP, RxPDO
// writes into the hand's outputs, TxPDO images reaching the hand library,
// lost cycles and recovery, and the link's bounds on slave lookups; and
// lv_* against the ethercat_sim_slave tool, as a user runs it.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "child_process.h"
#include "ethercat_link.h"
#include "ethercat_sim/sim_bus.h"
#include "ethercat_sim/veth_namespace.h"
#include "lv_instance.h"
#include "lv_moves.h"
#include "morvane_lv/morvane_lv.h"
#include "process_threads.h"
#include "pty_hand.h"

namespace {

using flatlib_test::enable_home_and_move;
using flatlib_test::wait_for;
using std::chrono::milliseconds;

TEST(AdapterFilter, HidesWirelessVirtualAndTunnelAdapters) {
  EXPECT_TRUE(lv::adapter_filtered_out("wlan0", "Intel(R) Wi-Fi 6 AX201"));
  EXPECT_TRUE(lv::adapter_filtered_out("lo", "lo (LOOPBACK)"));
  EXPECT_TRUE(lv::adapter_filtered_out("vmnet1", "VMware Network Adapter"));
  EXPECT_TRUE(lv::adapter_filtered_out("x", "Bluetooth Device (Personal Area Network)"));
  EXPECT_TRUE(lv::adapter_filtered_out("x", "TAP-Windows Adapter V9"));
  EXPECT_TRUE(lv::adapter_filtered_out("WAN Miniport (IP)", ""));
  EXPECT_TRUE(lv::adapter_filtered_out("x", "Some VPN client"));
  EXPECT_TRUE(lv::adapter_filtered_out("virbr0", "Linux virtual bridge"));
  // "tap" counts only with its hyphen.
  EXPECT_FALSE(lv::adapter_filtered_out("tap0", "Tapestry Ethernet"));
  EXPECT_FALSE(lv::adapter_filtered_out("eth0", "Intel I210 Gigabit Network Connection"));
  EXPECT_FALSE(lv::adapter_filtered_out("ecm0", "ecm0"));
}

// Every filter word hides an adapter in any letter case, whether it stands in
// the name or in the description; words that only resemble them do not.
TEST(AdapterFilter, EachOfTheThirteenWordsHidesInNameOrDescription) {
  const char* const words[] = {"WAN Miniport", "Wi-Fi",   "WiFi",   "Wireless", "BlueTooth",
                               "VMware",       "Virtual", "LoopBack", "TAP-",   "VPN",
                               "Wintun",       "Teredo",  "ISATAP"};
  for (const char* w : words) {
    const std::string word(w);
    EXPECT_TRUE(lv::adapter_filtered_out("eth" + word + "1", "Gigabit Ethernet")) << word;
    EXPECT_TRUE(lv::adapter_filtered_out("eth1", "Adapter " + word + " 2")) << word;
  }
  EXPECT_FALSE(lv::adapter_filtered_out("wan0", "Miniport"));
  EXPECT_FALSE(lv::adapter_filtered_out("wi_fi0", "Wi Fi"));
  EXPECT_FALSE(lv::adapter_filtered_out("enp3s0", "Realtek PCIe GbE Family Controller"));
}

// Holds one thread of this process inside a signal handler until released:
// a cycle thread that the scheduler keeps from running for as long as a
// test wants. SIGUSR2 goes to each candidate thread again and again until the
// target holds: a signal can be lost for good (under TSan one that arrives
// while the thread starts is never handled). Only the target, and only while
// a hold is armed, stays in the handler, so a signal still pending once the
// hold is over returns at once; the handler therefore stays installed for
// the life of the program (restoring the default action would let such a
// signal end it).
class ThreadHold {
 public:
  ThreadHold(std::vector<pid_t> candidates, std::thread::id target) : candidates_(std::move(candidates)) {
    static const bool installed = [] {
      struct sigaction sa {};
      sa.sa_handler = &ThreadHold::handler;
      sa.sa_flags = SA_RESTART;
      sigemptyset(&sa.sa_mask);
      return ::sigaction(SIGUSR2, &sa, nullptr) == 0;
    }();
    installed_ = installed;
    release_.store(false);
    target_.store(target);
    armed_.store(true);
  }
  ~ThreadHold() {
    release();
    while (held_.load()) std::this_thread::sleep_for(milliseconds(1));
  }
  bool held_within(milliseconds limit) {
    if (!installed_ || candidates_.empty()) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (pid_t tid : candidates_) ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2);
      if (wait_for([] { return held_.load(); }, milliseconds(20))) return true;
    }
    return false;
  }
  void release() {
    armed_.store(false);
    release_.store(true);
  }

 private:
  static void handler(int) {
    if (!armed_.load() || std::this_thread::get_id() != target_.load()) return;
    held_.store(true);
    const timespec ms{0, 1000000};
    while (!release_.load()) ::nanosleep(&ms, nullptr);
    held_.store(false);
  }
  static std::atomic<bool> armed_;
  static std::atomic<bool> held_;
  static std::atomic<bool> release_;
  static std::atomic<std::thread::id> target_;
  std::vector<pid_t> candidates_;
  bool installed_ = false;
};
std::atomic<bool> ThreadHold::armed_{false};
std::atomic<bool> ThreadHold::held_{false};
std::atomic<bool> ThreadHold::release_{false};
std::atomic<std::thread::id> ThreadHold::target_{};

// A TxPDO image with layout code 0x00: 27 joints of position, velocity and
// current from byte 2, status bytes from byte 164.
std::vector<uint8_t> tpdo_image(uint16_t first_position) {
  std::vector<uint8_t> img(192, 0);
  img[0] = 0x00;
  for (int j = 0; j < 27; ++j) {
    const uint16_t p = static_cast<uint16_t>(first_position + 10 * j);
    img[2 + 6 * j] = static_cast<uint8_t>(p);
    img[3 + 6 * j] = static_cast<uint8_t>(p >> 8);
    img[6 + 6 * j] = 7;
    img[164 + j] = 0x31;
  }
  return img;
}

class LvEthercat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!ns_.create(&why)) GTEST_SKIP() << "EtherCAT tests need a private network namespace: " << why;
  }
  void TearDown() override {
    lv_close();
    link_.reset();
    if (sim_) sim_->stop();
  }
  // One slave, and a link of the test's own in OP (link_). It lives on the
  // heap: TSan forgets the mutexes of freed memory, but not of a stack frame
  // that a later test's link reuses (a mutex's destructor tells it nothing),
  // and would mix up their lock order with another member's. `added`, when
  // given, receives the threads start_cycle() started: the cycle thread.
  bool start_bus_and_link(std::vector<pid_t>* added = nullptr) {
    link_.reset(new lv::EtherCATLink());
    return start_slaves() && start_link(*link_, added);
  }
  bool start_slaves(int count = 1) { return start_slaves(std::vector<ecat_sim::SlaveConfig>(static_cast<size_t>(count))); }
  bool start_slaves(const std::vector<ecat_sim::SlaveConfig>& slaves) {
    sim_.reset(new ecat_sim::SimBus(slaves));
    bool ok = false;
    ns_.run_inside([&] { ok = sim_->start(ecat_sim::VethNamespace::slave_if()); });
    return ok;
  }
  // Discovery and lv_init inside the namespace; the link's threads start
  // there and stay in it.
  int index_of_master_port() {
    int index = -1;
    ns_.run_inside([&] {
      const int n = lv_ethercat_scan_device_count();
      for (int i = 0; i < n; ++i) {
        char buf[128];
        if (lv_ethercat_get_device_string(i, buf, sizeof buf) == 0 &&
            std::string(buf) == ecat_sim::VethNamespace::master_if()) {
          index = i;
        }
      }
    });
    return index;
  }
  // `added`, when given, receives the threads that lv_init started.
  int init_inside(int index, int slave, std::vector<pid_t>* added = nullptr) {
    int r = 999;
    const std::set<pid_t> before = kittest::thread_ids();
    ns_.run_inside([&] { r = lv_init(0, index, slave); });
    if (added) *added = threads_since(before);
    return r;
  }
  // lv_init on slave 1 of a running bus, once its first inputs have reached
  // the hand library (the commands of lv_init have long gone out by then).
  void init_and_wait_for_inputs(std::vector<pid_t>* added = nullptr) {
    const int index = index_of_master_port();
    ASSERT_GE(index, 0);
    sim_->set_inputs(1, tpdo_image(1500));
    ASSERT_EQ(init_inside(index, 1, added), 0);
    int pos = 0;
    ASSERT_TRUE(wait_for([&] { return lv_get_now_position(1, &pos) == 0 && pos != 0; }, milliseconds(5000)));
  }
  static lv::EtherCATLink& open_link() { return *lv::current_instance()->link; }
  // The RxPDO image the open hand built last; empty when it cannot be read.
  static std::vector<uint8_t> last_image_built() {
    uint8_t pre[64] = {};
    int len = sizeof pre;
    if (morvane_get_pre_send_rpdo_data(lv::current_instance()->hand, pre, &len) != 0) return {};
    return std::vector<uint8_t>(pre, pre + len);
  }
  using Images = std::vector<std::vector<uint8_t>>;
  // The last `n` images slave 1 took, oldest first (all of them when fewer).
  Images last_images(size_t n) const {
    const Images all = sim_->output_changes(1);
    return Images(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
  }

  // lv_init on hand `slave` of the running bus: its inputs (first joint at
  // `position`) reach the hand library and a command reaches its outputs.
  void expect_hand_runs(int slave, uint16_t position) {
    const int index = index_of_master_port();
    ASSERT_GE(index, 0);
    sim_->set_inputs(slave, tpdo_image(position));
    ASSERT_EQ(init_inside(index, slave), 0);
    int pos = 0;
    EXPECT_TRUE(wait_for([&] { return lv_get_now_position(1, &pos) == 0 && pos != 0; }, milliseconds(5000)));
    EXPECT_EQ(pos, position);
    const uint64_t updates = sim_->output_updates(slave);
    EXPECT_EQ(lv_set_enable(0, 1), 0);
    EXPECT_TRUE(wait_for([&] { return sim_->output_updates(slave) > updates; }, milliseconds(3000)));
  }

  // Opens the link on the master end of the veth pair and brings it to OP;
  // its cycle thread (and so any recovery) runs inside the namespace.
  bool start_link(lv::EtherCATLink& link, std::vector<pid_t>* added = nullptr) {
    bool op = false;
    ns_.run_inside([&] {
      const auto descriptions = link.list_adapters();
      for (size_t i = 0; i < descriptions.size(); ++i) {
        if (descriptions[i] == "ecm0" && link.open(static_cast<int>(i))) op = link.go_operational();
      }
      const std::set<pid_t> before = kittest::thread_ids();
      link.start_cycle();
      if (added) *added = threads_since(before);
    });
    return op;
  }
  static std::vector<pid_t> threads_since(const std::set<pid_t>& before) {
    std::vector<pid_t> added;
    for (pid_t t : kittest::thread_ids())
      if (!before.count(t)) added.push_back(t);
    return added;
  }

  ecat_sim::VethNamespace ns_;
  std::unique_ptr<ecat_sim::SimBus> sim_;
  std::unique_ptr<lv::EtherCATLink> link_;
};

TEST_F(LvEthercat, DiscoveryListsTheVethPortButNotLoopback) {
  int n = 0;
  std::vector<std::string> names;
  ns_.run_inside([&] {
    n = lv_ethercat_scan_device_count();
    for (int i = 0; i < n; ++i) {
      char buf[128];
      if (lv_ethercat_get_device_string(i, buf, sizeof buf) == 0) names.push_back(buf);
    }
  });
  EXPECT_EQ(static_cast<int>(names.size()), n);
  EXPECT_NE(std::find(names.begin(), names.end(), "ecm0"), names.end());
  for (const auto& s : names) EXPECT_EQ(s.find("loopback"), std::string::npos) << s;
}

// The simulator tool in a process of its own on the slave end, as the
// README has users run it: its hand enables, homes and follows a move.
TEST_F(LvEthercat, SimSlaveToolRunsAHandThatMoves) {
  demotest::ChildProcess tool;
  bool started = false;
  ns_.run_inside([&] {
    started = tool.start({ETHERCAT_SIM_SLAVE_PATH, ecat_sim::VethNamespace::slave_if()}, {}, true);
  });
  ASSERT_TRUE(started);
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  // lv_init finds no slave (-1) until the tool's bus runs.
  ASSERT_TRUE(wait_for([&] { return init_inside(index, 1) == 0; }, milliseconds(10000))) << tool.err();
  // The hand stands where it powered up until homed.
  int pos = 0;
  EXPECT_TRUE(wait_for([&] { return lv_get_now_position(1, &pos) == 0 && pos != 0; }, milliseconds(5000)));
  enable_home_and_move(3000);
  int other = -1;
  EXPECT_EQ(lv_get_now_position(2, &other), 0);
  EXPECT_EQ(other, 0);  // homed, and not moved
  lv_close();
  ASSERT_TRUE(tool.send_signal(SIGTERM));
  EXPECT_EQ(tool.wait_exit(milliseconds(10000)), 0) << tool.err();
}

TEST_F(LvEthercat, NoSlaveGivesMinusOne) {
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  EXPECT_EQ(init_inside(index, 1), -1);
  EXPECT_EQ(lv_is_connected(), 0);
}

TEST_F(LvEthercat, RunsTheHandThroughProcessData) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  sim_->set_inputs(1, tpdo_image(1500));
  ASSERT_EQ(init_inside(index, 1), 0);
  EXPECT_EQ(lv_is_connected(), 1);
  EXPECT_EQ(sim_->al_status(1) & 0x0F, 0x08);

  // Inputs reach the hand library after the first poll delay (1 s).
  int pos = 0;
  EXPECT_TRUE(wait_for([&] { return lv_get_now_position(1, &pos) == 0 && pos != 0; }, milliseconds(5000)));
  int cur = 0;
  EXPECT_EQ(lv_get_now_current(2, &cur), 0);
  EXPECT_EQ(cur, 7);

  // A command's RxPDO image reaches the slave's outputs.
  const uint64_t updates = sim_->output_updates(1);
  EXPECT_EQ(lv_set_enable(0, 1), 0);
  EXPECT_TRUE(wait_for([&] { return sim_->output_updates(1) > updates; }, milliseconds(3000)));
  const std::vector<uint8_t> out = sim_->outputs(1);
  ASSERT_EQ(out.size(), 64u);
  const std::vector<uint8_t> built = last_image_built();
  ASSERT_EQ(built.size(), 64u);
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == built; }, milliseconds(3000)));

  // A quiet bus: at most a few bad cycles on a loaded machine.
  EXPECT_LT(lv_get_lost_frames(), 50);
  lv_close();
  EXPECT_EQ(lv_is_connected(), 0);
  EXPECT_EQ(lv_get_lost_frames(), 0);
}

// A hand whose SII lists no process data at all: lv_init sizes it from the
// CoE PDO assignment and runs it.
TEST_F(LvEthercat, CoeOnlyHandRunsThroughLvInit) {
  ecat_sim::SlaveConfig hand;
  hand.coe = true;
  hand.pdo_categories = false;
  hand.sii_sm_lengths = false;
  ASSERT_TRUE(start_slaves({hand}));
  expect_hand_runs(1, 1200);
}

// Six hands make an image of 1536 bytes, more than one frame carries: the
// sixth hand's inputs cross into the second LRW frame of the cycle.
TEST_F(LvEthercat, SixHandsOnOneBusRunTheLastHand) {
  ASSERT_TRUE(start_slaves(6));
  expect_hand_runs(6, 1700);
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(6) != zeros; }, milliseconds(3000)));
  EXPECT_EQ(sim_->outputs(5), zeros);  // the image of hand 6 only
  EXPECT_LT(lv_get_lost_frames(), 50);
}

// The input thread waits a second before its first poll, then passes the
// inputs on every 10 ms.
TEST_F(LvEthercat, FirstInputsReachTheHandOnlyAfterTheFirstPollDelay) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  sim_->set_inputs(1, tpdo_image(1500));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(init_inside(index, 1), 0);
  // Checked only while less than 600 ms have passed since lv_init began, so a
  // slow machine can only shorten the check, never fail it.
  while (std::chrono::steady_clock::now() - t0 < milliseconds(600)) {
    int pos = -1;
    ASSERT_EQ(lv_get_now_position(1, &pos), 0);
    EXPECT_EQ(pos, 0);
    std::this_thread::sleep_for(milliseconds(20));
  }
  int pos = 0;
  EXPECT_TRUE(wait_for([&] { return lv_get_now_position(1, &pos) == 0 && pos != 0; }, milliseconds(5000)));
}

TEST_F(LvEthercat, SilentBusCountsLostCyclesAndRecovers) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  ASSERT_EQ(init_inside(index, 1), 0);
  sim_->set_silent(true);
  EXPECT_TRUE(wait_for([] { return lv_get_lost_frames() > 20; }, milliseconds(5000)));
  EXPECT_EQ(lv_is_connected(), 1);  // stays set while the link recovers
  sim_->set_silent(false);
  // A successful recovery resets the count; the bus is back in OP.
  EXPECT_TRUE(wait_for([&] { return lv_get_lost_frames() < 10 && (sim_->al_status(1) & 0x0F) == 0x08; },
                       milliseconds(20000)));
  const uint64_t updates = sim_->output_updates(1);
  EXPECT_EQ(lv_set_enable(0, 1), 0);
  EXPECT_TRUE(wait_for([&] { return sim_->output_updates(1) > updates; }, milliseconds(3000)));
}

TEST_F(LvEthercat, NineBadCyclesStayInNormalModeTenStartLostMode) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  ASSERT_EQ(init_inside(index, 1), 0);
  // Lost mode would add one per cycle and then reset the count on recovery;
  // normal mode adds nothing on good cycles. A reply that a loaded machine
  // delays next to the nine makes ten in a row, and a lost-mode stretch of
  // its own may be under way when the nine begin (its recovery then resets
  // the count beneath them), so a run may be repeated: a link that starts
  // lost mode at nine, or miscounts the nine, fails every run.
  bool counted = false;
  int c1 = 0, c2 = 0;
  for (int run = 0; run < 3; ++run) {
    const int base = lv_get_lost_frames();
    sim_->corrupt_wkc(9, -3);
    ASSERT_TRUE(wait_for([&] { return sim_->wkc_corruptions_left() == 0; }, milliseconds(3000)));
    counted = wait_for([&] { return lv_get_lost_frames() >= base + 9; }, milliseconds(500));
    c1 = lv_get_lost_frames();
    std::this_thread::sleep_for(milliseconds(400));
    c2 = lv_get_lost_frames();
    if (counted && c2 >= c1 && c2 - c1 < 9) break;
    // Let a recovery finish before the next run.
    ASSERT_TRUE(wait_for([&] { return (sim_->al_status(1) & 0x0F) == 0x08 && lv_get_lost_frames() < 10; },
                         milliseconds(20000)));
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_TRUE(counted);
  EXPECT_GE(c2, c1);
  EXPECT_LT(c2 - c1, 9);
  // Ten in a row: lost mode, then a recovery 40 cycles later resets the count.
  sim_->corrupt_wkc(10, -3);
  EXPECT_TRUE(wait_for([&] { return lv_get_lost_frames() >= c2 + 20; }, milliseconds(5000)));
  EXPECT_TRUE(wait_for([&] { return lv_get_lost_frames() < 10; }, milliseconds(20000)));
}

TEST_F(LvEthercat, BusWithoutProcessDataCannotCarryTheHand) {
  ecat_sim::SlaveConfig bare;
  bare.output_bytes = 0;
  bare.input_bytes = 0;
  bare.pdo_categories = false;
  ASSERT_TRUE(start_slaves({bare}));
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  EXPECT_EQ(init_inside(index, 1), -1);
  EXPECT_EQ(lv_is_connected(), 0);
}

TEST_F(LvEthercat, SlavesVanishingMidRunLeaveCloseQuick) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  ASSERT_EQ(init_inside(index, 1), 0);
  sim_->stop();
  // Lost mode and failed recoveries (nobody answers) count on.
  EXPECT_TRUE(wait_for([] { return lv_get_lost_frames() > 60; }, milliseconds(10000)));
  EXPECT_EQ(lv_is_connected(), 1);
  const uint8_t img[64] = {};
  lv::lv_send_rpdo(img, sizeof img);  // refused or staged; never blocks
  const auto t0 = std::chrono::steady_clock::now();
  lv_close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(lv_is_connected(), 0);
}

TEST_F(LvEthercat, WrongSlavePositionSendsNothing) {
  ASSERT_TRUE(start_slaves());
  const int index = index_of_master_port();
  ASSERT_GE(index, 0);
  ASSERT_EQ(init_inside(index, 5), 0);  // the bus has only slave 1
  const uint8_t img[64] = {1};
  EXPECT_FALSE(lv::lv_send_rpdo(img, sizeof img));
}

TEST_F(LvEthercat, LinkWritesOnlyTheBytesGivenAndRefusesTooMany) {
  ASSERT_TRUE(start_bus_and_link());
  lv::EtherCATLink& link = *link_;
  EXPECT_EQ(link.input_size(1), 192);
  EXPECT_EQ(link.input_size(2), 0);
  uint8_t ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<uint8_t>(0xC0 + i);
  ASSERT_TRUE(link.write_outputs(1, ten, 10));
  std::vector<uint8_t> expected(64, 0);
  std::copy(ten, ten + 10, expected.begin());
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == expected; }, milliseconds(3000)));
  uint8_t big[65] = {};
  EXPECT_FALSE(link.write_outputs(1, big, 65));
  EXPECT_FALSE(link.write_outputs(2, big, 10));
  EXPECT_FALSE(link.write_outputs(1, nullptr, 10));
  EXPECT_FALSE(link.write_outputs(1, big, 0));
  uint8_t in[192];
  EXPECT_TRUE(link.read_inputs(1, in, 192));
  EXPECT_FALSE(link.read_inputs(1, in, 0));
  EXPECT_FALSE(link.read_inputs(3, in, 10));
  link.stop();
  EXPECT_FALSE(link.in_op());
  EXPECT_FALSE(link.write_outputs(1, ten, 10));
  EXPECT_EQ(link.lost_count(), 0u);
}

// A recovery rebuilds the output image from zeros: a later write of part of
// the image sends zeros in the rest of it, and the lost count starts again.
TEST_F(LvEthercat, RecoveryStartsTheOutputImageFromZeros) {
  ASSERT_TRUE(start_bus_and_link());
  lv::EtherCATLink& link = *link_;
  const std::vector<uint8_t> full(64, 0x11);
  ASSERT_TRUE(link.write_outputs(1, full.data(), 64));
  ASSERT_TRUE(wait_for([&] { return sim_->outputs(1) == full; }, milliseconds(3000)));

  sim_->set_silent(true);
  ASSERT_TRUE(wait_for([&] { return link.lost_count() > 20; }, milliseconds(5000)));
  sim_->set_silent(false);
  ASSERT_TRUE(wait_for([&] { return link.in_op() && link.lost_count() < 10; }, milliseconds(20000)));

  uint8_t ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<uint8_t>(0xD0 + i);
  std::vector<uint8_t> expected(64, 0);
  std::copy(ten, ten + 10, expected.begin());
  ASSERT_TRUE(wait_for([&] { return link.write_outputs(1, ten, 10); }, milliseconds(3000)));
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == expected; }, milliseconds(3000)));
  link.stop();
  EXPECT_EQ(link.lost_count(), 0u);
}

// While the cycle is not taking images (lost mode here) a write is staged at
// once: nothing waits for a cycle that will not come.
TEST_F(LvEthercat, WritesDoNotWaitForACycleInLostMode) {
  ASSERT_TRUE(start_bus_and_link());
  lv::EtherCATLink& link = *link_;
  sim_->set_silent(true);
  // Ten bad cycles start lost mode; the first recovery comes 40 cycles later.
  ASSERT_TRUE(wait_for([&] { return link.lost_count() >= 12; }, milliseconds(5000)));
  const uint8_t img[64] = {0x42};
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) link.write_outputs(1, img, sizeof img);
  // A write that waited for the cycle to take the image before it would
  // wait until the recovery, 40 cycles away.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(60));
  link.stop();
}

// However late the cycle thread runs, a write does not replace the image
// before it: held back here far longer than a cycle, the cycle thread still
// carries both images, in order, once it runs again.
TEST_F(LvEthercat, AWriteWaitsForALateCycleToTakeTheImageBeforeIt) {
  std::vector<pid_t> cycle;
  ASSERT_TRUE(start_bus_and_link(&cycle));
  lv::EtherCATLink& link = *link_;
  const std::vector<uint8_t> first(64, 0x31), second(64, 0x32);
  std::atomic<int> writes_done{0};
  {
    ThreadHold hold(cycle, link.cycle_thread_id());
    ASSERT_TRUE(hold.held_within(milliseconds(3000)));
    std::thread writer([&] {
      EXPECT_TRUE(link.write_outputs(1, first.data(), 64));  // nothing pending: staged at once
      writes_done.fetch_add(1);
      EXPECT_TRUE(link.write_outputs(1, second.data(), 64));
      writes_done.fetch_add(1);
    });
    EXPECT_TRUE(wait_for([&] { return writes_done.load() >= 1; }, milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(writes_done.load(), 1);  // the second still waits for the held cycle
    hold.release();
    writer.join();
  }
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == second; }, milliseconds(3000)));
  EXPECT_EQ(last_images(2), (Images{first, second}));
  link.stop();
}

// A frame lost on the wire carried an image: the next cycles send that image
// again until an exchange comes back whole, and only then does the next
// write replace it.
TEST_F(LvEthercat, AnImageLostOnTheWireIsSentAgainBeforeTheNext) {
  ASSERT_TRUE(start_bus_and_link());
  lv::EtherCATLink& link = *link_;
  const std::vector<uint8_t> first(64, 0x41), second(64, 0x42);
  sim_->swallow_frames_carrying(first, 3);
  ASSERT_TRUE(link.write_outputs(1, first.data(), 64));
  ASSERT_TRUE(link.write_outputs(1, second.data(), 64));
  EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == second; }, milliseconds(3000)));
  EXPECT_EQ(last_images(2), (Images{first, second}));
  EXPECT_GE(link.lost_count(), 3u);  // the swallowed frames were bad cycles
  link.stop();
}

// stop() lets a late cycle carry the image still pending before the link
// leaves OP, and refuses every write from its start: an image accepted then
// could not be sent.
TEST_F(LvEthercat, StopCarriesThePendingImageAndRefusesLaterWrites) {
  std::vector<pid_t> cycle;
  ASSERT_TRUE(start_bus_and_link(&cycle));
  lv::EtherCATLink& link = *link_;
  const std::vector<uint8_t> first(64, 0x51), second(64, 0x52);
  std::atomic<int> late_write{-1};
  {
    ThreadHold hold(cycle, link.cycle_thread_id());
    ASSERT_TRUE(hold.held_within(milliseconds(3000)));
    ASSERT_TRUE(link.write_outputs(1, first.data(), 64));  // nothing pending: staged at once
    std::thread stopper([&] { link.stop(); });
    std::thread writer([&] {
      std::this_thread::sleep_for(milliseconds(20));
      late_write.store(link.write_outputs(1, second.data(), 64) ? 1 : 0);
    });
    // Refused as soon as stop() has begun, while the cycle is still held.
    EXPECT_TRUE(wait_for([&] { return late_write.load() != -1; }, milliseconds(3000)));
    EXPECT_EQ(late_write.load(), 0);
    hold.release();
    stopper.join();
    writer.join();
  }
  EXPECT_FALSE(link.in_op());
  EXPECT_EQ(last_images(1), Images{first});
}

// A host that commands and closes at once, with the cycle thread running
// late: lv_close sends the command first. (A mode setting is one image; an
// enable is two, the second of which would wait for the held cycle.)
TEST_F(LvEthercat, ACommandGivenJustBeforeCloseReachesTheHand) {
  ASSERT_TRUE(start_slaves());
  std::vector<pid_t> added;
  init_and_wait_for_inputs(&added);
  std::vector<uint8_t> sent;
  {
    ThreadHold hold(added, open_link().cycle_thread_id());
    ASSERT_TRUE(hold.held_within(milliseconds(3000)));
    std::thread host([&] {
      EXPECT_EQ(lv_set_control_mode(0, 2), 0);
      sent = last_image_built();
      lv_close();
    });
    // lv_close has ended the input thread and reached the link by now (or
    // soon after: then the test proves less, never fails).
    std::this_thread::sleep_for(milliseconds(100));
    hold.release();
    host.join();
  }
  EXPECT_EQ(lv_is_connected(), 0);
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(last_images(1), Images{sent});
}

// The end-for-good limit counts only cycles without a good one between.
// Bad cycles now and then, good ones between, never end the link, however
// many add up (the limit stays above a lost-mode stretch of 10 + 40 cycles
// that a loaded machine may add on its own). Slaves that come back to OP at
// every recovery but never return a whole frame end it past the limit, and
// lv_is_connected says so.
TEST_F(LvEthercat, TheLinkEndsOnlyWhenNoGoodFrameComesBack) {
  ASSERT_TRUE(start_slaves());
  init_and_wait_for_inputs();
  open_link().set_lost_limit(60);
  for (int i = 0; i < 70; ++i) {
    sim_->corrupt_wkc(1, -3);
    ASSERT_TRUE(wait_for([&] { return sim_->wkc_corruptions_left() == 0; }, milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(12));  // good cycles between
  }
  EXPECT_EQ(lv_is_connected(), 1);
  EXPECT_FALSE(open_link().ended_by_itself());
  const uint64_t updates = sim_->output_updates(1);
  EXPECT_EQ(lv_set_enable(0, 1), 0);
  EXPECT_TRUE(wait_for([&] { return sim_->output_updates(1) > updates; }, milliseconds(3000)));

  sim_->corrupt_wkc(1 << 30, -3);
  // 10 bad cycles, 40 in lost mode, a recovery, then bad cycles again.
  EXPECT_TRUE(wait_for([] { return lv_is_connected() == 0; }, milliseconds(20000)));
  EXPECT_TRUE(open_link().ended_by_itself());
  EXPECT_EQ(lv_get_lost_frames(), 0);
  const uint8_t img[64] = {1};
  EXPECT_FALSE(lv::lv_send_rpdo(img, sizeof img));  // nothing would carry it
  lv_close();
  EXPECT_EQ(lv_is_connected(), 0);
}

// Two commands written back to back (enable, then home) are two images: the
// second must not replace the first before a cycle has carried it.
TEST_F(LvEthercat, BackToBackWritesEachReachTheSlave) {
  ASSERT_TRUE(start_bus_and_link());
  lv::EtherCATLink& link = *link_;
  std::vector<uint8_t> first(64, 0x11), second(64, 0x22);
  // Judged from the slave's record of every image it took, not by a thread
  // sampling its outputs, which a loaded machine may keep from looking
  // during the one cycle that `first` stood.
  bool carried_both = false;
  for (int round = 0; round < 5 && !carried_both; ++round) {
    ASSERT_TRUE(link.write_outputs(1, first.data(), 64));
    ASSERT_TRUE(link.write_outputs(1, second.data(), 64));
    EXPECT_TRUE(wait_for([&] { return sim_->outputs(1) == second; }, milliseconds(3000)));
    carried_both = last_images(2) == Images{first, second};
  }
  EXPECT_TRUE(carried_both);
  link.stop();
}

}  // namespace
