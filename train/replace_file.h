#pragma once
// Writing a file through a temporary name, so that a reader (or a resumed run)
// only ever sees the old complete file or the new complete one.

#include <cstdio>
#include <fstream>
#include <string>

namespace Torvane::Train {

// Calls fill(out) on PATH.tmp, then renames it over PATH. On failure the
// temporary file is removed, the old PATH stays, and error says what failed.
template <typename Fill>
bool replace_file(const std::string& path, std::ios::openmode mode, Fill fill, std::string& error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, mode | std::ios::trunc);
    fill(out);
    out.flush();
    if (!out) {
      error = "cannot write " + tmp;
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + tmp + " to " + path;
    return false;
  }
  return true;
}

}  // namespace Torvane::Train
