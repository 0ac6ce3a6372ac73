#pragma once

#include "BlockTimings.h"

#include <vector>

namespace bench {

// The round trips of the blocks, in microseconds.
struct BlockFigures {
    std::vector<double> requestToAckHandled;     // block handed over until its ack is read
    std::vector<double> requestToAckArrival;     // the unit's and the line's share
    std::vector<double> ackArrivalToNextRequest; // the loader's share between two blocks
    std::vector<double> cycle;                   // from one block request to the next
};

BlockFigures blockFigures(const std::vector<BlockTimings::BlockTiming> &blocks);

} // namespace bench
