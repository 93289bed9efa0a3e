"use strict";
// Payloads in the shapes the host sends, and a realistic book and tape built from a fixed seed.

function level(price, exchanges) {
  return { price, total_size: exchanges.reduce((sum, [, size]) => sum + size, 0), exchanges };
}

function depthUpdate({ bids = [], asks = [], spread = null, best_bid = null, best_ask = null, update_count = 1 }) {
  return { bids, asks, spread, best_bid, best_ask, update_count };
}

function trade(price, { time = "14:30:00", size = 100, exchange = "ARCA" } = {}) {
  return { time, price, size, exchange };
}

const VENUES = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "BYX", "NYSE", "PSX", "CHX", "AMEX", "EDGA"];

// A small deterministic generator, so the screenshot and the benchmark see the same book each run.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// `levels` price levels a side around 187.25, each with `pairsPerLevel(i)` exchange pairs sorted
// by size, largest first, as the host sends them.
function realisticBook(levels, pairsPerLevel, seed = 7) {
  const rnd = random(seed);
  const side = (sign) => Array.from({ length: levels }, (_, i) => {
    const count = pairsPerLevel(i, rnd);
    const pairs = Array.from({ length: count }, (_, k) => [
      VENUES[(i * 3 + k + (sign > 0 ? 5 : 0)) % VENUES.length],
      100 * (1 + Math.floor(rnd() * 40)),
    ]).sort((a, b) => b[1] - a[1]);
    return level(Math.round((187.25 + sign * (0.01 + i * 0.01)) * 100) / 100, pairs);
  });
  const bids = side(-1);
  const asks = side(1);
  const bestBid = bids[0].price;
  const bestAsk = asks[0].price;
  return depthUpdate({
    bids, asks, best_bid: bestBid, best_ask: bestAsk, spread: bestAsk - bestBid, update_count: 1234,
  });
}

function realisticTrades(count, seed = 11) {
  const rnd = random(seed);
  let price = 187.25;
  return Array.from({ length: count }, (_, i) => {
    price = Math.round((price + (Math.floor(rnd() * 5) - 2) * 0.01) * 100) / 100;
    const seconds = 30 * 60 + i * 3;
    const time = `14:${String(Math.floor(seconds / 60) % 60).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
    return trade(price, { time, size: 100 * (1 + Math.floor(rnd() * 20)), exchange: VENUES[Math.floor(rnd() * VENUES.length)] });
  });
}

module.exports = { level, depthUpdate, trade, realisticBook, realisticTrades };
