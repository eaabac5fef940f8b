// Runs simulated hands as EtherCAT slaves on one end of a veth pair until
// SIGINT or SIGTERM, so that lv_* (transport 0) and the master drive a hand
// without hardware. Each slave carries the simulated hand of the EtherCAT
// tests (model code 1: hand type 0, 6 joints): its RxPDO commands enable,
// home and move the joints, its TxPDO images report them. As root:
//   ip netns add ecat && ip -n ecat link add ecm0 type veth peer name ecs0 &&
//   ip -n ecat link set ecm0 up && ip -n ecat link set ecs0 up
//   ip netns exec ecat ethercat_sim_slave ecs0 &
//   ip netns exec ecat <program using lv_init(0, <index of ecm0>, 1)>
// (platform/ethercat/README.md gives the whole walk-through.)
// Usage: ethercat_sim_slave IFNAME [SLAVES]
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ethercat_sim/sim_bus.h"
#include "simhand/device_model.h"
#include "simhand/ethercat_hand.h"
#include "simhand/sim_hand_config.h"

namespace {
const uint16_t kModelCode = 1;  // EtherCAT, hand type 0: the flat library's default hand type
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s IFNAME [SLAVES]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  if (count < 1 || count > 16) {
    std::fprintf(stderr, "SLAVES must be 1..16\n");
    return 2;
  }
  std::vector<std::unique_ptr<simhand::SimEthercatHand>> hands;
  for (int i = 0; i < count; ++i) {
    hands.emplace_back(new simhand::SimEthercatHand(
        std::make_shared<simhand::DeviceModel>(simhand::SimHandConfig::for_model_code(kModelCode))));
  }
  ecat_sim::SimBus bus(std::vector<ecat_sim::SlaveConfig>(static_cast<size_t>(count)));
  // The hands run on the bus thread, one exchange per process-data frame.
  bus.set_application([&hands](int slave, const std::vector<uint8_t>& outputs, std::vector<uint8_t>* inputs) {
    uint8_t tx[simhand::kTxpdoImageSize];
    hands[static_cast<size_t>(slave - 1)]->exchange(outputs.data(), outputs.size(), simhand::SimClock::now(), tx);
    inputs->assign(tx, tx + sizeof tx);
  });
  // Signals are taken synchronously below; the bus thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!bus.start(argv[1])) {
    std::fprintf(stderr, "cannot open %s (needs CAP_NET_RAW and an existing interface)\n", argv[1]);
    return 1;
  }
  if (count == 1) {
    std::printf("SIMULATED hand (model code %u, 6 joints) as EtherCAT slave 1 on %s\n",
                static_cast<unsigned>(kModelCode), argv[1]);
  } else {
    std::printf("SIMULATED hands (model code %u, 6 joints) as EtherCAT slaves 1 to %d on %s\n",
                static_cast<unsigned>(kModelCode), count, argv[1]);
  }
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  bus.stop();
  return 0;
}
