// The angle step on its own: 5 degrees a frame, wrapping to 0 past 355.
#include "tumble.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts both angles at a known value. They outlive a test, so each test sets them before its first
// rotazione().
void start_at(int angle)
{
    rtri = angle;
    rquad = angle;
}

struct Step {
    int before, after;
};
// GoogleTest finds this through Step's namespace, so it must stay beside Step; a failing case then
// prints as "350 -> 355" instead of raw bytes.
void PrintTo(const Step &s, std::ostream *os) { *os << s.before << " -> " << s.after; }

class AngleStep : public testing::TestWithParam<Step> {};

TEST_P(AngleStep, AdvancesBothAnglesByOneStep)
{
    start_at(GetParam().before);
    rotazione();
    EXPECT_EQ(rtri, GetParam().after);
    EXPECT_EQ(rquad, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Table, AngleStep,
                         testing::Values(Step{0, 5}, Step{5, 10}, Step{85, 90}, Step{175, 180},
                                         Step{265, 270}, Step{350, 355},
                                         Step{355, 0}),  // wraps to 0, never 360
                         [](const auto &info) {
                             // A test name may hold only letters, digits and underscores, and must
                             // be unique in the table: Step{355, 0} becomes "355_to_0".
                             return std::to_string(info.param.before) + "_to_" +
                                    std::to_string(info.param.after);
                         });

TEST(Angles, FullTurnIsSeventyTwoFramesAndNeverReaches360)
{
    start_at(0);
    // Three turns, 216 frames, so that a wrap that works only the first time is caught too.
    for (int frame = 1; frame <= 72 * 3; ++frame) {
        rotazione();
        ASSERT_EQ(rtri, rquad) << "frame " << frame;
        ASSERT_GE(rtri, 0) << "frame " << frame;
        ASSERT_LE(rtri, 355) << "frame " << frame;
        ASSERT_EQ(rtri % 5, 0) << "frame " << frame;
        ASSERT_EQ(rtri, (5 * frame) % 360) << "frame " << frame;
        if (frame % 72 != 0) {
            ASSERT_NE(rtri, 0) << "back at 0 early, frame " << frame;
        }
    }
    EXPECT_EQ(rtri, 0);
}

TEST(Angles, EachAngleWrapsOnItsOwn)
{
    // Two separate variables: each is checked and wrapped by itself.
    rtri = 355;
    // Far from the wrap on purpose: resetting both angles together would give 0 here, not 105.
    rquad = 100;
    rotazione();
    EXPECT_EQ(rtri, 0);
    EXPECT_EQ(rquad, 105);
    rtri = 40;
    rquad = 355;
    rotazione();
    EXPECT_EQ(rtri, 45);
    EXPECT_EQ(rquad, 0);
}

}  // namespace
