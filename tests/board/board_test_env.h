#pragma once

// Start-up tables every board test needs, built once per test program.

#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"

namespace Torvane::Test {

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PSQT::init();
    Bitboards::init();
    Position::init();
  }
};

inline ::testing::Environment* const boardEnvironment =
    ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

}  // namespace Torvane::Test
