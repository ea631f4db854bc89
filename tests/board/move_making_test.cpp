// Move making: incremental state against state computed from scratch along
// random games, exact undo, null moves, network change lists, check and
// validity tests, exchange evaluation, draws and repetitions.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "epd_suite.h"
#include "frontend/notation.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

#ifdef VELMORA_SANITIZED
constexpr int GamesPerSuite = 20;
constexpr int PositionsForPseudoLegal = 10;
#else
constexpr int GamesPerSuite = 60;
constexpr int PositionsForPseudoLegal = 40;
#endif

// Every field the position keeps incrementally.
struct Snapshot {
  std::string fen;
  Key key, pawnKey, materialKey;
  Score psq;
  Value npm[2];
  Bitboard checkers, blockers[2], pinners[2], checkSquares[PieceTypeNB];
  Piece board[SquareNB];
  int ply;

  bool operator==(const Snapshot& o) const {
    return fen == o.fen && key == o.key && pawnKey == o.pawnKey && materialKey == o.materialKey && psq == o.psq &&
           npm[0] == o.npm[0] && npm[1] == o.npm[1] && checkers == o.checkers &&
           !std::memcmp(blockers, o.blockers, sizeof blockers) && !std::memcmp(pinners, o.pinners, sizeof pinners) &&
           !std::memcmp(checkSquares, o.checkSquares, sizeof checkSquares) &&
           !std::memcmp(board, o.board, sizeof board) && ply == o.ply;
  }
};

Snapshot snapshot(const Position& pos) {
  Snapshot s;
  s.fen = pos.fen();
  s.key = pos.key();
  s.pawnKey = pos.pawn_key();
  s.materialKey = pos.material_key();
  s.psq = pos.psq_score();
  for (Color c : {WHITE, BLACK}) {
    s.npm[c] = pos.non_pawn_material(c);
    s.blockers[c] = pos.blockers_for_king(c);
    s.pinners[c] = pos.pinners(c);
  }
  s.checkers = pos.checkers();
  for (PieceType pt = NO_PIECE_TYPE; pt < PieceTypeNB; ++pt) s.checkSquares[pt] = pos.check_squares(pt);
  for (Square sq = A1; sq <= H8; ++sq) s.board[sq] = pos.piece_on(sq);
  s.ply = pos.game_ply();
  return s;
}

Snapshot from_scratch(const Position& pos) {
  StateInfo si;
  Position fresh;
  fresh.set(pos.fen(), pos.is_chess960(), &si, nullptr);
  return snapshot(fresh);
}

// Applies a change list to a board array, as the network update would.
void apply(Piece board[SquareNB], const DirtyPiece& dp) {
  for (int i = 0; i < dp.count; ++i)
    if (dp.from[i] != SquareNone) board[dp.from[i]] = NO_PIECE;
  for (int i = 0; i < dp.count; ++i)
    if (dp.to[i] != SquareNone) board[dp.to[i]] = dp.piece[i];
}

struct GameStats {
  int moves = 0, castlings = 0, enPassants = 0, promotions = 0, captures = 0, checks = 0, nullMoves = 0;
};

// Plays one random game, checking every invariant after every move and null
// move, then unwinds it and checks that each undo restores the exact state.
void play_random_game(const std::string& fen, bool chess960, PRNG& rng, GameStats& stats) {
  std::vector<StateInfo> states(400);
  std::vector<Move> played;
  std::vector<Snapshot> before;
  StateInfo root, nullSt;
  Position pos;
  pos.set(fen, chess960, &root, nullptr);

  for (int ply = 0; ply < 300; ++ply) {
    MoveList<Legal> legal(pos);
    if (!legal.size()) break;

    // gives_check agrees with making the move and looking, for every legal move.
    for (const auto& m : legal) {
      StateInfo st;
      const bool predicted = pos.gives_check(m);
      pos.do_move(m, st, predicted);
      const bool actual = pos.attackers_to(pos.king_square(pos.side_to_move())) & pos.pieces(~pos.side_to_move());
      pos.undo_move(m);
      ASSERT_EQ(predicted, actual) << pos.fen() << " " << UCI::move(m, chess960);
    }

    const Move m = legal.begin()[rng.rand<unsigned>() % legal.size()].move;
    before.push_back(snapshot(pos));
    Piece expectedBoard[SquareNB];
    std::memcpy(expectedBoard, before.back().board, sizeof expectedBoard);

    stats.moves++;
    stats.castlings += type_of(m) == Castling;
    stats.enPassants += type_of(m) == EnPassant;
    stats.promotions += type_of(m) == Promotion;
    stats.captures += pos.capture(m);

    pos.do_move(m, states[played.size()]);
    played.push_back(m);
    stats.checks += bool(pos.checkers());

    const Snapshot now = snapshot(pos);
    ASSERT_TRUE(now == from_scratch(pos)) << before.back().fen << " then " << UCI::move(m, chess960);
    ASSERT_EQ(pos.captured_piece(), [&] {
      if (type_of(m) == EnPassant) return make_piece(~pos.side_to_move(), PAWN) == W_PAWN ? B_PAWN : W_PAWN;
      return type_of(m) == Castling ? NO_PIECE : before.back().board[to_sq(m)];
    }());

    // The change list turns the old board into the new one.
    apply(expectedBoard, pos.state()->dirtyPiece);
    ASSERT_EQ(std::memcmp(expectedBoard, now.board, sizeof expectedBoard), 0)
        << before.back().fen << " then " << UCI::move(m, chess960);
    ASSERT_FALSE(pos.state()->accumulator.computed[WHITE] || pos.state()->accumulator.computed[BLACK]);

    if (!pos.checkers() && rng.rand<unsigned>() % 4 == 0) {
      const Snapshot beforeNull = snapshot(pos);
      pos.make_null_move(nullSt);
      stats.nullMoves++;
      // The game ply does not advance with a null move, so the written move
      // number may read back one ply off; everything else must agree.
      Snapshot afterNull = snapshot(pos), scratch = from_scratch(pos);
      afterNull.ply = scratch.ply = 0;
      ASSERT_TRUE(afterNull == scratch) << beforeNull.fen << " then a null move";
      ASSERT_EQ(pos.state()->dirtyPiece.count, 0);
      ASSERT_EQ(pos.state()->dirtyPiece.piece[0], NO_PIECE);
      pos.unmake_null_move();
      ASSERT_TRUE(snapshot(pos) == beforeNull);
    }
  }

  while (!played.empty()) {
    pos.undo_move(played.back());
    played.pop_back();
    ASSERT_TRUE(snapshot(pos) == before.back()) << "undo to " << before.back().fen;
    before.pop_back();
  }
  EXPECT_EQ(pos.state(), &root);
}

void random_games(const std::string& suite, bool chess960, GameStats& stats) {
  PRNG rng(chess960 ? 960 : 4242);
  const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + suite);
  for (int g = 0; g < GamesPerSuite; ++g) {
    play_random_game(g == 0 && !chess960 ? StartFen : cases[std::size_t(g * 7) % cases.size()].fen, chess960, rng,
                     stats);
    if (testing::Test::HasFatalFailure()) break;
  }
}

TEST(MoveMaking, IncrementalStateAlongRandomStandardGames) {
  GameStats stats;
  random_games("standard.epd", false, stats);
#ifndef VELMORA_SANITIZED
  // The games must have exercised the special moves.
  EXPECT_GT(stats.castlings, 0);
  EXPECT_GT(stats.enPassants, 0);
  EXPECT_GT(stats.promotions, 0);
  EXPECT_GT(stats.nullMoves, 0);
  EXPECT_GT(stats.checks, 0);
#endif
}

TEST(MoveMaking, IncrementalStateAlongRandomChess960Games) {
  GameStats stats;
  random_games("chess960.epd", true, stats);
#ifndef VELMORA_SANITIZED
  EXPECT_GT(stats.castlings, 0);
  EXPECT_GT(stats.promotions, 0);
#endif
}

TEST(MoveMaking, ChangeListsOfSpecialMoves) {
  StateInfo si, st;
  Position pos;

  // Promotion with capture: pawn leaves, captured piece leaves, new piece arrives.
  pos.set("1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false, &si, nullptr);
  Move m = make<Promotion>(A7, B8, QUEEN);
  pos.do_move(m, st);
  const DirtyPiece& dp = pos.state()->dirtyPiece;
  ASSERT_EQ(dp.count, 3);
  EXPECT_EQ(dp.piece[0], W_PAWN);
  EXPECT_EQ(dp.from[0], A7);
  EXPECT_EQ(dp.to[0], SquareNone);
  EXPECT_EQ(dp.piece[1], B_ROOK);
  EXPECT_EQ(dp.from[1], B8);
  EXPECT_EQ(dp.to[1], SquareNone);
  EXPECT_EQ(dp.piece[2], W_QUEEN);
  EXPECT_EQ(dp.from[2], SquareNone);
  EXPECT_EQ(dp.to[2], B8);
  EXPECT_TRUE(pos.checkers());
  pos.undo_move(m);
  // Undoing the promotion restores pawn and captured rook.
  EXPECT_EQ(pos.fen(), "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");

  // Castling: king and rook.
  pos.set("4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, &si, nullptr);
  m = make<Castling>(E1, H1);
  pos.do_move(m, st);
  EXPECT_EQ(pos.fen(), "4k3/8/8/8/8/8/8/5RK1 b - - 1 1");
  ASSERT_EQ(pos.state()->dirtyPiece.count, 2);
  EXPECT_EQ(pos.state()->dirtyPiece.piece[0], W_KING);
  EXPECT_EQ(pos.state()->dirtyPiece.to[0], G1);
  EXPECT_EQ(pos.state()->dirtyPiece.piece[1], W_ROOK);
  EXPECT_EQ(pos.state()->dirtyPiece.to[1], F1);
  pos.undo_move(m);
  EXPECT_EQ(pos.fen(), "4k3/8/8/8/8/8/8/4K2R w K - 0 1");

  // A quiet move: the one piece that moved.
  pos.set("4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, &si, nullptr);
  std::memset(static_cast<void*>(&st), 0, sizeof st);
  pos.do_move(make_move(H1, H5), st);
  ASSERT_EQ(pos.state()->dirtyPiece.count, 1);
  EXPECT_EQ(pos.state()->dirtyPiece.piece[0], W_ROOK);
  EXPECT_EQ(pos.state()->dirtyPiece.from[0], H1);
  EXPECT_EQ(pos.state()->dirtyPiece.to[0], H5);
}

TEST(MoveMaking, EnPassantKeys) {
  StateInfo si, st[4];
  Position pos;
  pos.set(StartFen, false, &si, nullptr);
  const char* line[] = {"e2e4", "d7d5", "e4e5", "f7f5"};
  std::string text = line[0];
  pos.do_move(UCI::to_move(pos, text), st[0]);
  EXPECT_EQ(pos.ep_square(), SquareNone);  // no black pawn can take on e3
  for (int i = 1; i < 4; ++i) {
    text = line[i];
    pos.do_move(UCI::to_move(pos, text), st[i]);
  }
  EXPECT_EQ(pos.ep_square(), F6);
  StateInfo si2;
  Position same;
  same.set("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3", false, &si2, nullptr);
  EXPECT_EQ(pos.key(), same.key() ^ Zobrist::enpassant[FileF]);
}

// For every 16-bit value: pseudo_legal and legal together accept exactly the
// generated legal moves, and every generated move is pseudo-legal.
TEST(MoveValidity, PseudoLegalAgreesWithGenerationForEverySixteenBitValue) {
  std::vector<std::pair<std::string, bool>> fens = {
      {StartFen, false},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
      {"8/8/8/KPp4r/8/8/8/7k w - c6 0 1", false},
      {"1k6/8/8/8/8/8/8/qRK5 w B - 0 1", true},
      {"4k3/8/8/8/8/8/3p4/R3K2R b KQ - 0 1", false},
  };
  for (const auto& [file, chess960] : {std::pair{"standard.epd", false}, {"chess960.epd", true}}) {
    const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + file);
    for (int i = 0; i < PositionsForPseudoLegal / 2; ++i)
      fens.emplace_back(cases[std::size_t(i * 13) % cases.size()].fen, chess960);
  }

  for (const auto& [fen, chess960] : fens) {
    StateInfo si;
    Position pos;
    pos.set(fen, chess960, &si, nullptr);
    const MoveList<Legal> legal(pos);
    std::size_t accepted = 0;
    for (int v = 0; v < 65536; ++v) {
      const Move m = Move(v);
      const bool pl = pos.pseudo_legal(m);
      const bool isLegal = pl && pos.legal(m);
      ASSERT_EQ(isLegal, legal.contains(m)) << fen << " " << UCI::move(m, chess960) << " (" << v << ")";
      accepted += isLegal;
    }
    EXPECT_EQ(accepted, legal.size()) << fen;
    if (pos.checkers()) {
      for (const auto& m : MoveList<Evasions>(pos)) EXPECT_TRUE(pos.pseudo_legal(m)) << fen;
    } else {
      for (const auto& m : MoveList<NonEvasions>(pos)) EXPECT_TRUE(pos.pseudo_legal(m)) << fen;
    }
  }
}

TEST(MoveValidity, LegalityEdgeCases) {
  struct Case { std::string fen; bool chess960; Move m; bool generated; bool legal; } cases[] = {
      // The king target is c1 itself, but the b1 rook shields its king from the a1 queen.
      {"1k6/8/8/8/8/8/8/qRK5 w B - 0 1", true, make<Castling>(C1, B1), true, false},
      // Standard chess drops that right: the king is not on e1.
      {"1k6/8/8/8/8/8/8/qRK5 w B - 0 1", false, make<Castling>(C1, B1), false, false},
      // En passant would expose the king along the rank.
      {"8/8/8/KPp4r/8/8/8/7k w - c6 0 1", false, make<EnPassant>(B5, C6), true, false},
      // Castling through an attacked square.
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, make<Castling>(E1, H1), true, false},
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, make<Castling>(E1, A1), true, true},
      // Queenside: b1 may be attacked, the king does not pass it.
      {"4k3/8/8/8/8/8/1r6/R3K2R w KQ - 0 1", false, make<Castling>(E1, A1), true, true},
      // A pinned rook moves along the pin line, capturing the pinner included.
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, make_move(E2, E7), true, true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, make_move(E2, D2), false, false},
      // A king move along the checking line is generated but illegal.
      {"4k3/4r3/8/8/8/8/8/4K3 w - - 0 1", false, make_move(E1, E2), false, false},
  };
  for (const auto& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, c.chess960, &si, nullptr);
    const bool gen = pos.checkers() ? MoveList<Evasions>(pos).contains(c.m) : MoveList<NonEvasions>(pos).contains(c.m);
    EXPECT_EQ(gen, c.generated) << c.fen << " " << UCI::move(c.m, c.chess960);
    if (gen) {
      EXPECT_EQ(pos.legal(c.m), c.legal) << c.fen << " " << UCI::move(c.m, c.chess960);
    }
    EXPECT_EQ(MoveList<Legal>(pos).contains(c.m), c.legal) << c.fen << " " << UCI::move(c.m, c.chess960);
  }
}

TEST(Exchange, SeeThresholds) {
  struct Case { std::string fen; Move m; Value threshold; bool expected; } cases[] = {
      // Queen takes a pawn defended by a pawn.
      {"4k3/8/2p5/3p4/8/8/3Q4/4K3 w - - 0 1", make_move(D2, D5), 0, false},
      // Undefended pawn: wins a pawn, not more.
      {"4k3/8/8/3p4/8/8/3Q4/4K3 w - - 0 1", make_move(D2, D5), 0, true},
      {"4k3/8/8/3p4/8/8/3Q4/4K3 w - - 0 1", make_move(D2, D5), 126, true},
      {"4k3/8/8/3p4/8/8/3Q4/4K3 w - - 0 1", make_move(D2, D5), 127, false},
      // Pawn takes a defended knight.
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", make_move(E4, D5), 0, true},
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", make_move(E4, D5), 781 - 126, true},
      {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", make_move(E4, D5), 781 - 126 + 1, false},
      // Rook takes a rook defended by a rook, with a second rook behind (x-ray).
      {"3rk3/3r4/8/8/8/8/3R4/3RK3 w - - 0 1", make_move(D2, D7), 0, true},
      // Quiet move onto an attacked square loses the piece.
      {"4k3/8/2p5/8/8/2N5/8/4K3 w - - 0 1", make_move(C3, E4), 0, true},
      {"4k3/8/2p5/8/8/2N5/8/4K3 w - - 0 1", make_move(C3, D5), 0, false},
      {"4k3/8/2p5/8/8/2N5/8/4K3 w - - 0 1", make_move(C3, D5), -781, true},
      {"4k3/8/2p5/8/8/2N5/8/4K3 w - - 0 1", make_move(C3, D5), -780, false},
      // Only the king defends: it may not capture into the rook's defence.
      {"4k3/8/8/8/8/3q4/3R4/3RK3 b - - 0 1", make_move(D3, D2), 0, false},
      // Castling and other special moves count as even.
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", make<Castling>(E1, H1), 0, true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", make<Castling>(E1, H1), 1, false},
  };
  for (const auto& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, false, &si, nullptr);
    EXPECT_EQ(pos.see_ge(c.m, c.threshold), c.expected) << c.fen << " " << UCI::move(c.m, false) << " "
                                                        << c.threshold;
  }
}

TEST(Draws, FiftyMoveRuleWaitsOnePlyInCheck) {
  StateInfo si;
  Position pos;
  pos.set("4k3/8/8/8/8/8/8/R3K3 b - - 100 80", false, &si, nullptr);
  EXPECT_TRUE(pos.is_draw(0));
  pos.set("4k3/8/8/8/8/8/8/R3K3 b - - 99 80", false, &si, nullptr);
  EXPECT_FALSE(pos.is_draw(0));
  pos.set("4k3/8/8/8/8/8/8/4R1K1 b - - 100 80", false, &si, nullptr);
  EXPECT_FALSE(pos.is_draw(0));
  pos.set("4k3/8/8/8/8/8/8/4R1K1 b - - 101 80", false, &si, nullptr);
  EXPECT_TRUE(pos.is_draw(0));
}

TEST(Draws, RepetitionMarkersAndCycles) {
  StateInfo si, st[8];
  Position pos;
  pos.set(StartFen, false, &si, nullptr);
  const char* line[] = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"};
  int repetitions[8];
  bool cycleAt3Deep = false, cycleAt3Shallow = true;
  for (int i = 0; i < 8; ++i) {
    if (i == 3) {
      // Black could now return to the start position with one move.
      cycleAt3Deep = pos.has_repetition_cycle(4);
      cycleAt3Shallow = pos.has_repetition_cycle(1);
    }
    std::string text = line[i];
    pos.do_move(UCI::to_move(pos, text), st[i]);
    repetitions[i] = pos.state()->repetition;
  }
  EXPECT_TRUE(cycleAt3Deep);
  EXPECT_FALSE(cycleAt3Shallow);  // before the root, and no earlier repetition
  EXPECT_EQ(repetitions[3], 4);
  EXPECT_EQ(repetitions[5], 4);
  EXPECT_EQ(repetitions[7], -4);  // the earlier occurrence was a repetition itself
  EXPECT_EQ(repetitions[2], 0);
  // A second repetition is a draw even before the root; a first only inside the tree.
  EXPECT_TRUE(pos.is_draw(0));
  pos.undo_move(make_move(F6, G8));
  EXPECT_FALSE(pos.is_draw(0));
  EXPECT_TRUE(pos.is_draw(5));
  // After a null move nothing before it counts.
  StateInfo nullSt, after;
  pos.make_null_move(nullSt);
  EXPECT_EQ(pos.state()->repetition, 0);
  EXPECT_FALSE(pos.has_repetition_cycle(10));
  pos.unmake_null_move();
  (void)after;
}

TEST(Predicates, OppositeBishopsAndKingDanger) {
  struct Case { std::string fen; bool opposite; bool danger; } cases[] = {
      {"4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", false, false},  // c1 and f8 are both dark
      {"4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", true, false},
      {"4kbb1/8/8/8/8/8/8/2B1K3 w - - 0 1", false, false},
      // Back-rank king boxed in by its pawns, rook checking: no flight square.
      {"6k1/5ppp/8/8/8/8/8/K2R4 b - - 0 1", false, false},
      // One attacker, but h8 (behind the king on the check ray) counts as a flight.
      {"3R2k1/5ppp/8/8/8/8/8/K7 b - - 0 1", false, false},
      // Rook controls g8; g7 and h7 are the king's own pawns: no flight at all.
      {"R6k/6pp/8/8/8/8/8/K7 b - - 0 1", false, true},
      // Two attackers (queen and knight) and a single flight square.
      {"6k1/5p1p/5Q2/8/8/8/8/K5N1 b - - 0 1", false, false},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, false},
  };
  for (const auto& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, false, &si, nullptr);
    EXPECT_EQ(pos.opposite_bishops(), c.opposite) << c.fen;
    EXPECT_EQ(pos.king_danger(), c.danger) << c.fen;
  }
}

}  // namespace
}  // namespace Torvane::Test
