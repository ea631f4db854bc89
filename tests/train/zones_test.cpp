// King zones: which king squares share rows, and that spreading a zone's rows
// over its buckets lets export and the engine read the features unmapped.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "board/position.h"
#include "eval/nnue/half_ka_v2_hm.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "train/model.h"
#include "train/samples.h"
#include "train/trainer.h"
#include "train/zones.h"

using namespace Torvane;
using namespace Torvane::Train;
using Eval::NNUE::Features::HalfKAv2_hm;

namespace {

// The zone of perspective p's own king on ksq, through the engine's feature index.
int zone_of(Color p, Square ksq) {
  static const std::vector<int> zones = king_zones();
  const int f = int(HalfKAv2_hm::make_index(p, ksq, make_piece(p, KING), ksq));
  return zones[std::size_t(f / Eval::NNUE::FeaturesPerBucket)];
}

}  // namespace

TEST(TrainZones, FourZonesByTheOwnKingsSquare) {
  const std::vector<int> zones = king_zones();
  ASSERT_EQ(zones.size(), 32u);
  EXPECT_EQ(std::set<int>(zones.begin(), zones.end()).size(), 4u);
  for (int z : zones)
    EXPECT_EQ(zones[std::size_t(z)], z) << "a zone's first bucket is in the zone";

  // Squares of one group share a zone, and no two groups do. Mirrored files
  // (b1 for g1) and Black's view of its own back rank belong with White's.
  struct Group {
    Color side;
    std::vector<Square> squares;
  };
  const std::vector<std::vector<Group>> groups = {
      {{WHITE, {G1, H1, A1, B1}}, {BLACK, {G8, H8, A8, B8}}},
      {{WHITE, {E1, F1, C1, D1}}, {BLACK, {E8, D8}}},
      {{WHITE, {A2, D2, E2, H2}}, {BLACK, {B7, G7}}},
      {{WHITE, {A3, E4, H5, D8, H8}}, {BLACK, {E1, A4, H6}}},
  };
  std::set<int> seen;
  for (const auto& group : groups) {
    const int zone = zone_of(group[0].side, group[0].squares[0]);
    for (const Group& g : group)
      for (Square s : g.squares)
        EXPECT_EQ(zone_of(g.side, s), zone) << "king on square " << int(s) << " for side " << int(g.side);
    EXPECT_TRUE(seen.insert(zone).second) << "two groups in one zone";
  }
}

// Training reads every feature through its zone's first bucket; the saved
// parameters are spread so the unmapped features of export and the engine
// give exactly the trained output.
TEST(TrainZones, SpreadRowsGiveTheUnmappedFeaturesTheTrainedOutput) {
  Games::init_board_tables();
  Model m;
  m.init(7);  // random rows in every bucket, so an unspread model tells them apart
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<float> u(-0.05f, 0.05f);
  for (std::size_t i = 0; i < std::size_t(m.dims.inputs) * m.dims.buckets; ++i)
    m.p[m.layout.psqW + i] = u(rng);  // the real PSQT rows start at zero
  const std::vector<int> zones = king_zones();

  std::vector<PackedPosition> positions;
  std::ifstream epd(std::string(VELMORA_TEST_DATA) + "/standard.epd");
  std::string line;
  while (std::getline(epd, line) && positions.size() < 200) {
    StateInfo st;
    Position pos;
    pos.set(line.substr(0, line.find(';')), false, &st, nullptr);
    positions.push_back(pack(pos, 0, 0, 0));
  }
  ASSERT_GE(positions.size(), 100u);

  Work w(m.dims);
  std::vector<Sample> plain(positions.size()), mapped(positions.size());
  std::vector<float> trained(positions.size());
  int moved = 0, differed = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    make_sample(positions[i], 1.0f, 1.0f, plain[i]);
    mapped[i] = plain[i];
    map_to_zones(mapped[i], zones, m.dims.virtuals);
    moved += mapped[i].features[0][0] != plain[i].features[0][0];
    trained[i] = forward(m, mapped[i], w);
    differed += forward(m, plain[i], w) != trained[i];
  }
  ASSERT_GT(moved, 0) << "some kings stand outside their zone's first bucket";
  ASSERT_GT(differed, 0);

  spread_zones(m, zones);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(forward(m, plain[i], w), trained[i]) << "position " << i;
    EXPECT_EQ(forward(m, mapped[i], w), trained[i]) << "the zone's own rows are left as they were";
  }
}
