// What the unit sees of the program on the other side of its pseudo-terminal.
#include "PeerSide.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace unitsim::testing {
namespace {

using Change = PeerSide::Change;
using Changes = std::vector<Change>;

// Each test gets a freshly opened PeerSide and opens its other side by path, as a client program
// would.
class PeerWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_port.open(error)) << error;
    }

    int openPeer() const {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and
        // O_NONBLOCK keeps open from waiting.
        return ::open(m_port.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    PeerSide m_port;
};

// peerChanges returns what happened since the previous call and then starts empty again: three
// open and close pairs give six changes in order, and the next call gives none.
TEST_F(PeerWatchTest, EveryOpeningAndClosingBetweenTwoLooksIsSeenInOrder) {
    constexpr int kRounds = 3;
    EXPECT_EQ(m_port.peerChanges(), Changes{});
    for (int round = 0; round < kRounds; ++round) {
        const int fd = openPeer();
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Changes expected;
    for (int round = 0; round < kRounds; ++round) {
        expected.push_back(Change::Opened);
        expected.push_back(Change::Closed);
    }
    EXPECT_EQ(m_port.peerChanges(), expected);
    EXPECT_EQ(m_port.peerChanges(), Changes{});
}

// A close followed at once by a reopen is not merged into nothing; both changes are reported,
// Closed first.
TEST_F(PeerWatchTest, ACloseAndReopenInTheSameInstantIsAClosingAndAnOpening) {
    int fd = openPeer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_port.peerChanges(), Changes{Change::Opened});
    ::close(fd);
    fd = openPeer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_port.peerChanges(), (Changes{Change::Closed, Change::Opened}));
    ::close(fd);
    EXPECT_EQ(m_port.peerChanges(), Changes{Change::Closed});
}

// Two descriptors open at once are one holder of the port until the last one closes.
TEST_F(PeerWatchTest, ThePortIsClosedWhenItsLastDescriptorCloses) {
    // While a second descriptor is still open, closing the first one is no change at all.
    const int first = openPeer();
    ASSERT_GE(first, 0);
    EXPECT_EQ(m_port.peerChanges(), Changes{Change::Opened});
    const int second = openPeer();
    ASSERT_GE(second, 0);
    ::close(first);
    EXPECT_EQ(m_port.peerChanges(), Changes{});
    ::close(second);
    EXPECT_EQ(m_port.peerChanges(), Changes{Change::Closed});
}

} // namespace
} // namespace unitsim::testing
