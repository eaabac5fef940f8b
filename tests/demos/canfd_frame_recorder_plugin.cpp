// A plugin for the simulator build of libTavrix.so (TAVRIX_SIM_PLUGIN): a
// node on the simulated bus that writes "attached" to the file named by
// CANFD_FRAME_RECORD when it joins the bus, then appends one line per frame
// it sees. The simulated hand sends nothing until the host has sent
// something, so a file holding only the first line means that nothing went
// out; without that line the recorder was never there to see.
#include <cstdio>
#include <cstdlib>

#include "simcan/sim_can_bus.h"

namespace {

// Opened per line, so every line is on disk however the program ends.
void append_line(const char* path, const char* line) {
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

class FrameRecorder : public simcan::CanNode {
 public:
  explicit FrameRecorder(const char* path) : path_(path) {}
  void on_frame(const simcan::CanFrame& frame) override {
    char line[16];
    std::snprintf(line, sizeof line, "0x%x", static_cast<unsigned>(frame.id));
    append_line(path_, line);
  }

 private:
  const char* path_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void tavrix_sim_plugin_attach(simcan::CanBus* bus) {
  const char* path = std::getenv("CANFD_FRAME_RECORD");
  if (path == nullptr || *path == '\0') return;
  append_line(path, "attached");
  bus->attach(std::make_shared<FrameRecorder>(path));
}
