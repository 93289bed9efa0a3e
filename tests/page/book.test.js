"use strict";
// The ladder, the top-of-book row, the footer and the trades tape.

const test = require("node:test");
const assert = require("node:assert/strict");
const { usePage } = require("./support/harness");
const { depthUpdate, level, trade } = require("./support/payloads");

const openPage = usePage(test);

const SEP = "\u2502";
const CELL_CLASSES = ["bid-size", "", "bid-price", "", "ask-price", "", "ask-size"];

// Each expected row: the level's class, then the seven cell texts.
const BOOKS = [
  {
    name: "three bid pairs against one ask pair",
    bids: [level(187.2, [["NSDQ", 500], ["ARCA", 300], ["EDGX", 100]])],
    asks: [level(187.25, [["BATS", 200]])],
    rows: [
      ["level-even", "500", "NSDQ", "187.2000", SEP, "187.2500", "BATS", "200"],
      ["level-even", "300", "ARCA", "", SEP, "", "", ""],
      ["level-even", "100", "EDGX", "", SEP, "", "", ""],
    ],
  },
  {
    name: "an empty code shows L1; codes and sizes stay as sent",
    bids: [level(10, [["", 100], ["A\"B\\<i>", -5]])],
    asks: [level(10.005, [["", 0]])],
    rows: [
      ["level-even", "100", "L1", "10.0000", SEP, "10.0050", "L1", "0"],
      ["level-even", "-5", "A\"B\\<i>", "", SEP, "", "", ""],
    ],
  },
  {
    name: "one bid level against three ask levels",
    bids: [level(9.99, [["NSDQ", 100]])],
    asks: [level(10.01, [["ARCA", 100]]), level(10.02, [["EDGX", 200], ["BATS", 300]]), level(10.03, [["IEX", 400]])],
    rows: [
      ["level-even", "100", "NSDQ", "9.9900", SEP, "10.0100", "ARCA", "100"],
      ["level-odd", "", "", "", SEP, "10.0200", "EDGX", "200"],
      ["level-odd", "", "", "", SEP, "", "BATS", "300"],
      ["level-even", "", "", "", SEP, "10.0300", "IEX", "400"],
    ],
  },
  {
    name: "levels in the order received, without pairs a row of their own",
    bids: [level(5, []), level(6, [["X", 1]])],
    asks: [],
    rows: [
      ["level-even", "", "", "5.0000", SEP, "", "", ""],
      ["level-odd", "1", "X", "6.0000", SEP, "", "", ""],
    ],
  },
  {
    name: "a price that arrived as null",
    bids: [level(null, [["NSDQ", 100]])],
    asks: [level(null, [["ARCA", 100]])],
    rows: [["level-even", "100", "NSDQ", "--", SEP, "--", "ARCA", "100"]],
  },
  { name: "an empty book", bids: [], asks: [], rows: [] },
];

test("renderBook draws each level as one row per exchange pair", async () => {
  const p = await openPage();
  // A big book first: every update replaces the whole ladder.
  await p.fire("depth-update", depthUpdate({ bids: Array.from({ length: 20 }, (_, i) => level(100 - i, [["Z", 1], ["Y", 2]])) }));
  for (const book of BOOKS) {
    await p.fire("depth-update", depthUpdate({ bids: book.bids, asks: book.asks }));
    const drawn = await p.page.evaluate(() => [...document.getElementById("book-body").rows].map((r) => ({
      row: [r.className, ...[...r.cells].map((c) => c.textContent)],
      classes: [...r.cells].map((c) => c.className),
      markup: r.querySelectorAll("td *").length,
    })));
    assert.deepEqual(drawn.map((d) => d.row), book.rows, book.name);
    for (const d of drawn) {
      assert.deepEqual(d.classes, CELL_CLASSES, `${book.name}: cells keep their class, even empty`);
      assert.equal(d.markup, 0, `${book.name}: text only`);
    }
  }
});

// The top-of-book row and the footer: [best_bid, best_ask, spread] -> [bid, spread, ask, footer].
const TOPS = [
  [[187.2, 187.25, 0.05], ["187.2000", "0.0500", "187.2500", "Spread: $0.0500"]],
  [[null, null, null], ["--", "--", "--", "Spread: --"]],
  [[187.2, null, null], ["187.2000", "--", "--", "Spread: --"]],
  [[null, 187.25, null], ["--", "--", "187.2500", "Spread: --"]],
  [[10.02, 10.01, -0.01], ["10.0200", "-0.0100", "10.0100", "Spread: $-0.0100"]],
  [[0.005, 187.2, 187.195], ["0.0050", "187.1950", "187.2000", "Spread: $187.1950"]],
];

test("top-of-book row, spread and update count", async () => {
  const p = await openPage();
  let count = 0;
  for (const [[best_bid, best_ask, spread], expected] of TOPS) {
    count += 7;
    await p.fire("depth-update", depthUpdate({ best_bid, best_ask, spread, update_count: count }));
    const shown = await p.page.evaluate(() => ["tob-bid", "tob-spread", "tob-ask", "spread-display", "update-count"]
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(shown, [...expected, `Updates: ${count}`], JSON.stringify({ best_bid, best_ask, spread }));
  }
});

// Prices in arrival order and the tick class each trade gets.
const TICKS = [
  [187.2, "tas-flat"],
  [187.2, "tas-flat"],
  [187.21, "tas-up"],
  [187.19, "tas-down"],
  [187.19, "tas-flat"],
  [null, "tas-flat"],
  [187.5, "tas-flat"],
  [187.4999, "tas-down"],
];

test("trades go on top of the tape with their tick class", async () => {
  const p = await openPage();
  for (const [i, [price]] of TICKS.entries()) {
    await p.fire("trade-update", { time: `09:30:0${i}`, price, size: 100 + i, exchange: i % 2 ? "ARCA" : "" });
  }
  const drawn = await p.page.evaluate(() => [...document.getElementById("tas-body").rows].map((r) => ({
    cells: [...r.cells].map((c) => c.textContent),
    classes: [r.className, ...[...r.cells].map((c) => c.className)],
  })));
  const expected = TICKS.map(([price, tick], i) => ({
    cells: [`09:30:0${i}`, price === null ? "--" : price.toFixed(4), String(100 + i), i % 2 ? "ARCA" : ""],
    classes: ["", "", tick, tick, ""],
  })).reverse();
  assert.deepEqual(drawn, expected);
});

test("a connect request starts the tick comparison afresh", async () => {
  const p = await openPage();
  await p.fire("trade-update", trade(10));
  await p.page.fill("#symbol-input", "abat");
  await p.page.click("#connect-btn");
  await p.fire("trade-update", trade(11));
  await p.fire("trade-update", { time: "14:30:01", price: 12, size: 1 });
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll("#tas-body tr")].map(
    (r) => [r.cells[1].className, r.cells[3].textContent])), [["tas-up", ""], ["tas-flat", "ARCA"]]);
});

test("the tape keeps the newest 200 trades", async () => {
  const p = await openPage();
  await p.page.evaluate(() => {
    for (let i = 0; i < 201; i++) {
      window.__rec.fire("trade-update", { time: `t${i}`, price: 1 + i / 100, size: i, exchange: "X" });
    }
  });
  const times = await p.page.evaluate(() => [...document.getElementById("tas-body").rows].map((r) => r.cells[0].textContent));
  assert.equal(times.length, 200);
  assert.equal(times[0], "t200");
  assert.equal(times[199], "t1");
});
