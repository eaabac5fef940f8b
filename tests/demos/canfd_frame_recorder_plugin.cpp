// A plugin for the simulator build of libTavrix.so (TAVRIX_SIM_PLUGIN): a
// node on the simulated bus that appends one line per frame it sees to the
// file named by CANFD_FRAME_RECORD. The simulated hand sends nothing until
// the host has sent something, so an empty file means that nothing went out.
#include <cstdio>
#include <cstdlib>

#include "simcan/sim_can_bus.h"

namespace {

class FrameRecorder : public simcan::CanNode {
 public:
  explicit FrameRecorder(const char* path) : path_(path) {}
  void on_frame(const simcan::CanFrame& frame) override {
    // Opened per frame, so every line is on disk however the program ends.
    if (FILE* f = std::fopen(path_, "a")) {
      std::fprintf(f, "0x%x\n", static_cast<unsigned>(frame.id));
      std::fclose(f);
    }
  }

 private:
  const char* path_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void tavrix_sim_plugin_attach(simcan::CanBus* bus) {
  const char* path = std::getenv("CANFD_FRAME_RECORD");
  if (path != nullptr && *path != '\0') bus->attach(std::make_shared<FrameRecorder>(path));
}
