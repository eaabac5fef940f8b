// sim_hand_pty: simulated hands on an RS485 line behind a pseudo-terminal,
// for running rs485_demo and rs485_bus_demo without hardware.
//
//   sim_hand_pty [--link PATH] [--nodes 1|2] [--model-code 5|6] [--seconds N]
//
// Prints the slave device path (and makes PATH a symbolic link to it), then
// answers as the simulated hand(s) until SIGINT or SIGTERM, or for N seconds.
// PATH may be missing or a symbolic link (a stale one from an earlier run is
// replaced); anything else there is refused and left as it is. At exit the
// link is removed, before the terminal closes, only while it still leads to
// this simulator's terminal, so a newer simulator that took PATH over keeps it.
// --nodes 2 puts hands with node ids 1 and 2 on the line (rs485_bus_demo).
// The hands are simulated: no hardware is involved.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "pty_hand.h"

namespace {

void usage() {
  std::cerr << "usage: sim_hand_pty [--link PATH] [--nodes 1|2] [--model-code 5|6] [--seconds N]" << std::endl;
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a symbolic link";
}

// Makes `link` a symbolic link to `target`. False, with the reason on
// standard error and nothing at `link` touched, when something other than a
// symbolic link is there or the link cannot be made.
//
// An existing link is replaced without a moment in which `link` is missing:
// a new link under a temporary name in the same folder is renamed over it.
// Between the lstat() that finds a link and the rename() another process
// could put a file at `link`, which the rename would then replace; no rename
// call refuses only non-links, so this narrow window stays. Where nothing is
// there, symlink() itself refuses anything that appears meanwhile.
bool claim_link(const std::string& link, const std::string& target) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        std::cerr << "sim_hand_pty: cannot use " << link << ": " << std::strerror(errno) << std::endl;
        return false;
      }
      if (::symlink(target.c_str(), link.c_str()) == 0) return true;
      if (errno == EEXIST) continue;  // something appeared: look at it again
      std::cerr << "sim_hand_pty: cannot create link " << link << ": " << std::strerror(errno) << std::endl;
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      std::cerr << "sim_hand_pty: " << link << " is " << kind_of(st.st_mode)
                << ", not a symbolic link: left as it is; name another --link PATH" << std::endl;
      return false;
    }
    const std::string temp = link + ".sim_hand_pty-" + std::to_string(::getpid());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
      std::cerr << "sim_hand_pty: cannot create link " << temp << ": " << std::strerror(errno) << std::endl;
      return false;
    }
    if (::rename(temp.c_str(), link.c_str()) == 0) return true;
    const int e = errno;
    ::unlink(temp.c_str());
    std::cerr << "sim_hand_pty: cannot replace link " << link << ": " << std::strerror(e) << std::endl;
    return false;
  }
  std::cerr << "sim_hand_pty: " << link << " keeps changing; not replaced" << std::endl;
  return false;
}

// Removes `link` while it still leads to `target`. A simulator that replaces
// the link between the readlink() and the unlink() loses it; that window is
// a few instructions wide at exit.
void release_link(const std::string& link, const std::string& target) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf || target != std::string(buf, static_cast<size_t>(n))) return;
  ::unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  int nodes = 1;
  int model_code = 6;
  long seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--link") {
      link = v;
    } else if (a == "--nodes") {
      nodes = std::atoi(v.c_str());
    } else if (a == "--model-code") {
      model_code = std::atoi(v.c_str());
    } else if (a == "--seconds") {
      seconds = std::atol(v.c_str());
    } else {
      usage();
      return 2;
    }
  }
  if (nodes < 1 || nodes > 2 || (model_code != 5 && model_code != 6) || seconds < 0) {
    usage();
    return 2;
  }

  // Signals are taken synchronously below, never by a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<uint8_t> ids = {1};
  if (nodes == 2) ids.push_back(2);
  demos::PtyHand hand(ids, static_cast<uint16_t>(model_code));
  if (!hand.start()) {
    std::cerr << "sim_hand_pty: " << hand.error() << std::endl;
    return 1;
  }
  if (!link.empty() && !claim_link(link, hand.slave_path())) return 1;
  std::cout << "SIMULATED hand" << (nodes == 2 ? "s (node ids 1 and 2)" : " (node id 1)")
            << ", model code " << model_code << ", on " << hand.slave_path()
            << (link.empty() ? "" : " (link " + link + ")") << std::endl;

  timespec wait{1, 0};
  for (long waited = 0; seconds == 0 || waited < seconds; ++waited) {
    if (sigtimedwait(&set, nullptr, &wait) > 0) break;
  }
  // The link goes while the terminal is still ours: once it is closed, the
  // system may give the same /dev/pts/N to a newer simulator, whose link
  // would then look like ours and be removed.
  if (!link.empty()) release_link(link, hand.slave_path());
  hand.stop();
  std::cout << "Simulated hand stopped; " << hand.bytes_from_host() << " bytes came from the host." << std::endl;
  return 0;
}
