// The figures of a run: training.csv read back as written, and the picture
// drawn from it well formed, inside its canvas and true to the rows, however
// few or flat they are.

#include "train/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

using Train::TrainingRow;

// Feeds hand-made training rows to the CSV and SVG functions of the train library and checks the
// results against the same rows. The CSV test writes rows to text and parses them back, then tries
// damaged texts. The picture test parses each SVG with a small strict reader, collects its
// elements in document order, and compares polyline points and circles with the rows by index. The
// command test runs the same path through files and exit codes. A NaN loss stands for one that was
// not measured, so it must come out as an empty CSV field and as no point in the picture.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The seconds follow from the positions at a fixed rate of 1000 a second, so 655360 positions give
// 655.36 s. Rows with rising positions therefore also have rising times.
TrainingRow plot_row(int epoch, int batch, std::uint64_t positions, double train, double val) {
  TrainingRow r;
  r.epoch = epoch, r.batch = batch, r.positions = positions, r.trainLoss = train, r.valLoss = val;
  r.lr = 1e-3, r.rate = 1000, r.seconds = double(positions) / 1000;
  return r;
}

struct SvgElement {
  std::string name;
  std::map<std::string, std::string> attrs;
};

// Reads the SVG as XML: every element closed in the order opened, attributes
// quoted, text free of stray '<' and '&'. The elements in document order.
bool read_svg(const std::string& text, std::vector<SvgElement>& out, std::string& error) {
  std::vector<std::string> open;
  std::size_t i = 0;
  // Returns false so that a caller can write return fail(...). It captures i by reference, and i
  // already points past the current tag once that tag has been cut out, so the byte reported for a
  // tag error is the one after its '>'.
  auto fail = [&](const std::string& why) {
    error = why + " at byte " + std::to_string(i);
    return false;
  };
  auto text_ok = [](const std::string& t) {
    for (std::size_t a = t.find('&'); a != std::string::npos; a = t.find('&', a + 1)) {
      const std::string rest = t.substr(a, 6);
      // rfind(prefix, 0) looks at position 0 only and gives 0 on a match, which reads as false.
      // The condition therefore holds only when none of the four entities starts here. Six
      // characters are enough for the longest, &quot;.
      if (rest.rfind("&amp;", 0) && rest.rfind("&lt;", 0) && rest.rfind("&gt;", 0) && rest.rfind("&quot;", 0))
        return false;
    }
    return true;
  };
  if (text.rfind("<?xml", 0) == 0)
    i = text.find("?>") + 2;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    // With no further '<', lt is npos and substr stops at the end of the text, so the text after
    // the last tag is checked too before the loop ends.
    if (!text_ok(text.substr(i, lt - i)))
      return fail("bad & in text");
    if (lt == std::string::npos)
      break;
    // The first '>' ends the tag, even one inside an attribute value. A raw '>' there leaves the
    // value without its closing quote and is reported as an unclosed attribute.
    const std::size_t gt = text.find('>', lt);
    if (gt == std::string::npos)
      return fail("unclosed tag");
    std::string tag = text.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (!tag.empty() && tag[0] == '/') {
      // The innermost open element must be the one closed, so <g><text></g> fails here with text
      // on top of the stack.
      if (open.empty() || open.back() != tag.substr(1))
        return fail("</" + tag.substr(1) + "> closes " + (open.empty() ? "nothing" : open.back()));
      open.pop_back();
      continue;
    }
    // The slash is taken off before the name and attributes are read. Otherwise it would become
    // part of a bare name, or look like an attribute without a value.
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing)
      tag.pop_back();
    std::istringstream in(tag);
    SvgElement e;
    in >> e.name;
    if (e.name.empty())
      return fail("empty tag");
    if (open.empty() && e.name != "svg")
      return fail("content outside <svg>");
    // Stream buffer iterators keep the spaces that >> would skip, so quoted values with spaces
    // arrive whole. The extra parentheses stop the line from being parsed as a function
    // declaration.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For the rest ' x="10" y="5"' the first turn has p = 1, eq = 2 and close = 6. That stores x
    // as 10 and goes on at 7, the space before y.
    for (std::size_t p = 0;;) {
      p = rest.find_first_not_of(" \n", p);
      if (p == std::string::npos)
        break;
      const std::size_t eq = rest.find('=', p);
      // The size check comes before rest[eq + 1] is read, so a tag ending in '=' fails here and
      // nothing is read past the end.
      if (eq == std::string::npos || eq + 1 >= rest.size() || rest[eq + 1] != '"')
        return fail("unquoted attribute in <" + e.name + ">");
      const std::size_t close = rest.find('"', eq + 2);
      if (close == std::string::npos)
        return fail("unclosed attribute in <" + e.name + ">");
      const std::string value = rest.substr(eq + 2, close - eq - 2);
      if (value.find('<') != std::string::npos || !text_ok(value))
        return fail("bad character in an attribute of <" + e.name + ">");
      e.attrs[rest.substr(p, eq - p)] = value;
      p = close + 1;
    }
    // Stored when the tag opens, not when it closes, so parents come before their children and the
    // root is element 0.
    out.push_back(e);
    if (!selfClosing)
      open.push_back(e.name);
  }
  if (!open.empty())
    return fail("<" + open.back() + "> never closed");
  return true;
}

// Reads the "x,y" pairs, separated by white space, in drawing order. An element without a points
// attribute makes at() throw.
std::vector<std::pair<double, double>> polyline_points(const SvgElement& e) {
  std::vector<std::pair<double, double>> pts;
  std::istringstream in(e.attrs.at("points"));
  std::string pair;
  while (in >> pair) {
    const std::size_t comma = pair.find(',');
    pts.emplace_back(std::strtod(pair.substr(0, comma).c_str(), nullptr),
                     std::strtod(pair.substr(comma + 1).c_str(), nullptr));
  }
  return pts;
}

// The class must match as a whole string, not as one word of a list. The pointers lead into the
// given vector, so it must outlive them and not grow meanwhile. Document order is kept, which lets
// the tests pair the n-th circle with the n-th row.
std::vector<const SvgElement*> of_class(const std::vector<SvgElement>& all, const std::string& name,
                                        const std::string& cls) {
  std::vector<const SvgElement*> r;
  for (const SvgElement& e : all) {
    const auto c = e.attrs.find("class");
    if (e.name == name && c != e.attrs.end() && c->second == cls)
      r.push_back(&e);
  }
  return r;
}

TEST(TrainPlot, CsvRowsReadBackAsWritten) {
  const std::vector<TrainingRow> rows = {
      plot_row(1, 40, 655360, 0.0123456789, NaN),
      plot_row(1, 81, 1327104, 0.0111, 0.0109876543),
      plot_row(2, 81, 2654208, NaN, 0.0101),  // an epoch end with no batches of its own
  };
  std::string text = std::string(Train::TrainingCsvHeader) + "\n";
  for (const TrainingRow& r : rows)
    text += Train::csv_line(r) + "\n";
  // The time is written with one decimal: 655.36 s becomes 655.4. That rounding is why the seconds
  // are compared below with a tolerance of 0.05.
  EXPECT_EQ(Train::csv_line(rows[0]), "1,40,655360,0.0123456789,,0.001,1000,655.4") << "no validation loss: empty";

  std::vector<TrainingRow> back;
  std::string error;
  ASSERT_TRUE(Train::parse_training_csv(text, back, error)) << error;
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back[i].epoch, rows[i].epoch);
    EXPECT_EQ(back[i].batch, rows[i].batch);
    EXPECT_EQ(back[i].positions, rows[i].positions);
    for (auto [a, b] : {std::pair{back[i].trainLoss, rows[i].trainLoss}, {back[i].valLoss, rows[i].valLoss}}) {
      // NaN is unequal even to itself, so a missing loss is compared by isnan, and the values only
      // when there is one.
      EXPECT_EQ(std::isnan(a), std::isnan(b)) << "row " << i;
      if (!std::isnan(b)) {
        EXPECT_NEAR(a, b, 1e-12) << "row " << i;
      }
    }
    EXPECT_DOUBLE_EQ(back[i].lr, rows[i].lr);
    EXPECT_NEAR(back[i].seconds, rows[i].seconds, 0.05);
  }

  const std::string header = std::string(Train::TrainingCsvHeader) + "\n";
  const struct {
    std::string text, message;
  } bad[] = {
      {"", "line 1: not the header"},
      {"epoch,batch\n1,2\n", "line 1: not the header"},
      {header + "1,2,3,0.1,,0.001,5\n", "line 2: cannot read \"1,2,3,0.1,,0.001,5\""},
      {header + "1,2,3,0.1,,0.001,5,6\n1,x,3,0.1,,0.001,5,6\n", "line 3: cannot read"},
      {header + "1,2,-3,0.1,,0.001,5,6\n", "line 2: cannot read"},
      {header + "1,2,3,nan,,0.001,5,6\n", "line 2: cannot read"},
      {header + "1,2,3,0.1,,,5,6\n", "line 2: cannot read"},  // only the losses may be empty
  };
  for (const auto& c : bad) {
    // Cleared so that a message left by the case before cannot satisfy the search.
    error.clear();
    EXPECT_FALSE(Train::parse_training_csv(c.text, back, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(TrainPlot, PictureIsWellFormedAndTrueToTheRows) {
  // Besides an ordinary run, these are inputs where a range shrinks to nothing: one row, equal
  // losses, everything zero, one kind of loss only, or no rows. Scaling by such a range would
  // divide by zero.
  const struct {
    std::string name;
    std::vector<TrainingRow> rows;
  } cases[] = {
      {"three epochs",
       {plot_row(1, 10, 100000, 0.030, NaN), plot_row(1, 20, 200000, 0.020, 0.021),
        plot_row(2, 10, 300000, 0.018, NaN), plot_row(2, 20, 400000, 0.016, 0.017),
        plot_row(3, 10, 500000, 0.0155, NaN), plot_row(3, 20, 600000, 0.015, 0.0162)}},
      {"one row", {plot_row(1, 3, 50000, 0.01, 0.012)}},
      {"no validation", {plot_row(1, 1, 10, 0.5, NaN), plot_row(1, 2, 20, 0.25, NaN)}},
      {"flat", {plot_row(1, 1, 1000, 0.01, 0.01), plot_row(2, 1, 2000, 0.01, 0.01)}},
      {"all zero", {plot_row(1, 0, 0, 0.0, 0.0)}},
      {"validation alone", {plot_row(1, 5, 3000000, NaN, 0.02)}},
      {"no rows", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The title has each of the characters that need escaping in XML, so an unescaped title fails
    // in read_svg or in the search for the escaped form below.
    const std::string svg = Train::render_training_svg(c.rows, "run <A> & \"B\"");
    std::vector<SvgElement> all;
    std::string error;
    ASSERT_TRUE(read_svg(svg, all, error)) << error << "\n" << svg;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].name, "svg");
    EXPECT_NE(svg.find("run &lt;A&gt; &amp; &quot;B&quot;"), std::string::npos);

    // Every coordinate a number inside the 800 x 480 canvas.
    for (const SvgElement& e : all)
      for (const auto& [key, value] : e.attrs) {
        // Names are searched with a space on both sides, so only whole names match: "cx" is found,
        // while "c" or "points" is not. Attributes in neither list are skipped.
        static const std::string xs = " x x1 x2 cx width ", ys = " y y1 y2 cy height ";
        const bool isX = xs.find(" " + key + " ") != std::string::npos;
        if (!isX && ys.find(" " + key + " ") == std::string::npos)
          continue;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // strtod accepts "nan" and "inf", hence isfinite. The check on end refuses a trailing unit
        // such as "10px".
        EXPECT_TRUE(*end == '\0' && std::isfinite(v) && v >= 0 && v <= (isX ? 800 : 480))
            << e.name << " " << key << "=\"" << value << "\"";
      }

    // Pointers to the rows, not copies, so that the loop below can tell by address that a train
    // point and a validation point come from one row.
    std::vector<const TrainingRow*> train, val;
    for (const TrainingRow& r : c.rows) {
      if (std::isfinite(r.trainLoss))
        train.push_back(&r);
      if (std::isfinite(r.valLoss))
        val.push_back(&r);
    }
    const auto trainLines = of_class(all, "polyline", "train");
    // Fatal on a mismatch, since element 0 is used next. One finite train loss is already enough
    // for a polyline.
    ASSERT_EQ(trainLines.size(), train.empty() ? 0u : 1u);
    if (!train.empty()) {
      const auto pts = polyline_points(*trainLines[0]);
      ASSERT_EQ(pts.size(), train.size());
      for (std::size_t i = 0; i < pts.size(); ++i) {
        // The plot area leaves margins in the 800 x 480 canvas: 90 on the left, 30 on the right,
        // 76 above and 70 below.
        EXPECT_TRUE(pts[i].first >= 90 && pts[i].first <= 770 && pts[i].second >= 76 && pts[i].second <= 410)
            << pts[i].first << "," << pts[i].second << " outside the plot area";
        if (i == 0)
          continue;
        EXPECT_GT(pts[i].first, pts[i - 1].first) << "more positions further right";
        const double dl = train[i]->trainLoss - train[i - 1]->trainLoss, dy = pts[i].second - pts[i - 1].second;
        // SVG's y grows downwards. From loss 0.030 to 0.020 dl is negative, so dy must be
        // positive; equal losses must stay at one height.
        EXPECT_TRUE(dl == 0 ? std::abs(dy) < 1e-9 : (dl < 0) == (dy > 0)) << "a lower loss lower down";
      }
    }
    // A polyline of one point has no segment to show, so without the circle a single row would
    // leave no visible train loss.
    EXPECT_EQ(of_class(all, "circle", "train").size(), train.size() == 1 ? 1u : 0u)
        << "a lone train point gets a mark of its own";
    const auto valPoints = of_class(all, "circle", "validation");
    ASSERT_EQ(valPoints.size(), val.size());
    EXPECT_EQ(of_class(all, "polyline", "validation").size(), val.size() > 1 ? 1u : 0u);
    // A row's two losses are drawn at its positions, at one height when equal.
    for (std::size_t j = 0; j < val.size(); ++j) {
      const double cx = std::stod(valPoints[j]->attrs.at("cx")), cy = std::stod(valPoints[j]->attrs.at("cy"));
      if (j > 0) {
        EXPECT_GT(cx, std::stod(valPoints[j - 1]->attrs.at("cx")));
      }
      // Finds the train point of the same row, if it has one. With losses 0.020 and 0.021 the
      // validation point is the higher one, so its cy must be smaller.
      for (std::size_t i = 0; i < train.size(); ++i)
        if (train[i] == val[j]) {
          const auto pt = polyline_points(*trainLines[0])[i];
          EXPECT_DOUBLE_EQ(cx, pt.first);
          if (val[j]->valLoss == val[j]->trainLoss) {
            EXPECT_DOUBLE_EQ(cy, pt.second);
          } else {
            EXPECT_EQ(cy < pt.second, val[j]->valLoss > val[j]->trainLoss);
          }
        }
    }
  }
}

TEST(TrainPlot, PlotCommandDrawsAWorkFolder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "run7");
  write_bytes(dir / "run7/training.csv", std::string(Train::TrainingCsvHeader) + "\n" +
                                             Train::csv_line(plot_row(1, 2, 64, 0.02, 0.03)) + "\n");
  // Both streams stay captured over all five calls, so the messages of the three that fail are
  // searched together afterwards.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Train::run_plot({"--work", dir / "run7"}), 0);
  EXPECT_EQ(Train::run_plot({"--csv", dir / "run7/training.csv", "--out", dir / "other.svg"}), 0);
  write_bytes(dir / "bad.csv", std::string(Train::TrainingCsvHeader) + "\n1,2\n");
  EXPECT_EQ(Train::run_plot({"--csv", dir / "bad.csv"}), 1);
  EXPECT_EQ(Train::run_plot({"--csv", dir / "missing.csv"}), 1);
  EXPECT_EQ(Train::run_plot({}), 1);
  // The text is not needed, but the call ends the capture, which must be over before another test
  // can start one.
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(dir / "bad.csv" + ": line 2: cannot read"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot open " + dir / "missing.csv"), std::string::npos) << err;
  EXPECT_NE(err.find("usage: velmora-train plot"), std::string::npos) << err;

  const std::string svg = read_bytes(dir / "run7/training.svg");
  EXPECT_NE(svg.find("Velmora training: run7"), std::string::npos) << "the folder names the picture";
  EXPECT_NE(read_bytes(dir / "other.svg").find(">training.csv</text>"), std::string::npos)
      << "a bare CSV is named by its file";
  // A CSV that is refused must not leave a picture beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.svg"));
}

}  // namespace
}  // namespace Torvane::Test
