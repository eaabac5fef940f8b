#include "ethercat_link.h"

#include <algorithm>
#include <cstring>

namespace lv {
namespace {

// Lower-case words that mark an adapter unfit for EtherCAT. "tap-" keeps its
// hyphen so that names merely containing "tap" stay listed.
const char* const kAdapterFilterWords[] = {
    "wan miniport", "wi-fi", "wifi",     "wireless", "bluetooth", "vmware", "virtual",
    "loopback",     "tap-",  "vpn",      "wintun",   "teredo",    "isatap",
};

std::string ascii_lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool adapter_filtered_out(const std::string& name, const std::string& description) {
  const std::string n = ascii_lower(name);
  const std::string d = ascii_lower(description);
  for (const char* word : kAdapterFilterWords) {
    if (n.find(word) != std::string::npos || d.find(word) != std::string::npos) return true;
  }
  return false;
}

EtherCATLink::EtherCATLink() = default;

EtherCATLink::~EtherCATLink() {
  stop();  // leaves the bus and closes the port
}

std::vector<std::string> EtherCATLink::list_adapters() {
  adapter_names_.clear();
  std::vector<std::string> descriptions;
  for (const ecat::Adapter& a : ecat::list_adapters()) {
    if (adapter_filtered_out(a.name, a.description)) continue;
    adapter_names_.push_back(a.name);
    descriptions.push_back(a.description);
  }
  return descriptions;
}

bool EtherCATLink::open(int index) {
  if (index < 0 || static_cast<size_t>(index) >= adapter_names_.size()) return false;
  adapter_in_use_ = adapter_names_[static_cast<size_t>(index)];
  if (master_.open(adapter_in_use_.c_str()) <= 0) return false;
  if (master_.config_init() <= 0) {
    master_.close();
    return false;
  }
  {
    std::lock_guard<std::mutex> outputs(output_lock_);
    std::lock_guard<std::mutex> table(table_lock_);
    std::lock_guard<std::mutex> inputs(input_lock_);
    // An image that does not fit (or a bus without process data) maps
    // nothing; such a bus cannot carry the hand.
    if (master_.config_map_group(iomap_, sizeof iomap_) <= 0) {
      master_.close();
      slaves_.clear();
      group_outputs_ = group_inputs_ = nullptr;
      group_output_size_ = group_input_size_ = 0;
      return false;
    }
    const ecat::GroupRecord& g = master_.group();
    group_outputs_ = g.outputs;
    group_inputs_ = g.inputs;
    group_output_size_ = static_cast<int32_t>(g.output_bytes);
    group_input_size_ = static_cast<int32_t>(g.input_bytes);
    expected_wkc_ = 2 * g.outputs_wkc + g.inputs_wkc;
    // The mapping zeroed the image; the outputs start again from zeros.
    output_staging_.assign(static_cast<size_t>(group_output_size_), 0);
    output_buffers_[0].assign(static_cast<size_t>(group_output_size_), 0);
    output_buffers_[1].assign(static_cast<size_t>(group_output_size_), 0);
    outputs_pending_.store(false);
    slaves_.clear();
    for (int i = 1; i <= master_.slave_count(); ++i) {
      const ecat::SlaveRecord& s = master_.slave(i);
      if (s.group != group_) continue;
      SlaveEntry e;
      e.slave = i;
      e.name = s.name;
      if (s.output_bytes > 0 && s.outputs && group_outputs_) {
        e.output_bytes = static_cast<int32_t>(s.output_bytes);
        e.output_offset = static_cast<int32_t>(s.outputs - group_outputs_);
      }
      if (s.input_bytes > 0 && s.inputs && group_inputs_) {
        e.input_bytes = static_cast<int32_t>(s.input_bytes);
        e.input_offset = static_cast<int32_t>(s.inputs - group_inputs_);
      }
      slaves_.push_back(e);
    }
  }
  image_taken_.notify_all();
  master_.config_dc();
  adapter_index_ = index;
  port_open_ = true;
  return true;
}

int EtherCATLink::exchange() {
  master_.send_process_data();
  // The receive writes the group inputs that read_inputs copies.
  std::lock_guard<std::mutex> inputs(input_lock_);
  return master_.receive_process_data(kReceiveTimeoutUs);
}

bool EtherCATLink::bring_to_op() {
  master_.state_check(0, ecat::kStateSafeOp, 8000000);
  exchange();
  master_.slave(0).state = ecat::kStateOp;
  master_.write_state(0);
  for (int attempt = 0; attempt < 10; ++attempt) {
    exchange();
    master_.state_check(0, ecat::kStateOp, 200000);
    if (master_.slave(0).state == ecat::kStateOp) {
      in_op_.store(true);
      lost_counter_.store(0);
      return true;
    }
  }
  return false;
}

bool EtherCATLink::go_operational() {
  if (!port_open_) return false;
  if (bring_to_op()) return true;
  master_.read_state();
  return false;
}

void EtherCATLink::start_cycle() {
  if (!in_op_.load() || running_.load()) return;
  if (cycle_thread_.joinable()) cycle_thread_.join();  // a thread that ended by itself
  ended_by_itself_.store(false);
  running_.store(true);
  // Taking from the start: a write made before the thread's first cycle
  // waits for it like any other.
  set_cycle_taking(true);
  try {
    cycle_thread_ = std::thread(&EtherCATLink::cycle_loop, this);
  } catch (...) {
    running_.store(false);
    set_cycle_taking(false);
  }
}

void EtherCATLink::stop() {
  {
    // From here every write is refused, and those waiting give up: an image
    // accepted now could not be sent. The cycle carries an image still
    // pending, then ends.
    std::lock_guard<std::mutex> outputs(output_lock_);
    stopping_.store(true);
  }
  image_taken_.notify_all();
  if (cycle_thread_.joinable()) cycle_thread_.join();
  running_.store(false);
  leave_bus();
  lost_counter_.store(0);
  std::lock_guard<std::mutex> outputs(output_lock_);
  stopping_.store(false);  // out of OP now: writes stay refused
}

void EtherCATLink::leave_bus() {
  if (in_op_.load()) {
    master_.slave(0).state = ecat::kStateInit;
    master_.write_state(0);
    in_op_.store(false);
  }
  close_port();
}

void EtherCATLink::close_port() {
  if (port_open_) {
    master_.close();
    port_open_ = false;
  }
}

bool EtherCATLink::recover() {
  leave_bus();
  if (!open(adapter_index_)) return false;
  if (bring_to_op()) return true;
  master_.read_state();
  close_port();
  return false;
}

void EtherCATLink::set_cycle_taking(bool taking) {
  {
    std::lock_guard<std::mutex> outputs(output_lock_);
    cycle_taking_.store(taking);
  }
  image_taken_.notify_all();
}

bool EtherCATLink::copy_pending_outputs() {
  if (!outputs_pending_.load()) return false;
  // Under the lock, so a copy never mixes two writes. The image stays
  // pending until an exchange with a good working counter has carried it:
  // a frame lost on the wire is sent again by the next cycle.
  std::lock_guard<std::mutex> outputs(output_lock_);
  const std::vector<uint8_t>& current = output_buffers_[current_buffer_];
  const size_t n = std::min(current.size(), static_cast<size_t>(group_output_size_));
  if (group_outputs_ && n) std::memcpy(group_outputs_, current.data(), n);
  return true;
}

void EtherCATLink::outputs_carried() {
  {
    std::lock_guard<std::mutex> outputs(output_lock_);
    outputs_pending_.store(false);
  }
  image_taken_.notify_all();
}

void EtherCATLink::cycle_loop() {
  // Whichever way the loop ends, writers stop waiting for it; a loop that
  // ends without stop() asking marks the link as ended.
  struct EndGuard {
    EtherCATLink& link;
    ~EndGuard() {
      {
        std::lock_guard<std::mutex> outputs(link.output_lock_);
        if (!link.stopping_.load()) link.ended_by_itself_.store(true);
      }
      link.set_cycle_taking(false);
    }
  } end_guard{*this};
  int bad_in_row = 0;
  bool lost_mode = false;
  int lost_cycles = 0;
  // Bad and lost-mode cycles since the last good exchange; a recovery that
  // reaches OP does not reset it, only a frame that comes back whole.
  uint64_t bad_since_good = 0;
  for (;;) {
    // Asked to end: at once in lost mode (nothing would carry the image),
    // else once no image is left pending.
    if (stopping_.load() && (lost_mode || !outputs_pending_.load())) return;
    if (lost_mode) {
      lost_counter_.fetch_add(1);
      ++bad_since_good;
      if (++lost_cycles >= kLostCyclesPerRecovery) {
        lost_cycles = 0;
        if (recover()) {
          bad_in_row = 0;
          lost_mode = false;
          set_cycle_taking(true);
        }
        continue;  // the recovery took its time already: no wait
      }
    } else {
      const bool carrying = copy_pending_outputs();
      const int wkc = exchange();
      if (wkc >= expected_wkc_ - 1) {
        bad_in_row = 0;
        bad_since_good = 0;
        if (carrying) outputs_carried();
      } else {
        if (bad_since_good > lost_limit_.load()) {
          lost_counter_.store(0);
          return;  // for good; running_ stays set until stop()
        }
        lost_counter_.fetch_add(1);
        ++bad_since_good;
        if (++bad_in_row >= kBadCyclesToLost) {
          lost_mode = true;
          lost_cycles = 0;
          set_cycle_taking(false);
        }
      }
    }
    if (stopping_.load() && !outputs_pending_.load()) continue;  // ends at the top, without the wait
    ecat::sleep_us(kCyclePeriodUs);
  }
}

const EtherCATLink::SlaveEntry* EtherCATLink::find_locked(int slave) const {
  for (const SlaveEntry& e : slaves_) {
    if (e.slave == slave) return &e;
  }
  return nullptr;
}

bool EtherCATLink::write_outputs(int slave, const uint8_t* data, unsigned len) {
  if (!in_op_.load() || !data || len == 0) return false;
  // The hand acts on each image it receives (a mode command is one image,
  // the next command another), so a write never replaces an image that no
  // good exchange has carried yet: it waits for the cycle to carry it,
  // however late the cycle thread runs and however many frames are lost on
  // the way. Only a cycle that takes images is waited for: in lost mode and
  // during a recovery the write is staged at once (and a recovery starts
  // the image again from zeros).
  std::unique_lock<std::mutex> outputs(output_lock_);
  image_taken_.wait(outputs, [this] {
    return stopping_.load() || !outputs_pending_.load() || !cycle_taking_.load();
  });
  // Nothing would carry an image accepted now.
  if (stopping_.load() || ended_by_itself_.load()) return false;
  std::lock_guard<std::mutex> table(table_lock_);
  const SlaveEntry* e = find_locked(slave);
  if (!e || e->output_bytes == 0 || e->output_offset < 0 || len > static_cast<unsigned>(e->output_bytes)) {
    return false;
  }
  const size_t offset = static_cast<size_t>(e->output_offset);
  if (offset + len > output_staging_.size()) return false;
  std::memcpy(output_staging_.data() + offset, data, len);
  // Never the buffer the cycle may be copying: fill the other one, then flip.
  const int next = 1 - current_buffer_;
  output_buffers_[next] = output_staging_;
  current_buffer_ = next;
  outputs_pending_.store(true);
  return true;
}

bool EtherCATLink::read_inputs(int slave, uint8_t* dst, unsigned len) {
  if (!in_op_.load() || !dst || len == 0) return false;
  std::lock_guard<std::mutex> table(table_lock_);
  const SlaveEntry* e = find_locked(slave);
  if (!e || e->input_bytes == 0 || e->input_offset < 0 || len > static_cast<unsigned>(e->input_bytes)) {
    return false;
  }
  if (!group_inputs_ || static_cast<size_t>(e->input_offset) + len > static_cast<size_t>(group_input_size_)) {
    return false;
  }
  std::lock_guard<std::mutex> inputs(input_lock_);
  std::memcpy(dst, group_inputs_ + e->input_offset, len);
  return true;
}

int EtherCATLink::input_size(int slave) {
  std::lock_guard<std::mutex> table(table_lock_);
  const SlaveEntry* e = find_locked(slave);
  return e ? e->input_bytes : 0;
}

std::vector<EtherCATLink::SlaveEntry> EtherCATLink::slave_table() {
  std::lock_guard<std::mutex> table(table_lock_);
  return slaves_;
}

}  // namespace lv
