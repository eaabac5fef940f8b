// The tactile display as a user sees it: rs485_demo in a tmux pane of 80 and
// 120 columns against a simulated hand, the screen read back with
// capture-pane. Each frame moves the cursor up 7 lines over the one before,
// which only lands on the block's first line when no line of the block wraps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "child_process.h"
#include "pty_hand.h"

using demotest::ChildProcess;
using namespace std::chrono_literals;

namespace {

const std::string kRule(40, '-');
const char kHeader[] = "Press Esc to exit.";

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string shown(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& row : rows) s += "|" + row + "\n";
  return s;
}

// One tmux server of the test's own (a socket in a fresh folder, no user
// configuration) with one pane running a program. The server is killed at
// destruction, and with it the program.
class TmuxPane {
 public:
  explicit TmuxPane(std::string tmux) : tmux_(std::move(tmux)) {}
  ~TmuxPane() {
    if (!dir_.empty()) {
      run({"kill-server"});
      std::remove(socket_.c_str());
      std::remove(config_.c_str());
      ::rmdir(dir_.c_str());
    }
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The pane is columns x rows with no status line; it stays on screen
  // after the program ends.
  bool start(int columns, int rows, const std::vector<std::string>& argv) {
    char dir[] = "/tmp/kit-display-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;
    dir_ = dir;
    socket_ = dir_ + "/tmux.sock";
    config_ = dir_ + "/tmux.conf";
    FILE* conf = std::fopen(config_.c_str(), "w");
    if (conf == nullptr) return false;
    std::fputs("set -g status off\nset -g remain-on-exit on\n", conf);
    std::fclose(conf);
    std::vector<std::string> args = {"new-session", "-d", "-s", "display", "-x", std::to_string(columns),
                                     "-y", std::to_string(rows)};
    args.insert(args.end(), argv.begin(), argv.end());
    return run(args);
  }

  bool send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "display"};
    args.insert(args.end(), keys.begin(), keys.end());
    return run(args);
  }

  // The pane's rows as shown, trailing blanks dropped.
  std::vector<std::string> screen() {
    std::string text;
    std::vector<std::string> rows;
    if (!run({"capture-pane", "-p", "-t", "display"}, &text)) return rows;
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) rows.push_back(row);
    return rows;
  }

  bool wait_for_screen(const std::string& text, std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      for (const std::string& row : screen())
        if (row.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The program's exit status once it has ended, "signal N" when a signal
  // ended it, or "running" and the screen at the time-out. The pane shows as dead once the
  // program closed its terminal, its status only once tmux reaped it; a tmux
  // built with utempter can miss the SIGCHLD that comes while it updates
  // utmp for the closed pane, so the server is sent another.
  std::string wait_exit(std::chrono::milliseconds timeout) {
    std::string state;
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      run({"display-message", "-p", "-t", "display", "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pid}"},
          &state);
      state = state.substr(0, state.find('\n'));
      if (state.compare(0, 4, "1:::") == 0) {
        ::kill(std::atoi(state.c_str() + 4), SIGCHLD);
      } else if (state.compare(0, 2, "1:") == 0) {
        const size_t status_end = state.find(':', 2);
        if (status_end > 2) return state.substr(2, status_end - 2);
        return "signal " + state.substr(status_end + 1, state.find(':', status_end + 1) - status_end - 1);
      }
      std::this_thread::sleep_for(50ms);
    }
    return "running (" + state + "): " + shown(screen());
  }

 private:
  bool run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {tmux_, "-S", socket_, "-f", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p;
    if (!p.start(argv, {}, true)) return false;
    const bool ok = p.wait_exit(10s) == 0;
    if (out != nullptr) *out = p.out();
    return ok;
  }

  std::string tmux_, dir_, socket_, config_;
};


// Empty when the screen holds the dialogue up to the header, right below it
// the one block (the rule, then channels 1, 3, 5, 7, 9 and 11, no row wider
// than columns - 1, the longest cut at exactly that), and below the block
// nothing but the given rows (then blank rows). Else what is wrong.
std::string check_block(const std::vector<std::string>& rows, int columns, const std::vector<std::string>& below) {
  size_t header = rows.size(), rules = 0, sensor_rows = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == kHeader) header = i;
    if (rows[i].compare(0, kRule.size(), kRule) == 0) ++rules;
    if (rows[i].find("[Sensor") != std::string::npos) ++sensor_rows;
  }
  if (header == rows.size()) return "no header";
  if (rules != 1) return std::to_string(rules) + " rules on the screen";
  if (sensor_rows != 6) return std::to_string(sensor_rows) + " rows of channels on the screen";
  if (header + 7 >= rows.size()) return "the block does not fit below the header";
  if (rows[header + 1] != kRule) return "the rule is not right below the header";
  size_t longest = 0;
  int i = 2;
  for (int id : {1, 3, 5, 7, 9, 11}) {
    char head[32];
    std::snprintf(head, sizeof head, "  [Sensor %2d] pressure[", id);
    const std::string& row = rows[header + static_cast<size_t>(i++)];
    if (row.compare(0, std::string(head).size(), head) != 0) return "channel " + std::to_string(id) + " out of place";
    if (row.size() > static_cast<size_t>(columns - 1)) return "channel " + std::to_string(id) + " too wide";
    if (row.size() > longest) longest = row.size();
  }
  if (longest != static_cast<size_t>(columns - 1))
    return "longest channel row " + std::to_string(longest) + " columns, not cut at " + std::to_string(columns - 1);
  size_t at = header + 8;
  for (const std::string& expected : below) {
    if (at >= rows.size() || rows[at] != expected) return "not '" + expected + "' below the block";
    ++at;
  }
  for (; at < rows.size(); ++at)
    if (!rows[at].empty() && rows[at].compare(0, 12, "Pane is dead") != 0) return "left below the block: " + rows[at];
  return "";
}

class DisplayInTmux : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    tmux_path_ = find_in_path("tmux");
    if (tmux_path_.empty()) GTEST_SKIP() << "tmux is not installed: the display is not checked in a terminal";
    ASSERT_TRUE(hand_.start()) << hand_.error();
  }

  demos::PtyHand hand_{{1}, 6};  // hand type 0: full lines of about 100 to 190 characters
  std::string tmux_path_;
};

TEST_P(DisplayInTmux, RedrawsOneBlockInPlace) {
  const int columns = GetParam();
  TmuxPane pane(tmux_path_);
  ASSERT_TRUE(pane.start(columns, 40, {RS485_DEMO_PATH, hand_.slave_path()}));
  ASSERT_TRUE(pane.wait_for_screen("Please select the serial port", 20s)) << shown(pane.screen());
  ASSERT_TRUE(pane.send_keys({"0", "Enter"}));
  ASSERT_TRUE(pane.wait_for_screen("Select test mode", 20s)) << shown(pane.screen());
  ASSERT_TRUE(pane.send_keys({"1", "Enter"}));
  ASSERT_TRUE(pane.wait_for_screen("[Sensor 11]", 20s)) << shown(pane.screen());

  // Frames every 50 ms: the screen is looked at while they go on...
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> rows = pane.screen();
    ASSERT_EQ(check_block(rows, columns, {}), "") << "while running, look " << look << ":\n" << shown(rows);
  }
  // ...and once the program has ended on Esc, when nothing moves any more.
  ASSERT_TRUE(pane.send_keys({"Escape"}));
  EXPECT_EQ(pane.wait_exit(20s), "0");
  const std::vector<std::string> rows = pane.screen();
  EXPECT_EQ(check_block(rows, columns, {"", "Esc pressed, exiting..."}), "") << shown(rows);
}

INSTANTIATE_TEST_SUITE_P(Columns, DisplayInTmux, ::testing::Values(80, 120),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
