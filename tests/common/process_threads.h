// The threads of this process as /proc/self/task lists them: a test checks
// that no thread outlives what started it, or finds the one a call added.
#ifndef KIT_TESTS_PROCESS_THREADS_H
#define KIT_TESTS_PROCESS_THREADS_H

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <set>

namespace kittest {

inline std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    ::closedir(d);
  }
  return ids;
}

inline int thread_count() { return static_cast<int>(thread_ids().size()); }

}  // namespace kittest

#endif  // KIT_TESTS_PROCESS_THREADS_H
