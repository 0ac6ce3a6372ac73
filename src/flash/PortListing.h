#pragma once

#include "serial/PortDetails.h"

#include <QList>

#include <string>

namespace flash {

// What --list-ports prints: a line per port, in the drop-down's order, with what is known of
// it ("COM5 (USB Serial Port), USB 0403:6001, serial A12345B, latency timer 16 ms"); with
// `json` one object per line with the keys port, description, vendor, product, serial
// (strings; the ids as four hex digits) and latency (ms), each only where known.
std::string portListing(const QList<serial::PortDetails> &ports, bool json);

} // namespace flash
