#pragma once

// The board tables the match tool's code needs, built once per test program.

#include <gtest/gtest.h>

#include "game_board.h"

namespace Torvane::Test {

class MatchToolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Match::init_board_tables(); }
};

inline ::testing::Environment* const matchToolEnvironment =
    ::testing::AddGlobalTestEnvironment(new MatchToolEnvironment);

}  // namespace Torvane::Test
