#pragma once

// The board tables the game library's code needs, built once per test program.

#include <gtest/gtest.h>

#include "games/rules.h"

namespace Torvane::Test {

class GamesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Games::init_board_tables(); }
};

inline ::testing::Environment* const gamesEnvironment = ::testing::AddGlobalTestEnvironment(new GamesEnvironment);

}  // namespace Torvane::Test
