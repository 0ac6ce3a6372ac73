// What firmware-flash --list-ports prints for each port, plain and as JSON.

#include "flash/PortListing.h"

#include <gtest/gtest.h>

namespace {

using serial::PortDetails;

TEST(PortListing, ShowsWhatIsKnownOfEachPortInTheGivenOrder) {
    PortDetails adapter;
    adapter.entry = {"COM5", "USB Serial Port"};
    adapter.vendorId = 0x0403;
    adapter.productId = 0x6001;
    adapter.serialNumber = "A12345B";
    adapter.latencyTimerMs = 16;
    PortDetails builtIn;
    builtIn.entry = {"COM10", ""};
    PortDetails other;
    other.entry = {"COM12", "Bridge"};
    other.vendorId = 0x10c4;
    other.productId = 0xea60;

    const QList<PortDetails> ports{adapter, builtIn, other};
    EXPECT_EQ(flash::portListing(ports, false),
              "COM5 (USB Serial Port), USB 0403:6001, serial A12345B, latency timer 16 ms\n"
              "COM10\n"
              "COM12 (Bridge), USB 10c4:ea60\n");
    EXPECT_EQ(
        flash::portListing(ports, true),
        R"({"description":"USB Serial Port","latency":16,"port":"COM5","product":"6001","serial":"A12345B","vendor":"0403"})"
        "\n"
        R"({"port":"COM10"})"
        "\n"
        R"({"description":"Bridge","port":"COM12","product":"ea60","vendor":"10c4"})"
        "\n");
    EXPECT_EQ(flash::portListing({}, false), "");
}

} // namespace
