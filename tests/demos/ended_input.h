// What every demo does when its console input ends at a prompt whose answer
// would open a device or start something: it ends with exit code -1 and
// says so on the error stream, and nothing else.
#ifndef TESTS_DEMOS_ENDED_INPUT_H
#define TESTS_DEMOS_ENDED_INPUT_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"

namespace demotest {

// Gives the answers in `script`, ends the input, and expects that ending.
inline void expect_ends_at_ended_input(ChildProcess& p, const std::string& script) {
  ASSERT_TRUE(p.write_stdin(script));
  p.close_stdin();
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 255) << p.out();
  EXPECT_EQ(p.err(), "Console input ended before an answer; nothing was started.\n");
}

}  // namespace demotest

#endif  // TESTS_DEMOS_ENDED_INPUT_H
