// A count a benchmark takes from the environment, for a quicker or longer
// run than its default.
#ifndef KIT_BENCH_ENV_COUNT_H
#define KIT_BENCH_ENV_COUNT_H

#include <cstdlib>

namespace kitbench {

// The positive number in environment variable `name`, else `fallback`.
inline int count_from_env(const char* name, int fallback) {
  const char* env = std::getenv(name);
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace kitbench

#endif  // KIT_BENCH_ENV_COUNT_H
