// The scan of serial device nodes behind both Linux port lists, with the
// folders it reads as arguments so that a test can run it over a tree of
// its own.
#ifndef KITSERIAL_SRC_PORT_SCAN_LINUX_H
#define KITSERIAL_SRC_PORT_SCAN_LINUX_H

#include <string>
#include <vector>

namespace kitserial {

// The character devices <dev_root>/ttyUSB<n>, then <dev_root>/ttyACM<n>,
// then the <dev_root>/ttyS<n> for which <tty_class_root>/ttyS<n>/type (the
// kernel's UART type) holds a number other than 0; each group in ascending
// number order. Only stats nodes and reads the type files: no device is
// opened, since opening a UART already switches its modem lines. A ttyS
// node without a readable type is left out, as the empty slots are.
// The lists pass "/dev" and "/sys/class/tty".
std::vector<std::string> scan_serial_ports(const std::string& dev_root, const std::string& tty_class_root);

}  // namespace kitserial

#endif  // KITSERIAL_SRC_PORT_SCAN_LINUX_H
