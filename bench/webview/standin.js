// A stand-in for the host in the bare benchmark window: window.webhost with a connected run,
// and a feed of trades and ladder renders at the rates in the page's address (?trades=N&renders=N
// a second), each event in a script run of its own, as the host used to hand them over. The
// book is ten levels a side of one to three exchanges, moving a little each render.
(() => {
  "use strict";
  const query = new URLSearchParams(location.search);
  const tradeRate = Number(query.get("trades") || 0);
  const renderRate = Number(query.get("renders") || 0);
  const listeners = new Map();
  const state = { symbol: "ABAT", connected: true, depth: 10, ibkr_rows: 10,
    company_info: { long_name: "AMERICAN BATTERY TECHNOLOGY CO", industry: "Industrial", category: "Environmental Control" } };
  const venues = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"];
  let seed = 7;
  const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler({ event, payload });
  };
  let updates = 0;
  let mid = 3.455;
  function book() {
    mid += (rnd() - 0.5) * 0.002;
    const side = (sign) => Array.from({ length: 10 }, (_, i) => {
      const exchanges = Array.from({ length: 1 + Math.floor(rnd() * 3) }, (_, k) =>
        [venues[(i + k) % venues.length], 100 * (1 + Math.floor(rnd() * 40))]);
      return { price: Math.round((mid + sign * (0.005 + i * 0.01)) * 100) / 100,
        total_size: exchanges.reduce((s, [, n]) => s + n, 0), exchanges };
    });
    const bids = side(-1);
    const asks = side(1);
    updates += 5;
    return { bids, asks, best_bid: bids[0].price, best_ask: asks[0].price,
      spread: Math.round((asks[0].price - bids[0].price) * 10000) / 10000, update_count: updates };
  }
  let tradeTime = 80000;
  function trade() {
    tradeTime++;
    const t = new Date(tradeTime * 1000).toISOString().slice(11, 19);
    return { time: t, price: Math.round((mid + (rnd() - 0.5) * 0.01) * 100) / 100,
      size: 1 + Math.floor(rnd() * 500), exchange: venues[Math.floor(rnd() * venues.length)] };
  }
  function start() {
    if (tradeRate > 0) setInterval(() => emit("trade-update", trade()), 1000 / tradeRate);
    if (renderRate > 0) setInterval(() => emit("depth-update", book()), 1000 / renderRate);
  }
  window.webhost = Object.freeze({
    invoke: (command) => Promise.resolve(command === "get_state" ? state : null),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => Promise.resolve(null));
    },
  });
  addEventListener("load", () => {
    emit("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
    emit("company-info", state.company_info);
    start();
  });
})();
