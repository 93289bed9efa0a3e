"use strict";
// The document, its look and its layout, and the screenshot of a realistic trading screen.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { usePage, buildDir } = require("./support/harness");
const { depthUpdate, level, realisticBook, realisticTrades } = require("./support/payloads");

const openPage = usePage(test);

// One line per element: indentation, tag, #id, .classes, other attributes, own text.
function outline() {
  const lines = [];
  const walk = (el, depth) => {
    const attrs = [...el.attributes].filter((a) => a.name !== "id" && a.name !== "class")
      .map((a) => `${a.name}=${a.value}`);
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent.trim()).filter(Boolean).join(" ");
    lines.push("  ".repeat(depth) + el.localName + (el.id ? "#" + el.id : "") +
      [...el.classList].map((c) => "." + c).join("") +
      (attrs.length ? ` [${attrs.join(" ")}]` : "") + (own ? ` "${own}"` : ""));
    for (const child of el.children) {
      walk(child, depth + 1);
    }
  };
  walk(document.documentElement, 0);
  return lines;
}

const DOCUMENT = [
  "html [lang=en]",
  "  head",
  "    meta [charset=UTF-8]",
  "    meta [name=viewport content=width=device-width, initial-scale=1.0]",
  '    title "Velmora"',
  "    link [rel=stylesheet href=styles.css]",
  "  body",
  "    div#toolbar",
  "      input#symbol-input [type=text placeholder=ABAT spellcheck=false autocomplete=off]",
  '      button#connect-btn "Connect"',
  "      span#status-dot.disconnected",
  '      span#status-text "Disconnected"',
  "      div.spacer",
  '      label.depth-label "Depth"',
  "        input#depth-slider [type=range min=1 max=50 value=7]",
  '        span#depth-value "7"',
  '      label.aot-label "AOT"',
  "        input#aot-checkbox [type=checkbox]",
  "    div#company-info",
  "    div#main-content",
  "      div#book-container",
  "        table#book-table",
  "          colgroup",
  "            col.cg-size",
  "            col.cg-exch",
  "            col.cg-price",
  "            col.cg-sep",
  "            col.cg-price",
  "            col.cg-exch",
  "            col.cg-size",
  "          thead",
  "            tr",
  '              th.bid-side "Size"',
  '              th.bid-side "Exch"',
  '              th.bid-side "Bid"',
  "              th.sep-col",
  '              th.ask-side "Ask"',
  '              th.ask-side "Exch"',
  '              th.ask-side "Size"',
  "          tbody#tob-body",
  "            tr#tob-row",
  "              td",
  "              td",
  '              td#tob-bid.bid-price.tob-price "--"',
  '              td#tob-spread.tob-spread "--"',
  '              td#tob-ask.ask-price.tob-price "--"',
  "              td",
  "              td",
  "          tbody#book-body",
  "      div#tas-panel",
  '        div#tas-header "Time & Sales"',
  "        div#tas-scroll",
  "          table#tas-table",
  "            colgroup",
  "              col.tas-time",
  "              col.tas-price",
  "              col.tas-size",
  "              col.tas-exch",
  "            thead",
  "              tr",
  '                th "Time"',
  '                th "Price"',
  '                th "Size"',
  '                th "Exch"',
  "            tbody#tas-body",
  "    div#footer",
  '      span#spread-display "Spread: --"',
  '      span#update-count "Updates: 0"',
  "    script [src=main.js]",
];

test("without the host the page keeps its static document and look, and nothing reacts", async () => {
  const p = await openPage({ noHost: true });
  assert.deepEqual(await p.page.evaluate(outline), DOCUMENT);
  assert.equal(await p.page.evaluate(() => document.compatMode), "CSS1Compat");
  assert.equal(p.pageErrors.length, 1, "the script stops at its first step");

  await p.page.fill("#symbol-input", "abat");
  await p.page.click("#connect-btn");
  await p.page.keyboard.press("Enter");
  await p.blurAll();
  await p.page.keyboard.press("+");
  await p.page.click(".aot-label");
  assert.equal(await p.text("#status-text"), "Disconnected");
  assert.equal(await p.text("#depth-value"), "7");
  assert.equal(await p.page.inputValue("#symbol-input"), "abat");
  assert.deepEqual(await p.record("listenOrder"), []);
  assert.equal(await p.text("#tob-bid"), "--");
});

test("with the host the script loads with the document unchanged and listens in order", async () => {
  const p = await openPage();
  assert.deepEqual(p.pageErrors, []);
  assert.deepEqual(await p.calls(), [{ command: "get_state" }]);
  assert.deepEqual(await p.record("listenOrder"),
    ["depth-update", "connection-status", "company-info", "trade-update"]);
  assert.deepEqual(await p.page.evaluate(outline), DOCUMENT);
});

// Computed values of the dark theme; each row catches a mistyped rule or variable. The window
// tests check the same table in WebKitGTK; only the unprefixed selection property is Chromium's.
const COMPUTED = [
  ...JSON.parse(fs.readFileSync(path.join(__dirname, "support", "computed-style.json"), "utf8")),
  ["body", "userSelect", "none"],
];

test("the style sheet gives the dark theme", async () => {
  const p = await openPage();
  const actual = await p.page.evaluate((rows) => rows.map(([sel, prop]) =>
    [sel, prop, getComputedStyle(document.querySelector(sel))[prop]]), COMPUTED);
  assert.deepEqual(actual, COMPUTED);
});

test("ladder and tape cells take their colours, sizes and alignment from their columns", async () => {
  const p = await openPage();
  await p.fire("depth-update", depthUpdate({
    bids: [level(10, [["NSDQ", 100]])], asks: [level(10.01, [["ARCA", 200]])],
  }));
  await p.fire("trade-update", { time: "14:30:00", price: 10, size: 5, exchange: "IEX" });
  const styles = (sel) => p.page.evaluate((s) => [...document.querySelectorAll(s)].map((c) => {
    const cs = getComputedStyle(c);
    return [cs.color, cs.fontSize, cs.textAlign, cs.whiteSpace];
  }), sel);
  const green = "rgb(0, 200, 80)";
  const red = "rgb(220, 50, 50)";
  const muted = "rgb(136, 136, 136)";
  const light = "rgb(224, 224, 224)";
  assert.deepEqual(await styles("#book-body td"), [
    [green, "13px", "right", "nowrap"],
    [muted, "11px", "right", "nowrap"],
    [green, "13px", "right", "nowrap"],
    ["rgb(68, 68, 68)", "13px", "center", "nowrap"],
    [red, "13px", "left", "nowrap"],
    [muted, "11px", "left", "nowrap"],
    [red, "13px", "left", "nowrap"],
  ]);
  assert.deepEqual(await styles("#tas-body td"), [
    [muted, "11px", "right", "nowrap"],
    [light, "12px", "right", "nowrap"],
    [light, "12px", "right", "nowrap"],
    [muted, "11px", "left", "nowrap"],
  ]);
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector("#book-body tr")).backgroundColor),
    "rgba(255, 255, 255, 0.03)");
});

// At every window size the tape keeps 320px, the bars keep their height and the page never scrolls.
test("layout at the default and the smallest window size", async () => {
  const measured = [];
  for (const viewport of [{ width: 1100, height: 600 }, { width: 700, height: 300 }]) {
    const p = await openPage({ viewport });
    await p.fire("depth-update", realisticBook(50, () => 3));
    for (const t of realisticTrades(3)) {
      await p.fire("trade-update", t);
    }
    await p.fire("company-info", { long_name: "A".repeat(300), industry: "Tech", category: "Software" });
    const m = await p.page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const bar = document.getElementById("company-info");
      const book = document.getElementById("book-container");
      return {
        tape: box("tas-panel").width,
        width: box("book-container").width + box("tas-panel").width,
        bars: [box("toolbar").height, box("company-info").height, box("footer").height],
        companyClipped: bar.scrollWidth > bar.clientWidth && getComputedStyle(bar).textOverflow === "ellipsis",
        footerBottom: box("footer").bottom,
        pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
        bookScrollsDown: book.scrollHeight > book.clientHeight,
        bookScrollsSideways: book.scrollWidth > book.clientWidth,
        // The first row of each body also holds half of the border above it.
        rowHeights: [document.querySelectorAll("#book-body tr")[1].getBoundingClientRect().height,
          document.querySelectorAll("#tas-body tr")[1].getBoundingClientRect().height],
      };
    });
    assert.deepEqual(m, {
      tape: 320,
      width: viewport.width,
      bars: m.bars,
      companyClipped: true,
      footerBottom: viewport.height,
      pageScrolls: false,
      bookScrollsDown: true,
      bookScrollsSideways: false,
      rowHeights: [20, 20],
    });
    assert.equal(m.bars[1], 20, "an overlong company line stays on one line");
    measured.push(m.bars);
  }
  assert.deepEqual(measured[1], measured[0], "toolbar, company bar and footer keep their height");
});

test("the header and the top-of-book row stay pinned while the ladder scrolls under them", async () => {
  const p = await openPage();
  await p.fire("depth-update", realisticBook(50, () => 2));
  const pinned = fs.readFileSync(path.join(__dirname, "support", "pinned-probe.js"), "utf8");
  const probe = (scrollTop) => p.page.evaluate(`(${pinned})(${scrollTop})`);

  const atRest = await probe(0);
  assert.deepEqual(atRest.owners, ["thead", "tob-body"]);
  assert.ok(atRest.firstRowTop >= atRest.tobBottom, "the first level is not hidden under the top-of-book row");

  const scrolled = await probe(400);
  assert.deepEqual(scrolled.owners, ["thead", "tob-body"], "no book row shows between or above the pinned rows");
  assert.equal(scrolled.scrolled, 400);
  assert.equal(scrolled.tobTop, 24);
  assert.ok(scrolled.firstRowTop < 0);
});

test("a realistic trading screen: screenshot, no policy violation, only the page's own files", async () => {
  const p = await openPage({ state: { symbol: "ABAT", connected: true, depth: 10, ibkr_rows: 10, company_info: null } });
  p.server.requests.length = 0;
  await p.page.reload();
  await p.fire("company-info", { long_name: "Abat Industries Inc", industry: "Technology", category: "Semiconductors" });
  await p.fire("depth-update", realisticBook(10, (i) => [3, 2, 4, 1, 3, 2, 2, 1, 3, 2][i]));
  for (const t of realisticTrades(50)) {
    await p.fire("trade-update", t);
  }

  assert.equal(await p.text("#status-text"), "ABAT");
  assert.equal(await p.page.locator("#tas-body tr").count(), 50);
  assert.deepEqual(await p.record("violations"), []);
  assert.deepEqual(p.pageErrors, []);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll("[style], style, img").length), 0);

  fs.mkdirSync(buildDir, { recursive: true });
  await p.page.screenshot({ path: path.join(buildDir, "page.png") });
  assert.deepEqual([...new Set(p.server.requests)].filter((r) => r !== "/favicon.ico").sort(),
    ["/", "/main.js", "/styles.css"]);
});
