/*
 * Gives the shared state its start-up values.
 */
#include "state.hpp"

#include <utility>

namespace orlith_gui {

// `args` is declared first, so it is already filled when `ibkr_rows` and `depth` read it.
AppState::AppState(orlith::args::Args start_args)
    : args(std::move(start_args)),
      order_book(orlith::book::OrderBook(std::string())),
      connected(false),
      symbol(std::nullopt),
      company_info(std::nullopt),
      ibkr_rows(args.ibkr_rows),
      depth(args.depth),
      shutdown_tx(std::nullopt),
      depth_task(std::nullopt),
      trade_task(std::nullopt) {}

}  // namespace orlith_gui
