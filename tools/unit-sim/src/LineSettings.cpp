/*
 * Checks a line's settings against the loader's link and turns settings into names and a sentence
 * for messages. The name tables are indexed by the integer value of Parity and FlowControl, so
 * their order must follow the enums.
 */
#include "unit-sim/LineSettings.h"

#include <algorithm>

namespace unitsim {

namespace {

constexpr const char *kParityNames[] = {"none", "even", "odd", "mark", "space"};
constexpr const char *kFlowControlNames[] = {"none", "hardware", "software", "both"};
constexpr const char *kFlowControlTexts[] = {"no", "hardware", "software", "hardware and software"};

} // namespace

// Any difference gives false: the data bits, parity, stop bits or flow control, or a baud rate not
// found in kLinkBaudRates.
bool isLoaderLine(const LineSettings &line) {
    return line.dataBits == 8 && line.parity == Parity::None && line.stopBits == 2 &&
           line.flowControl == FlowControl::None &&
           std::ranges::find(kLinkBaudRates, line.baudRate) != kLinkBaudRates.end();
}

const char *parityName(Parity parity) {
    return kParityNames[static_cast<int>(parity)];
}

const char *flowControlName(FlowControl flow) {
    return kFlowControlNames[static_cast<int>(flow)];
}

// For example, 9600 baud with 8 data bits, no parity, 2 stop bits, no flow control and raw set
// gives "9600 baud, 8 data bits, no parity, 2 stop bits, no flow control".
std::string describe(const LineSettings &line) {
    return std::to_string(line.baudRate) + " baud, " + std::to_string(line.dataBits) +
           " data bits, " + (line.parity == Parity::None ? "no" : parityName(line.parity)) +
           " parity, " + std::to_string(line.stopBits) +
           (line.stopBits == 1 ? " stop bit, " : " stop bits, ") +
           kFlowControlTexts[static_cast<int>(line.flowControl)] + " flow control" +
           (line.raw ? "" : ", not raw");
}

} // namespace unitsim
