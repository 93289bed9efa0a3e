// Run in the bare window's page by `bench_bare_window --render-book N`: the time of N
// renderBook calls for a full ladder, 50 levels a side of 10 exchange pairs (500 rows), in
// WebKitGTK, with the style and layout the engine then does before it can draw; the figure
// bench/page/render-book.js gives for Chromium. Returns the summary as text.
(() => {
  const iterations = __ITERATIONS__;
  const venues = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "BYX", "NYSE", "PSX", "CHX", "AMEX", "EDGA"];
  const book = (seed) => {
    const side = (sign) => Array.from({ length: 50 }, (_, i) => {
      const exchanges = Array.from({ length: 10 }, (_, k) => [venues[(i + k + seed) % venues.length], 100 * (1 + ((i * 7 + k * 3 + seed) % 40))]);
      return { price: Math.round((187.25 + sign * (0.01 + i * 0.01)) * 100) / 100, total_size: 0, exchanges };
    });
    return { bids: side(-1), asks: side(1) };
  };
  const { rows, call, layout } = (__TIME_RENDER_BOOK__)([book(1), book(2)], iterations);
  const summary = (name, xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
    return `${name}: mean ${mean.toFixed(3)} ms, median ${at(0.5).toFixed(3)} ms, p95 ${at(0.95).toFixed(3)} ms, max ${s[s.length - 1].toFixed(3)} ms`;
  };
  return `renderBook in WebKitGTK, ${rows} rows, ${iterations} calls\n` +
    summary("renderBook", call) + "\n" + summary("style and layout after it", layout);
})();
