// sim_hand_pty's --link PATH: it replaces only a symbolic link, and at exit
// removes the link only while the link still leads to its own terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"

using demotest::ChildProcess;
using namespace std::chrono_literals;

namespace {

std::string read_link(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class SimHandPtyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/sim_hand_pty_link.XXXXXX";
    ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
    link_ = dir_ + "/hand.pty";
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  bool start(ChildProcess& sim) {
    return sim.start({SIM_HAND_PTY_PATH, "--link", link_, "--seconds", "60"}, {}, true) &&
           sim.wait_for_output("SIMULATED hand", 10s);
  }

  std::string dir_, link_;
};

// A file or a folder named by mistake is refused, not replaced.
TEST_F(SimHandPtyLink, RefusesAndKeepsWhatIsNotALink) {
  {
    std::ofstream(link_) << "precious\n";
  }
  ChildProcess sim;
  ASSERT_TRUE(sim.start({SIM_HAND_PTY_PATH, "--link", link_, "--seconds", "60"}, {}, true));
  EXPECT_EQ(sim.wait_exit(10s), 1);
  EXPECT_NE(sim.err().find(link_ + " is a regular file, not a symbolic link"), std::string::npos) << sim.err();
  EXPECT_EQ(sim.out().find("SIMULATED"), std::string::npos);
  std::stringstream kept;
  kept << std::ifstream(link_).rdbuf();
  EXPECT_EQ(kept.str(), "precious\n");
  ASSERT_EQ(::unlink(link_.c_str()), 0);

  ASSERT_EQ(::mkdir(link_.c_str(), 0700), 0);
  ChildProcess sim2;
  ASSERT_TRUE(sim2.start({SIM_HAND_PTY_PATH, "--link", link_, "--seconds", "60"}, {}, true));
  EXPECT_EQ(sim2.wait_exit(10s), 1);
  EXPECT_NE(sim2.err().find("is a directory"), std::string::npos) << sim2.err();
  struct stat st;
  ASSERT_EQ(::lstat(link_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A second simulator takes the link over; the first one's exit leaves it,
// the second one's removes it.
TEST_F(SimHandPtyLink, LinkTakenOverSurvivesTheFirstSimulatorsExit) {
  ChildProcess first, second;
  ASSERT_TRUE(start(first)) << first.err();
  const std::string first_pty = read_link(link_);
  ASSERT_EQ(first_pty.compare(0, 5, "/dev/"), 0) << first_pty;

  ASSERT_TRUE(start(second)) << second.err();
  const std::string second_pty = read_link(link_);
  ASSERT_EQ(second_pty.compare(0, 5, "/dev/"), 0) << second_pty;
  EXPECT_NE(second_pty, first_pty);

  ASSERT_TRUE(first.send_signal(SIGTERM));
  EXPECT_EQ(first.wait_exit(10s), 0) << first.err();
  EXPECT_EQ(read_link(link_), second_pty);

  ASSERT_TRUE(second.send_signal(SIGTERM));
  EXPECT_EQ(second.wait_exit(10s), 0) << second.err();
  struct stat st;
  EXPECT_NE(::lstat(link_.c_str(), &st), 0);
  // Nothing else is left in the folder (no temporary link).
  EXPECT_EQ(std::system(("rmdir '" + dir_ + "'").c_str()), 0);
}

// At exit the link goes before the terminal closes: once the master is
// closed, the system may give the same /dev/pts/N to a newer simulator,
// whose link would then pass the "still leads to my terminal" check. A
// probe preloaded into the simulator looks at the link at the moment the
// master closes.
TEST_F(SimHandPtyLink, LinkIsGoneBeforeTheTerminalCloses) {
  ChildProcess sim;
  ASSERT_TRUE(sim.start({SIM_HAND_PTY_PATH, "--link", link_, "--seconds", "60"},
                        {std::string("LD_PRELOAD=") + PTY_CLOSE_PROBE_PATH, "PTY_CLOSE_PROBE_LINK=" + link_}, true));
  ASSERT_TRUE(sim.wait_for_output("SIMULATED hand", 10s)) << sim.err();
  ASSERT_FALSE(read_link(link_).empty());
  ASSERT_TRUE(sim.send_signal(SIGTERM));
  EXPECT_EQ(sim.wait_exit(10s), 0) << sim.err();
  EXPECT_EQ(sim.err(), "probe: link gone at master close\n");
}

}  // namespace
