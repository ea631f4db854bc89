/*
 * Writes a trained model as the engine's network file and then tests that file with the engine's
 * own loader and evaluation. The export loads a checkpoint, optionally loads validation positions
 * and measures the float model's loss on them, writes the network, and passes the file and the
 * same positions to the comparison. The file must be written and closed before the comparison,
 * which opens it by name.
 */
#include "train/export.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <vector>

#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_architecture.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "train/checkpoint.h"
#include "train/cli.h"
#include "train/samples.h"

namespace Torvane::Train {

using namespace Games;

namespace NN = Eval::NNUE;

// Loads the file into the engine, then evaluates each position with both the engine and the float
// model. It returns false only when the file does not load; differences, however large, are just
// recorded in result.
bool compare_with_engine(const Model& m, const std::string& file, const std::vector<PackedPosition>& positions,
                         Agreement& result, std::string& error, float scale, float lambda) {
  init_board_tables();
  std::ifstream in(file, std::ios::binary);
  if (!in || !NN::load_eval(file, in)) {
    error = "the engine does not load " + file;
    return false;
  }
  Work w(m.dims);
  Sample s;
  result = Agreement{};
  double sum = 0, loss = 0;
  for (const PackedPosition& pp : positions) {
    StateInfo st;
    Position pos;
    pos.set(to_fen(pp), false, &st, nullptr);
    const int engine = NN::evaluate(pos, true);
    make_sample(pp, scale, lambda, s);
    const float model = forward(m, s, w);
    const double diff = std::abs(double(engine) - double(model));
    sum += diff;
    float dv;
    // The engine's value takes the place of the model's prediction, giving a loss that can be set
    // beside the float model's. The gradient is not used.
    loss += loss_and_grad(float(engine), s.target, scale, &dv);
    // Rounded differences are compared, so ties keep the earlier position: 2.6 followed by 3.4
    // both round to 3, and the first stays as the worst.
    if (int(std::lround(diff)) > result.maxDiff) {
      result.maxDiff = int(std::lround(diff));
      result.worstFen = to_fen(pp);
    }
    ++result.positions;
  }
  // With no positions the means are 0 instead of a division by zero.
  result.meanDiff = result.positions ? sum / double(result.positions) : 0.0;
  result.engineLoss = result.positions ? loss / double(result.positions) : 0.0;
  return true;
}

int run_export(const std::vector<std::string>& args) {
  constexpr int DefaultPositions = 20000;
  Args o(Cli::CommandLine("velmora-train export --checkpoint FILE --out FILE.nnue [OPTION VALUE]...",
                          "Writes the engine's network file and checks it with the engine's evaluation.\n",
                          {
                              {"--checkpoint", "FILE", "required", "a checkpoint or parameters file of train or average"},
                              {"--out", "FILE.nnue", "required", "the network file to write"},
                              {"--data", "DIR", "none", "packed positions whose validation files the check evaluates"},
                              {"--positions", "N", std::to_string(DefaultPositions), "positions the check compares"},
                              {"--description", "TEXT", "made from the run", "the description the file carries"},
                          }),
         args);
  const std::string checkpoint = o.text("--checkpoint");
  const std::string output = o.text("--out");
  const std::string data = o.text("--data");
  const int positions = o.integer("--positions", DefaultPositions, 0, 100000000);
  std::string description = o.text("--description");
  if (o.help()) {
    std::cout << o.usage();
    return 0;
  }
  // Checked after help, so that --help works without the required options.
  if (o.ok() && (checkpoint.empty() || output.empty())) o.fail("--checkpoint and --out are both needed");
  if (!o.ok()) {
    std::cerr << o.error();
    return 1;
  }
  TrainState st;
  std::string error;
  if (!load_checkpoint(st, checkpoint, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::vector<PackedPosition> val;
  if (!data.empty()) {
    if (!load_packed(data, "val", val, error)) {
      std::cerr << error << "\n";
      return 1;
    }
    // Keeps the first N loaded positions. The cut comes before the loss is measured, so the float
    // and engine losses cover the same set.
    if (val.size() > std::size_t(positions))
      val.resize(std::size_t(positions));
  }
  const float valLoss = val.empty() ? 0.0f : evaluate_loss(st.model, val, val.size(), st.scale, st.lambda, 1);
  // A description given by the user is written as it stands; otherwise one is put together from
  // the run's figures.
  if (description.empty()) {
    std::ostringstream text;
    text << "Velmora network: " << st.epochsDone << " epochs";
    if (!data.empty())
      text << " on " << data << ", validation loss " << valLoss << " on " << val.size() << " positions";
    text << ", scale " << st.scale << ", lambda " << st.lambda;
    description = text.str();
  }
  QuantStats stats;
  {
    // The inner block closes the stream before the engine reads the file. The explicit flush
    // brings out write errors that the destructor would swallow.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out || !write_network(st.model, description, out, stats) || !out.flush()) {
      std::cerr << "cannot write " << output << "\n";
      return 1;
    }
  }
  std::cout << "wrote " << output << " (" << stats.total << " parameters, " << stats.clipped
            << " clipped to their integer range)\n";

  // Runs even without positions, because loading the file is a check in itself. On failure the
  // exit code is 1 and the written file stays on disk.
  Agreement a;
  if (!compare_with_engine(st.model, output, val, a, error, st.scale, st.lambda)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (a.positions) {
    std::cout << "engine against float model on " << a.positions << " validation positions: mean |difference| "
              << a.meanDiff << ", largest " << a.maxDiff << " internal units (" << a.worstFen << ")\n";
    std::cout << "validation loss on those positions: float model " << valLoss << ", engine " << a.engineLoss
              << "\n";
  } else
    std::cout << "the engine loads the file (no --data given, so no positions were compared)\n";
  return 0;
}

}  // namespace Torvane::Train
