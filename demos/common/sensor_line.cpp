#include "sensor_line.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include "kitconsole/console.h"

namespace demos {
namespace {

using ListGetter = int (morvx::Morvane::*)(int, float*, int*);

// The count contract of the tactile list getters: a null array asks for the
// count, an array of that many floats is then filled. The data may change
// between the two calls; the second call never writes past the array and
// reports how many it wrote.
std::vector<float> fetch(morvx::Morvane& hand, ListGetter getter, int sensor) {
  int count = 0;
  if ((hand.*getter)(sensor, nullptr, &count) != 0 || count <= 0) return {};
  std::vector<float> values(static_cast<size_t>(count), 0.0f);
  int filled = count;
  if ((hand.*getter)(sensor, values.data(), &filled) == 0 && filled >= 0 && filled < count)
    values.resize(static_cast<size_t>(filled));
  return values;
}

// Into a line of its own, so the format is set here and goes nowhere else.
void print_list(std::ostringstream& out, const std::vector<float>& values, int decimals) {
  out << std::fixed << std::setprecision(decimals);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ',';
    out << values[i];
  }
}

}  // namespace

void print_display_line(std::ostream& out, const std::string& text, int columns) {
  out << '\x1b' << "[2K";
  if (columns > 0 && text.size() >= static_cast<size_t>(columns))
    out.write(text.data(), columns - 1);
  else
    out << text;
  out << std::endl;
}

void print_sensor_line(std::ostream& out, morvx::Morvane& hand, int sensor, bool pressure_only, int columns) {
  // Built whole, then cut to the terminal's width as one display line.
  std::ostringstream line;
  line << "  [Sensor " << std::setw(2) << sensor << "] " << "pressure[";
  print_list(line, fetch(hand, &morvx::Morvane::get_finger_pressure, sensor), 1);
  line << "]";
  if (!pressure_only) {
    std::vector<float> normal = fetch(hand, &morvx::Morvane::get_finger_normal_force_ex, sensor);
    std::vector<float> tangential = fetch(hand, &morvx::Morvane::get_finger_tangential_force_ex, sensor);
    std::vector<float> direction = fetch(hand, &morvx::Morvane::get_finger_force_direction_ex, sensor);
    line << " NF[";
    print_list(line, normal, 2);
    line << "]" << " TF[";
    print_list(line, tangential, 2);
    line << "]" << " DIR[";
    print_list(line, direction, 1);
    line << "]";
  }
  print_display_line(out, line.str(), columns);
}

void print_sensor_line(morvx::Morvane& hand, int sensor, bool pressure_only) {
  print_sensor_line(std::cout, hand, sensor, pressure_only, kitconsole::output_columns());
}

}  // namespace demos
