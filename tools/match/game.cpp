/*
 * Plays one game between two UCI engines and returns its GameRecord. play_game() readies both
 * engines, then loops: it builds the position and go commands, waits for a reply, charges the
 * clock, checks and records the move, plays it on the board, and looks for an end by the rules or
 * by adjudication. The engines and the clocks are indexed by side, 0 for White and 1 for Black.
 * Endings are written into the record through finish(), with loss() naming the side at fault.
 */
#include "game.h"

#include <cstdio>

#include "board/position.h"
#include "frontend/notation.h"
#include "san.h"
#include "stop_signal.h"

namespace Torvane::Match {

namespace {

const char* colour_name(int side) { return side == 0 ? "White" : "Black"; }

void append_number(std::string& s, long long v) {
  // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 is
  // enough. n does not count the terminator.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%lld", v);
  s.append(buf, std::size_t(n));
}

}  // namespace

const char* termination_tag(Ending e) {
  switch (e) {
  case Ending::Checkmate: case Ending::Stalemate: case Ending::Repetition:
  case Ending::FiftyMoves: case Ending::Material:
    return "normal";
  case Ending::TimeForfeit: return "time forfeit";
  case Ending::IllegalMove: return "rules infraction";
  // Two names are easily confused: EngineExit gives the tag "abandoned", while Ending::Abandoned,
  // used for games without a result, gives "unterminated".
  case Ending::EngineExit: return "abandoned";
  case Ending::Stalled: return "stalled connection";
  case Ending::ResignAdjudication: case Ending::DrawAdjudication: case Ending::PlyLimit:
    return "adjudication";
  case Ending::Abandoned: return "unterminated";
  }
  return "unterminated";
}

GameRecord play_game(UciEngine* engines[2], GameBoard& board, const std::string& fen, bool startpos,
                     const GameSettings& settings, LatencyStats& latency) {
  GameRecord g;
  g.fen = fen;
  g.startpos = startpos;
  g.white = engines[0]->name();
  g.black = engines[1]->name();
  g.whiteTc = engines[0]->cfg().tc.enabled() ? engines[0]->cfg().tc.pgn() : "-";
  g.blackTc = engines[1]->cfg().tc.enabled() ? engines[1]->cfg().tc.pgn() : "-";

  auto finish = [&](GameResult r, Ending e, std::string reason, int faulty = -1) {
    g.result = r;
    g.ending = e;
    g.reason = std::move(reason);
    g.faultySide = faulty;
    return g;
  };
  auto loss = [&](int side, Ending e, const std::string& why) {
    return finish(side == 0 ? GameResult::BlackWins : GameResult::WhiteWins, e,
                  std::string(colour_name(side)) + " (" + engines[side]->name() + ") " + why, side);
  };

  std::string error;
  if (!board.set(fen, error)) return finish(GameResult::None, Ending::Abandoned, "bad opening: " + error);

  for (int side = 0; side < 2; ++side) {
    bool restartFailed = false;
    if (engines[side]->new_game(error, restartFailed)) continue;
    // A stop is looked at first, so that an engine cut short by it is not given a loss. A failed
    // restart yields no result and sets a flag in the record; the remaining failures lose the game
    // for this side.
    if (stop_requested()) return finish(GameResult::None, Ending::Abandoned, "match stopped");
    if (restartFailed) {
      g.engineFailedToStart = true;
      return finish(GameResult::None, Ending::Abandoned,
                    "engine " + engines[side]->name() + " could not be restarted: " + error);
    }
    return loss(side, Ending::Stalled, "did not get ready for the game: " + error);
  }

  GameClock clocks[2] = {GameClock(engines[0]->cfg().tc), GameClock(engines[1]->cfg().tc)};
  Adjudicator adjudicator(settings.adjudication);
  const std::string base = startpos ? "position startpos" : "position fen " + fen;
  // Reused buffers: after the first few moves the loop allocates nothing but the
  // SAN text and the occasional growth of these.
  std::string moves, command;
  moves.reserve(8192);
  command.reserve(16384);
  g.plies.reserve(256);
  bool measured = false;
  TimePoint lastAnswer;
  Position& pos = board.position();

  auto rules = [&](RuleEnd end) {
    // With a mate on the board the side to move is the mated one, so the win goes to the other
    // side.
    const int mover = pos.side_to_move() == WHITE ? 0 : 1;
    switch (end) {
    case RuleEnd::Checkmate:
      return finish(mover == 0 ? GameResult::BlackWins : GameResult::WhiteWins, Ending::Checkmate,
                    std::string(colour_name(1 - mover)) + " mates");
    case RuleEnd::Stalemate: return finish(GameResult::Draw, Ending::Stalemate, "Draw by stalemate");
    case RuleEnd::Repetition: return finish(GameResult::Draw, Ending::Repetition, "Draw by 3-fold repetition");
    case RuleEnd::FiftyMoves: return finish(GameResult::Draw, Ending::FiftyMoves, "Draw by fifty moves rule");
    case RuleEnd::Material:
      return finish(GameResult::Draw, Ending::Material, "Draw by insufficient mating material");
    case RuleEnd::None: break;
    }
    return g;
  };

  // An opening can be over already; then no engine is asked for a move and the record has no
  // plies.
  if (RuleEnd end = board.rule_end(); end != RuleEnd::None) return rules(end);

  for (;;) {
    const int side = pos.side_to_move() == WHITE ? 0 : 1;
    UciEngine& engine = *engines[side];
    const EngineConfig& cfg = engine.cfg();

    command = base;
    // `moves` starts with a space, so the text joins up as "position startpos moves e2e4 e7e5",
    // followed by the go line in the same string.
    if (!moves.empty()) command += " moves", command += moves;
    command += "\ngo";
    if (cfg.tc.enabled()) {
      // Both clocks when both engines play on one; otherwise just the mover's.
      for (int s = 0; s < 2; ++s) {
        if (s != side && !engines[s]->cfg().tc.enabled()) continue;
        command += s == 0 ? " wtime " : " btime ";
        append_number(command, clocks[s].time_left_ms());
        command += s == 0 ? " winc " : " binc ";
        append_number(command, clocks[s].increment_ms());
      }
      if (int mtg = clocks[side].moves_to_go()) command += " movestogo ", append_number(command, mtg);
    }
    if (cfg.nodes) command += " nodes ", append_number(command, cfg.nodes);
    if (cfg.depth) command += " depth ", append_number(command, cfg.depth);
    if (cfg.movetimeMs) command += " movetime ", append_number(command, cfg.movetimeMs);
    command += '\n';

    // On a clock the flag falls at zero plus the margin; otherwise an engine
    // gets the hang timeout beyond its fixed move time.
    const double waitMs = cfg.tc.enabled() ? clocks[side].remaining_ms() + settings.marginMs + 1
                                           : double(cfg.movetimeMs) + settings.hangMs;
    // With 500 ms left and a margin of 10, the wait is 511 ms. Without a clock, movetime=100 and a
    // hang timeout of 5000 give 5100, and an engine limited by nodes or depth alone gets the 5000.
    const SearchReply reply = engine.search(command, waitMs);
    // The first ply has no earlier answer to measure from. Both samples are taken before
    // reply.kind is looked at, so a search that brings no move counts as well.
    if (measured) latency.turnaround.add(std::chrono::duration<double, std::milli>(reply.sent - lastAnswer).count());
    latency.handover.add(std::chrono::duration<double, std::milli>(reply.written - reply.sent).count());

    switch (reply.kind) {
    case SearchReply::Stopped:
      engine.kill();
      return finish(GameResult::None, Ending::Abandoned, "match stopped");
    case SearchReply::Exited: {
      std::string why = engine.exit_description();
      if (!engine.error_tail().empty()) why += "; its last error output: " + engine.error_tail();
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return loss(side, Ending::EngineExit, "disconnects: the engine " + why);
    }
    case SearchReply::Timeout:
      engine.abandon_search();
      // The same silence is a forfeit on time with a clock and a stall without one.
      if (cfg.tc.enabled()) return loss(side, Ending::TimeForfeit, "loses on time (no move in time)");
      return loss(side, Ending::Stalled, "stalls: no bestmove within " + std::to_string(long(waitMs)) + " ms");
    case SearchReply::Move: break;
    }

    const double elapsed = reply.elapsed_ms();
    // Time is settled before the move is parsed: a late move loses on time even if it is illegal
    // too.
    if (cfg.tc.enabled()) {
      const double left = clocks[side].remaining_ms();
      if (!clocks[side].charge(elapsed, settings.marginMs)) {
        char why[96];
        std::snprintf(why, sizeof why, "loses on time (%.1f ms used, %.1f ms left)", elapsed, left);
        return loss(side, Ending::TimeForfeit, why);
      }
    }

    const Move m = board.parse_uci(reply.move);
    if (m == MoveNone)
      return loss(side, Ending::IllegalMove,
                  "makes an illegal move: " + (reply.move.empty() ? "(none)" : reply.move) + " in " + pos.fen());

    PlyRecord ply;
    // SAN is written from the position before the move, hence ahead of board.play(). The ply is
    // also stored before the checks below, so a mating or adjudicated move is in the record, while
    // a late or illegal one is not.
    ply.san = to_san(pos, m);
    ply.hasScore = reply.hasScore;
    ply.mate = reply.mate;
    ply.score = reply.score;
    ply.depth = reply.depth;
    ply.timeMs = elapsed;
    g.plies.push_back(std::move(ply));

    board.play(m);
    moves += ' ';
    moves += UCI::move(m, false);
    lastAnswer = reply.received;
    measured = true;

    // Goes before adjudication, so a mate on the board is recorded as a mate and not as a
    // resignation.
    if (RuleEnd end = board.rule_end(); end != RuleEnd::None) return rules(end);

    // The score is in the mover's view and is turned to White's: Black reporting +250 gives -250,
    // and a mate for Black gives -100000. When the reply has no score, update() ignores this
    // value.
    int whiteCp = reply.mate ? (reply.score > 0 ? MateCp : -MateCp) : reply.score;
    if (side == 1) whiteCp = -whiteCp;
    switch (adjudicator.update(reply.hasScore, whiteCp, board.plies())) {
    case Adjudicator::WhiteWins:
      return finish(GameResult::WhiteWins, Ending::ResignAdjudication, "Black resigns (adjudication)");
    case Adjudicator::BlackWins:
      return finish(GameResult::BlackWins, Ending::ResignAdjudication, "White resigns (adjudication)");
    case Adjudicator::Draw: return finish(GameResult::Draw, Ending::DrawAdjudication, "Draw by adjudication");
    case Adjudicator::PlyLimit:
      return finish(GameResult::Draw, Ending::PlyLimit, "Draw by adjudication: maximum number of plies");
    case Adjudicator::None: break;
    }
    // A full board ends the game in the same way as the ply limit, even when maxplies is off.
    if (board.full())
      return finish(GameResult::Draw, Ending::PlyLimit, "Draw by adjudication: maximum number of plies");
  }
}

}  // namespace Torvane::Match
