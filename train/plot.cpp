/*
 * Carries training figures between TrainingRow, the text of a training.csv and an SVG chart.
 * csv_line writes a row and parse_training_csv reads it back, so both have to agree with
 * TrainingCsvHeader on the eight columns and their order. run_plot is the command: it settles the
 * paths and the title, reads the whole file, parses it and hands the rows to write_training_svg.
 * The helpers in between pick tick steps and labels that read as round numbers.
 */
#include "train/plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "train/cli.h"
#include "train/replace_file.h"
#include "util/parse.h"

namespace Torvane::Train {

// The parser compares this byte for byte, so adding, renaming or moving a column means changing
// csv_line, the field checks in parse_training_csv and this line together; files with the old
// header are then refused.
const char* const TrainingCsvHeader = "epoch,batch,positions,train_loss,val_loss,lr,positions_per_s,elapsed_s";

namespace {

std::string format(const char* fmt, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, x);
  return buf;
}

// An empty field for a value that is not there.
std::string loss_field(double x) { return std::isfinite(x) ? format("%.9g", x) : std::string(); }

// An empty field sets x to NaN, and emptyIsNaN decides whether that counts as read: the two loss
// columns may be empty, while lr, rate and seconds may not.
bool read_double(const std::string& s, bool emptyIsNaN, double& x) {
  if (s.empty()) {
    x = std::numeric_limits<double>::quiet_NaN();
    return emptyIsNaN;
  }
  return parse_number(s, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), x);
}

bool read_whole(const std::string& s, std::uint64_t& n) {
  return parse_unsigned(s, n);
}

}  // namespace

// A missing loss leaves two commas side by side, which the parser reads back as NaN. Epoch 1,
// batch 200, 1800000 positions, train loss 0.25, no validation loss, lr 0.001, rate 50000 and 36
// seconds give "1,200,1800000,0.25,,0.001,50000,36.0".
std::string csv_line(const TrainingRow& r) {
  return std::to_string(r.epoch) + "," + std::to_string(r.batch) + "," + std::to_string(r.positions) + "," +
         loss_field(r.trainLoss) + "," + loss_field(r.valLoss) + "," + format("%.6g", r.lr) + "," +
         format("%.0f", r.rate) + "," + format("%.1f", r.seconds);
}

// On failure rows keeps the lines read before the bad one, so check the result before using them.
bool parse_training_csv(const std::string& text, std::vector<TrainingRow>& rows, std::string& error) {
  rows.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != TrainingCsvHeader) {
    error = "line 1: not the header of a training.csv";
    return false;
  }
  for (int n = 2; std::getline(in, line); ++n) {
    if (line.empty())
      continue;
    std::vector<std::string> f;
    std::size_t from = 0;
    // Splits by hand so that empty fields survive, even at the end: "a,," gives "a", "" and "".
    // The text after the last comma is added once the loop ends.
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      f.push_back(line.substr(from, comma - from));
    f.push_back(line.substr(from));
    TrainingRow r;
    std::uint64_t epoch = 0, batch = 0;
    // The size test comes first because && stops there, before a short line could be indexed up to
    // f[7]. The limit of 1 << 30 makes the casts of epoch and batch to int lossless.
    const bool ok = f.size() == 8 && read_whole(f[0], epoch) && epoch < 1u << 30 && read_whole(f[1], batch) &&
                    batch < 1u << 30 && read_whole(f[2], r.positions) && read_double(f[3], true, r.trainLoss) &&
                    read_double(f[4], true, r.valLoss) && read_double(f[5], false, r.lr) &&
                    read_double(f[6], false, r.rate) && read_double(f[7], false, r.seconds);
    if (!ok) {
      error = "line " + std::to_string(n) + ": cannot read \"" + line + "\"";
      return false;
    }
    r.epoch = int(epoch), r.batch = int(batch);
    rows.push_back(r);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The picture

namespace {

// Lets free text such as the title stand in the XML. Each input character is looked at once, so
// the & of an inserted entity is not escaped again: "R&D" becomes "R&amp;D".
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A round step (1, 2 or 5 times a power of ten) giving about `count` ticks over `range`.
double tick_step(double range, int count) {
  // range must be above zero for the logarithm. For 1800000 and 6 ticks raw is 300000, mag 100000
  // and norm 3, which falls in the third case, so the step is 500000.
  const double raw = range / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
}

// The ticks from lo to hi, at most a few dozen.
std::vector<double> ticks(double lo, double hi, double step) {
  std::vector<double> t;
  // Starts at the first multiple of step not below lo. The 1e-9 slack keeps an end tick that
  // rounding moved slightly outside. A value that should be zero is stored as exactly 0.0, which
  // avoids a label like "-0.0" and lets positions_label recognise it.
  for (double x = std::ceil(lo / step - 1e-9) * step; x <= hi + step * 1e-9 && t.size() < 50; x += step)
    t.push_back(std::abs(x) < step * 1e-9 ? 0.0 : x);
  return t;
}

// Just enough decimals to tell ticks `step` apart.
std::string tick_label(double x, double step) {
  // A step of 0.05 has a log10 of about -1.3, floored to -2, so two decimals; a step of 500 gives
  // a negative count, raised to 0. The 1e-9 stops a logarithm just under a whole number from
  // adding a decimal.
  const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// Positions as 0, 500k, 1.5M.
std::string positions_label(double x, double step, double top) {
  if (x == 0)
    return "0";
  // The unit follows the end of the axis and not x, so the labels of one axis share it: with top
  // 2000000 and step 500000, the tick 500000 reads "0.5M".
  if (top >= 1e6)
    return tick_label(x / 1e6, step / 1e6) + "M";
  if (top >= 1e3)
    return tick_label(x / 1e3, step / 1e3) + "k";
  return tick_label(x, step);
}

std::string num(double x) { return format("%.1f", x); }

// 1 800 000.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i)
    out += (i && (digits.size() - i) % 3 == 0 ? " " : "") + std::string(1, digits[i]);
  return out;
}

}  // namespace

// One pass over the rows finds the ranges and which rows have which loss. Then the elements are
// written back to front, since later SVG elements paint over earlier ones. No rows still gives a
// complete picture, with axes and a note.
std::string render_training_svg(const std::vector<TrainingRow>& rows, const std::string& title) {
  constexpr double Width = 800, Height = 480;
  constexpr double X0 = 90, X1 = 770, Y0 = 76, Y1 = 410;  // the plot area
  const char* const TrainColour = "#1f77b4";
  const char* const ValColour = "#d62728";

  std::vector<const TrainingRow*> train, val;
  double xMax = 0, yLo = INFINITY, yHi = -INFINITY;
  for (const TrainingRow& r : rows) {
    if (std::isfinite(r.trainLoss))
      train.push_back(&r);
    if (std::isfinite(r.valLoss))
      val.push_back(&r);
    for (double y : {r.trainLoss, r.valLoss})
      if (std::isfinite(y))
        yLo = std::min(yLo, y), yHi = std::max(yHi, y);
    xMax = std::max(xMax, double(r.positions));
  }
  // Ranges that are never empty, so every coordinate is a finite number.
  if (!(yLo <= yHi))
    yLo = 0, yHi = 1;
  // Equal or nearly equal losses would leave py dividing by about zero. A single loss of 0.2 gets
  // the range 0.18 to 0.22, and all zeros get -1 to 1.
  if (yHi - yLo <= std::abs(yHi) * 1e-9) {
    const double pad = yHi != 0 ? std::abs(yHi) * 0.1 : 1.0;
    yLo -= pad, yHi += pad;
  } else {
    const double pad = (yHi - yLo) * 0.05;
    yLo -= pad, yHi += pad;
  }
  const double xStep = tick_step(xMax > 0 ? xMax : 1, 6);
  // The axis ends on a whole tick: 1800000 with step 500000 gives 2000000. With no positions it is
  // 1, so px does not divide by zero.
  const double xHi = xMax > 0 ? std::ceil(xMax / xStep - 1e-9) * xStep : 1;
  const double yStep = tick_step(yHi - yLo, 6);
  auto px = [&](double x) { return X0 + x / xHi * (X1 - X0); };
  // SVG's y grows downwards, hence the subtraction from Y1: yLo lands at 410 and yHi at 76.
  auto py = [&](double y) { return Y1 - (y - yLo) / (yHi - yLo) * (Y1 - Y0); };

  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Width << "\" height=\"" << Height
    << "\" viewBox=\"0 0 " << Width << " " << Height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
    << "<rect x=\"0\" y=\"0\" width=\"" << Width << "\" height=\"" << Height << "\" fill=\"white\"/>\n"
    << "<text x=\"" << num(Width / 2) << "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" << escape(title)
    << "</text>\n";
  // The last validation row in file order, which need not have the lowest loss.
  if (!val.empty()) {
    const TrainingRow& last = *val.back();
    s << "<text x=\"" << num(Width / 2) << "\" y=\"42\" text-anchor=\"middle\" fill=\"#555\">validation loss "
      << format("%.6f", last.valLoss) << " after epoch " << last.epoch << ", " << grouped(last.positions)
      << " positions</text>\n";
  }

  // Grid, ticks and their labels.
  s << "<g stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
  for (double t : ticks(0, xHi, xStep))
    s << "<line x1=\"" << num(px(t)) << "\" y1=\"" << num(Y0) << "\" x2=\"" << num(px(t)) << "\" y2=\""
      << num(Y1) << "\"/>\n";
  for (double t : ticks(yLo, yHi, yStep))
    s << "<line x1=\"" << num(X0) << "\" y1=\"" << num(py(t)) << "\" x2=\"" << num(X1) << "\" y2=\""
      << num(py(t)) << "\"/>\n";
  s << "</g>\n<g text-anchor=\"middle\">\n";
  for (double t : ticks(0, xHi, xStep))
    s << "<text x=\"" << num(px(t)) << "\" y=\"" << num(Y1 + 18) << "\">" << positions_label(t, xStep, xHi)
      << "</text>\n";
  s << "</g>\n<g text-anchor=\"end\">\n";
  for (double t : ticks(yLo, yHi, yStep))
    s << "<text x=\"" << num(X0 - 6) << "\" y=\"" << num(py(t) + 4) << "\">" << tick_label(t, yStep)
      << "</text>\n";
  s << "</g>\n";
  // Epoch ends, where the validation loss is taken.
  s << "<g stroke=\"#999\" stroke-dasharray=\"2 4\">\n";
  for (const TrainingRow* r : val)
    s << "<line x1=\"" << num(px(double(r->positions))) << "\" y1=\"" << num(Y0) << "\" x2=\""
      << num(px(double(r->positions))) << "\" y2=\"" << num(Y1) << "\"/>\n";
  s << "</g>\n";
  s << "<rect x=\"" << num(X0) << "\" y=\"" << num(Y0) << "\" width=\"" << num(X1 - X0) << "\" height=\""
    << num(Y1 - Y0) << "\" fill=\"none\" stroke=\"#333\"/>\n";
  s << "<text x=\"" << num((X0 + X1) / 2) << "\" y=\"" << num(Height - 30)
    << "\" text-anchor=\"middle\">positions seen</text>\n";
  s << "<text x=\"20\" y=\"" << num((Y0 + Y1) / 2) << "\" text-anchor=\"middle\" transform=\"rotate(-90 20 "
    << num((Y0 + Y1) / 2) << ")\">loss</text>\n";
  if (rows.empty())
    s << "<text x=\"" << num((X0 + X1) / 2) << "\" y=\"" << num((Y0 + Y1) / 2)
      << "\" text-anchor=\"middle\" fill=\"#999\">no rows yet</text>\n";

  // The data.
  auto points = [&](const std::vector<const TrainingRow*>& rs, bool ofVal) {
    // ofVal has to match the list passed in: a row of train may have NaN as its valLoss, which
    // would end up in the coordinates.
    std::string p;
    for (const TrainingRow* r : rs)
      p += (p.empty() ? "" : " ") + num(px(double(r->positions))) + "," +
           num(py(ofVal ? r->valLoss : r->trainLoss));
    return p;
  };
  if (!train.empty())
    s << "<polyline class=\"train\" fill=\"none\" stroke=\"" << TrainColour
      << "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" << points(train, false) << "\"/>\n";
  if (train.size() == 1)  // a line of one point shows nothing
    s << "<circle class=\"train\" cx=\"" << num(px(double(train[0]->positions))) << "\" cy=\""
      << num(py(train[0]->trainLoss)) << "\" r=\"2.5\" fill=\"" << TrainColour << "\"/>\n";
  if (val.size() > 1)
    s << "<polyline class=\"validation\" fill=\"none\" stroke=\"" << ValColour
      << "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\" points=\"" << points(val, true) << "\"/>\n";
  for (const TrainingRow* r : val)
    s << "<circle class=\"validation\" cx=\"" << num(px(double(r->positions))) << "\" cy=\""
      << num(py(r->valLoss)) << "\" r=\"4\" fill=\"" << ValColour << "\"/>\n";

  // The legend, above the plot, where it hides no point.
  const double ly = Y0 - 10;
  s << "<g>\n<line x1=\"" << num(X0) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(X0 + 24) << "\" y2=\""
    << num(ly - 4) << "\" stroke=\"" << TrainColour << "\" stroke-width=\"1.5\"/>\n"
    << "<text x=\"" << num(X0 + 30) << "\" y=\"" << num(ly) << "\">train loss (mean of each row)</text>\n"
    << "<circle cx=\"" << num(X0 + 262) << "\" cy=\"" << num(ly - 4) << "\" r=\"4\" fill=\"" << ValColour
    << "\"/>\n"
    << "<text x=\"" << num(X0 + 272) << "\" y=\"" << num(ly) << "\">validation loss (epoch end)</text>\n"
    << "</g>\n</svg>\n";
  return s.str();
}

std::string training_title(const std::string& workDir) {
  // A path ending in a slash has an empty last part, so "runs/a/" falls back to its parent
  // "runs/a" and the name "a". For "/" no name is left and workDir itself is used.
  std::filesystem::path p(workDir);
  const std::string name = (p.has_filename() ? p : p.parent_path()).filename().string();
  return "Velmora training: " + (name.empty() ? workDir : name);
}

bool write_training_svg(const std::vector<TrainingRow>& rows, const std::string& title, const std::string& path,
                        std::string& error) {
  // Through a temporary name, so that a viewer never reads half a picture.
  return replace_file(path, std::ios::out, [&](std::ofstream& out) { out << render_training_svg(rows, title); },
                      error);
}

// ---------------------------------------------------------------------------
// velmora-train plot

int run_plot(const std::vector<std::string>& args) {
  Args o(Cli::CommandLine("velmora-train plot --work DIR | --csv FILE [--out FILE.svg] [--title TEXT]",
                          "The picture of a run's training.csv.\n",
                          {
                              {"--work", "DIR", "none", "a run's folder: DIR/training.csv to DIR/training.svg"},
                              {"--csv", "FILE", "none", "a training.csv anywhere"},
                              {"--out", "FILE.svg", "FILE with .svg for .csv", "the picture to write"},
                              {"--title", "TEXT", "made from the folder's name", "the picture's title"},
                          }),
         args);
  const std::string work = o.text("--work");
  std::string csv = o.text("--csv"), out = o.text("--out"), title = o.text("--title");
  // Tested before o.ok(), so a request for help wins over an error in the other arguments.
  if (o.help()) {
    std::cout << o.usage();
    return 0;
  }
  // The two tests are equal when both options are missing and when both are given; either is an
  // error.
  if (o.ok() && work.empty() == csv.empty()) o.fail("give --work or --csv, one of them");
  if (!o.ok()) {
    std::cerr << o.error();
    return 1;
  }
  if (!work.empty()) {
    csv = work + "/training.csv";
    if (out.empty())
      out = work + "/training.svg";
    if (title.empty())
      title = training_title(work);
  }
  if (out.empty())
    out = std::filesystem::path(csv).replace_extension(".svg").string();
  if (title.empty())
    title = std::filesystem::path(csv).filename().string();
  std::ifstream in(csv, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << csv << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<TrainingRow> rows;
  std::string error;
  if (!parse_training_csv(text.str(), rows, error)) {
    std::cerr << csv << ": " << error << "\n";
    return 1;
  }
  if (!write_training_svg(rows, title, out, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << rows.size() << " rows of " << csv << " drawn in " << out << "\n";
  return 0;
}

}  // namespace Torvane::Train
