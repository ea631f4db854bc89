#pragma once

// Durations as progress lines and reports show them: "45s", "12m05s", "3h07m".

#include <string>

namespace Torvane {

// Rounded to the second; "-" for a negative, infinite or absurd value (an ETA
// that cannot be known yet).
std::string duration_text(double seconds);

}  // namespace Torvane
