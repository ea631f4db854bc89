#pragma once

namespace Torvane::Eval {

// True while positions are scored by the network; written only while no search runs.
extern bool useNNUE;

}  // namespace Torvane::Eval
