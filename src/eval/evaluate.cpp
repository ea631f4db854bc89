#include "eval/evaluate.h"

namespace Torvane::Eval {

bool useNNUE = false;

}  // namespace Torvane::Eval
