// How long an lv_* command takes on EtherCAT when commands come back to back:
// each waits until a good exchange has carried the image before it, so one
// command costs about one 5 ms cycle. Against the simulated hand on a veth
// pair in a private network namespace; median and maximum in microseconds.
//
// Needs root (or CAP_SYS_ADMIN and CAP_NET_RAW). LV_BENCH_CALLS=N sets the
// number of calls (300 by default):
//   build/benchmarks/bench_lv_ethercat_commands
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "env_count.h"
#include "ethercat_sim/sim_bus.h"
#include "ethercat_sim/veth_namespace.h"
#include "morvane_lv/morvane_lv.h"

namespace {

using Clock = std::chrono::steady_clock;

// lv_init on the master end of a veth pair whose other end the simulated
// slave answers; false (and the benchmark skipped) when any step fails.
bool open_hand(benchmark::State& state, ecat_sim::VethNamespace& ns, ecat_sim::SimBus& sim) {
  std::string why;
  if (!ns.create(&why)) {
    state.SkipWithError(("needs a private network namespace: " + why).c_str());
    return false;
  }
  int result = -100;
  ns.run_inside([&] {
    if (!sim.start(ecat_sim::VethNamespace::slave_if())) return;
    const int n = lv_ethercat_scan_device_count();
    for (int i = 0; i < n; ++i) {
      char name[128];
      if (lv_ethercat_get_device_string(i, name, sizeof name) == 0 &&
          std::string(name) == ecat_sim::VethNamespace::master_if()) {
        result = lv_init(0, i, 1);
      }
    }
  });
  if (result != 0) state.SkipWithError("lv_init on the simulated slave failed");
  return result == 0;
}

// Times `command` called back to back.
template <typename Command>
void run_back_to_back(benchmark::State& state, Command command) {
  ecat_sim::VethNamespace ns;
  ecat_sim::SimBus sim{{ecat_sim::SlaveConfig()}};
  if (!open_hand(state, ns, sim)) return;
  const int n = kitbench::count_from_env("LV_BENCH_CALLS", 300);
  for (auto _ : state) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const Clock::time_point t0 = Clock::now();
      command(i);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    state.counters["calls"] = n;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
  }
  lv_close();
  sim.stop();
}

// One output image per call.
void BM_LvSetControlModeBackToBack(benchmark::State& state) {
  run_back_to_back(state, [](int i) { lv_set_control_mode(0, i % 2 + 1); });
}
BENCHMARK(BM_LvSetControlModeBackToBack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Two images per call, 5 ms apart (neutral, then the command).
void BM_LvSetEnableBackToBack(benchmark::State& state) {
  run_back_to_back(state, [](int i) { lv_set_enable(0, i % 2); });
}
BENCHMARK(BM_LvSetEnableBackToBack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
