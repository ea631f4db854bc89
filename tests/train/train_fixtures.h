#pragma once

// Shared pieces of the pipeline's tests: those of the game files' tests and a
// network small enough for hand-made fixtures.

#include "games/games_fixtures.h"
#include "train/model.h"

namespace Torvane::Test {

// A network small enough for finite differences and hand-made fixtures.
inline Train::Dims tiny_dims() {
  Train::Dims d;
  d.inputs = 40;
  d.virtuals = 8;
  d.half = 6;
  d.buckets = 2;
  d.l1 = 3;
  d.l2 = 4;
  return d;
}

}  // namespace Torvane::Test
