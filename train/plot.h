#pragma once

// The trainer's figures: WORK/training.csv, one row per stretch of training,
// and a picture of it, WORK/training.svg, drawn here by hand so that looking
// at a run needs nothing but a browser.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Torvane::Train {

// One row of training.csv: the batches since the row before. A row that ends
// an epoch carries the validation loss; the others leave it empty (NaN here).
struct TrainingRow {
  int epoch = 0;                // 1-based
  int batch = 0;                // batches done in this epoch
  std::uint64_t positions = 0;  // positions trained on since the run started, resumed parts included
  double trainLoss = std::numeric_limits<double>::quiet_NaN();
  double valLoss = std::numeric_limits<double>::quiet_NaN();
  double lr = 0;
  double rate = 0;     // positions per second over the row's batches
  double seconds = 0;  // training time since the run started
};

extern const char* const TrainingCsvHeader;

// One line of the file, without its newline.
std::string csv_line(const TrainingRow& row);

// The rows of a training.csv; false, with the line and reason, for another
// header or a line it cannot read.
bool parse_training_csv(const std::string& text, std::vector<TrainingRow>& rows, std::string& error);

// The picture: train loss as a line and validation loss as points against
// positions seen, with axes, ticks, a legend and the title.
std::string render_training_svg(const std::vector<TrainingRow>& rows, const std::string& title);

// "Velmora training: <the work folder's name>".
std::string training_title(const std::string& workDir);

// The picture into `path` through a temporary name; false with a message.
bool write_training_svg(const std::vector<TrainingRow>& rows, const std::string& title, const std::string& path,
                        std::string& error);

// "velmora-train plot ..."; exit code.
int run_plot(const std::vector<std::string>& args);

}  // namespace Torvane::Train
