"use strict";
// Time of one renderBook call in headless Chromium for a full ladder: 50 levels a side with 10
// exchange pairs each, 500 rows. The goal is under 4 ms a call, a quarter of a 60 Hz frame.
//
//   scripts/install-deps.sh --page && node bench/page/render-book.js [iterations]
//
// Two figures per call: renderBook itself (building the rows and swapping them in for a ladder
// that is laid out, as after a drawn frame), and the style and layout work that the browser then
// does before it can draw the next frame.

const fs = require("node:fs");
const path = require("node:path");
const harness = require(path.join(__dirname, "..", "..", "tests", "page", "support", "harness"));
const { realisticBook } = require(path.join(__dirname, "..", "..", "tests", "page", "support", "payloads"));

const GOAL_MS = 4;

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((s, x) => s + x, 0) / samples.length;
  return { mean, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => ms.toFixed(3).padStart(7) + " ms";

async function main() {
  const iterations = Number(process.argv[2] || 300);
  const [browser, server] = await Promise.all([harness.launchBrowser(), harness.startServer()]);
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 600 } });
    await page.addInitScript(harness.installStandIn);
    const standin = JSON.stringify({ auto: { get_state: { value: harness.IDLE_STATE } } });
    await page.goto(`${server.url}?${new URLSearchParams({ standin })}`);

    const books = [realisticBook(50, () => 10, 1), realisticBook(50, () => 10, 2)];
    const timing = fs.readFileSync(path.join(__dirname, "time-render-book.js"), "utf8");
    const result = await page.evaluate(`(${timing})(${JSON.stringify(books)}, ${iterations})`);

    const call = summary(result.call);
    const layout = summary(result.layout);
    console.log(`renderBook, 50 levels x 10 pairs a side (${result.rows} rows), ${iterations} calls`);
    console.log(`                 mean       median     p95        max`);
    console.log(`call          ${fmt(call.mean)} ${fmt(call.median)} ${fmt(call.p95)} ${fmt(call.max)}`);
    console.log(`style+layout  ${fmt(layout.mean)} ${fmt(layout.median)} ${fmt(layout.p95)} ${fmt(layout.max)}`);
    console.log(call.median < GOAL_MS ? `goal met: median call under ${GOAL_MS} ms` : `over the goal of ${GOAL_MS} ms`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
