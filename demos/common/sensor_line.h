// One line of tactile readings for one sensor channel of a hand.
#ifndef DEMOS_COMMON_SENSOR_LINE_H
#define DEMOS_COMMON_SENSOR_LINE_H

#include <ostream>
#include <string>

#include "morvane/morvane.h"

namespace demos {

// Prints ESC "[2K" (erase the line), text and a line end. columns > 0 is the
// width of the terminal the line goes to: text is then cut to columns - 1
// characters. A line that reaches the last column makes some terminals (the
// Windows console among them) wrap at once, so its line end would move the
// cursor a second line down and a redraw that moves up a fixed number of
// lines would land too low. columns 0 (no terminal): text is printed whole.
// text is plain ASCII, one character a column.
void print_display_line(std::ostream& out, const std::string& text, int columns);

// Prints "  [Sensor nn] pressure[p,p,...]" and, unless pressure_only,
// " NF[...]", " TF[...]" and " DIR[...]" as one display line (above), cut to
// columns. Pressure and direction with 1 decimal, forces with 2; a channel
// without data prints empty brackets. Reads the hand's published tactile
// values only, so it may run while the receive thread decodes.
void print_sensor_line(std::ostream& out, morvx::Morvane& hand, int sensor, bool pressure_only, int columns = 0);
// To standard output, cut to the width of its terminal.
void print_sensor_line(morvx::Morvane& hand, int sensor, bool pressure_only);

}  // namespace demos

#endif  // DEMOS_COMMON_SENSOR_LINE_H
