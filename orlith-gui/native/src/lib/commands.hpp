#pragma once
// The six commands of the page: "connect", "disconnect", "set_depth", "set_always_on_top",
// "get_state" and "close_window".
//
// Each call runs as a detached task of its own and is answered exactly once: resolved with a
// JSON text ("null", or the state for "get_state"), or rejected with an error text. Its
// parameters are obtained first, in order: the application handle (the calling window for
// "set_always_on_top" and "close_window"), the registered AppState, then each argument by its
// exact key, read strictly; the first one that cannot be had rejects the call and nothing
// changes. The commands write no log lines.
//
// Locks (see state.hpp): "disconnect" takes `run_lock`, so it waits for a run start in
// progress and then stops that run; without it, a run start finishing just after the stop
// would stream while `connected` reads false. "set_depth" takes one field lock at a time and
// none while it awaits a restart. "get_state" holds `symbol`, `connected`, `depth`,
// `ibkr_rows` and `company_info`, taken in that order, while it copies them.
#include "platform/webhost/app.hpp"

namespace orlith_gui {

// The host's command dispatcher. True when the name is one of the six, byte for byte: the
// invocation has then been moved into the command's task. False otherwise: the invocation is
// left as it was, unanswered, for the host to reject. Reads no argument, takes no lock and
// does not wait.
bool dispatch_command(platform::webhost::Invocation& invocation);

}  // namespace orlith_gui
