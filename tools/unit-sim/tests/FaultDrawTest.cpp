// How units draw their faults from a seed.
#include "Replies.h"

#include <gtest/gtest.h>

namespace unitsim::testing {
namespace {

// The number of draws per run, large enough for the share checks below.
constexpr int kUnits = 200;

// One FaultDraw per call, so every call starts again from the seed and the draws can be compared
// in order.
std::vector<std::pair<UnitFault, int>> draws(const FaultMix &mix) {
    FaultDraw draw(mix);
    std::vector<std::pair<UnitFault, int>> plans;
    for (int unit = 0; unit < kUnits; ++unit) {
        const UnitFaultPlan plan = draw.next();
        plans.emplace_back(plan.fault, plan.atBlock);
    }
    return plans;
}

// Two runs with seed 42 must match draw for draw; seed 43 must differ somewhere among the 200.
TEST(FaultDrawTest, TheSameSeedDrawsTheSameFaultsAndAnotherSeedOthers) {
    FaultMix mix;
    mix.seed = 42;
    const auto first = draws(mix);
    EXPECT_EQ(draws(mix), first);
    mix.seed = 43;
    EXPECT_NE(draws(mix), first);
}

// With half the units fault-free, every kind including None must come up in 200 draws, None must
// fall strictly between 50 and 150, and every block must lie from 1 to latestBlock.
TEST(FaultDrawTest, EveryKindAndBlockComesUpAndTheShareWithoutFaultHolds) {
    FaultMix mix;
    mix.faultFreePercent = 50;
    std::map<UnitFault, int> kinds;
    for (const auto &[fault, block] : draws(mix)) {
        ++kinds[fault];
        EXPECT_GE(block, 1);
        EXPECT_LE(block, mix.latestBlock);
    }
    EXPECT_EQ(static_cast<int>(kinds.size()), kUnitFaultKinds);
    EXPECT_GT(kinds[UnitFault::None], kUnits / 4);
    EXPECT_LT(kinds[UnitFault::None], kUnits * 3 / 4);
}

// With only Silence weighted and no fault-free share, every draw is Silence; at 100 percent
// fault-free, every draw is None whatever the weights.
TEST(FaultDrawTest, WeightsAndTheShareWithoutFaultChooseTheKinds) {
    FaultMix mix;
    mix.faultFreePercent = 0;
    mix.weights.fill(0);
    mix.weights[static_cast<std::size_t>(UnitFault::Silence)] = 1;
    for (const auto &[fault, block] : draws(mix))
        EXPECT_EQ(fault, UnitFault::Silence);
    mix.faultFreePercent = 100;
    for (const auto &[fault, block] : draws(mix))
        EXPECT_EQ(fault, UnitFault::None);
}

} // namespace
} // namespace unitsim::testing
