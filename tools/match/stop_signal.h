#pragma once

// One stop request for the whole run: set by SIGINT/SIGTERM or by the match
// itself (an SPRT decision, a fatal error). Every wait in the tool polls the
// descriptor below too, so a stop wakes all game threads at once.

namespace Torvane::Match {

// Creates the wake-up pipe and installs the SIGINT and SIGTERM handlers.
void install_stop_handlers();

// Asks every game to end now; safe from any thread (and from a signal handler).
void request_stop();

bool stop_requested();

// The signal that caused the stop, or 0 when none did.
int stop_signal();

// Becomes readable (and stays so) once a stop is requested; -1 before
// install_stop_handlers.
int stop_fd();

}  // namespace Torvane::Match
