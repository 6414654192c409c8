// The depth guard before its first arming bounds nothing: this program never arms it.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pattern.h"
#include "tree_text.h"

namespace {

TEST(MatchDepth, UnarmedGuardBoundsNothing) {
    EXPECT_EQ(MatchDepthGuard, MatchDepthUnbounded);
    PatternNode* tree = CompileAlternatives("#?", 2).tree;
    std::string name(2000, 'x'); // 2002 levels
    EXPECT_EQ(MatchPattern(name.c_str(), tree), MatchOutcome::Match);
    EXPECT_TRUE(AllRepeatsZero(tree));
    FreePattern(tree);
}

} // namespace
