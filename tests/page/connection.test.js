"use strict";
// Connecting and disconnecting, the connection look, the company line and the page's start.

const test = require("node:test");
const assert = require("node:assert/strict");
const { usePage, IDLE_STATE } = require("./support/harness");
const { depthUpdate, level, trade } = require("./support/payloads");

const openPage = usePage(test);

const DISCONNECTED = { dot: "disconnected", status: "Disconnected", button: "Connect", buttonClass: "", disabled: false };
const connectedLook = (status) => ({ dot: "connected", status, button: "Disconnect", buttonClass: "connected", disabled: false });

const VIA = {
  button: (p) => p.page.click("#connect-btn"),
  Enter: (p) => p.page.press("#symbol-input", "Enter"),
};

for (const [via, press] of Object.entries(VIA)) {
  for (const typed of ["", "   ", "\t \u00a0"]) {
    test(`a blank symbol ${JSON.stringify(typed)} by ${via} does nothing`, async () => {
      const p = await openPage();
      await p.fire("trade-update", trade(10));
      await p.page.fill("#symbol-input", typed);
      await press(p);
      assert.deepEqual(await p.calls("connect"), []);
      assert.deepEqual(await p.look(), DISCONNECTED);
      assert.equal(await p.page.inputValue("#symbol-input"), typed);
      assert.equal((await p.rows("tas-body")).length, 1, "the tape is kept");
    });
  }

  test(`connect by ${via} cleans the symbol, writes it back, clears the tape and waits`, async () => {
    const p = await openPage();
    await p.fire("trade-update", trade(10));
    await p.page.fill("#symbol-input", "  abat\t");
    await press(p);
    assert.deepEqual(await p.calls("connect"), [{ command: "connect", args: { symbol: "ABAT" } }]);
    assert.equal(await p.page.inputValue("#symbol-input"), "ABAT");
    assert.deepEqual(await p.look(), { ...DISCONNECTED, status: "Connecting\u2026", disabled: true });
    assert.deepEqual(await p.rows("tas-body"), []);

    // Resolving alone changes nothing: the look comes with the run's event.
    await p.answer("connect");
    assert.deepEqual(await p.look(), { ...DISCONNECTED, status: "Connecting\u2026", disabled: true });
    await p.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
    assert.deepEqual(await p.look(), connectedLook("ABAT"));
  });
}

// The host rejects with an Error; a bare text must read the same.
for (const asText of [false, true]) {
  test(`a rejected connect shows the error and keeps the look before (${asText ? "text" : "Error"})`, async () => {
    const p = await openPage();
    await p.page.fill("#symbol-input", "abat");
    await p.page.click("#connect-btn");
    await p.reject("connect", "IBKR connect failed: connection refused", asText);
    assert.deepEqual(await p.look(), { ...DISCONNECTED, status: "Error: IBKR connect failed: connection refused" });

    // Connected to one symbol, a rejected connect to another still offers "Disconnect".
    await p.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
    await p.page.fill("#symbol-input", "xyz");
    await p.page.press("#symbol-input", "Enter");
    await p.reject("connect", "IBKR connect failed: no security definition", asText);
    assert.deepEqual(await p.look(), { ...connectedLook("Error: IBKR connect failed: no security definition") });
    await p.page.click("#connect-btn");
    assert.deepEqual(await p.calls("disconnect"), [{ command: "disconnect" }]);
    await p.fire("connection-status", { connected: false, symbol: "XYZ", ibkr_rows: 10 });
    await p.answer("disconnect");
    assert.deepEqual(await p.look(), DISCONNECTED);
  });
}

test("a connect superseded by a later one is not shown as failed", async () => {
  const p = await openPage();
  await p.page.fill("#symbol-input", "abat");
  await p.page.press("#symbol-input", "Enter");
  await p.page.fill("#symbol-input", "xyz");
  await p.page.press("#symbol-input", "Enter");
  await p.fire("connection-status", { connected: true, symbol: "XYZ", ibkr_rows: 10 });
  // The first connect's answer comes after the later run is up.
  await p.reject("connect", "IBKR connect failed: abandoned for a later connect or disconnect");
  assert.deepEqual(await p.look(), connectedLook("XYZ"));
  await p.answer("connect");
  assert.deepEqual(await p.look(), connectedLook("XYZ"));
  // The newest connect's own failure is still shown.
  await p.page.press("#symbol-input", "Enter");
  await p.reject("connect", "IBKR connect failed: connection refused");
  assert.deepEqual(await p.look(), connectedLook("Error: IBKR connect failed: connection refused"));
});

test("Enter while connecting sends one more connect; the button stays disabled", async () => {
  const p = await openPage();
  await p.page.fill("#symbol-input", "abat");
  await p.page.press("#symbol-input", "Enter");
  await p.page.press("#symbol-input", "Enter");
  assert.deepEqual((await p.calls("connect")).map((c) => c.args.symbol), ["ABAT", "ABAT"]);
  assert.equal((await p.look()).disabled, true);
});

test("disconnect: the button waits for the command, the look waits for the event", async () => {
  const p = await openPage({ state: { ...IDLE_STATE, symbol: "ABAT", connected: true } });
  assert.deepEqual(await p.look(), connectedLook("ABAT"));
  await p.page.click("#connect-btn");
  assert.deepEqual(await p.calls("connect"), []);
  assert.deepEqual(await p.calls("disconnect"), [{ command: "disconnect" }]);
  assert.deepEqual(await p.look(), { ...connectedLook("ABAT"), disabled: true });

  // The answer can come before the event has been drawn.
  await p.answer("disconnect");
  assert.deepEqual(await p.look(), connectedLook("ABAT"));
  await p.fire("connection-status", { connected: false, symbol: "ABAT", ibkr_rows: 10 });
  assert.deepEqual(await p.look(), DISCONNECTED);
});

for (const asText of [false, true]) {
  test(`a rejected disconnect shows the error and enables the button (${asText ? "text" : "Error"})`, async () => {
    const p = await openPage({ state: { ...IDLE_STATE, symbol: "ABAT", connected: true } });
    await p.page.click("#connect-btn");
    await p.reject("disconnect", "lost", asText);
    assert.deepEqual(await p.look(), connectedLook("Error: lost"));
  });
}

test("a disconnect answered during a new connect still enables the button", async () => {
  const p = await openPage({ state: { ...IDLE_STATE, symbol: "ABAT", connected: true } });
  await p.page.click("#connect-btn");
  await p.page.fill("#symbol-input", "xyz");
  await p.page.press("#symbol-input", "Enter");
  await p.answer("disconnect");
  assert.deepEqual(await p.look(), { ...connectedLook("Connecting\u2026") });
});

// "connection-status" decides the look from any state, whatever the symbol says.
const STATUS_EVENTS = [
  [{ connected: true, symbol: "ABAT" }, connectedLook("ABAT")],
  [{ connected: true, symbol: null }, connectedLook("Connected")],
  [{ connected: true, symbol: "" }, connectedLook("Connected")],
  [{ connected: false, symbol: "ABAT" }, DISCONNECTED],
  [{ connected: false, symbol: null }, DISCONNECTED],
];

test("connection-status events from every state", async () => {
  const starts = {
    Disconnected: async () => {},
    Connecting: async (p) => {
      await p.page.fill("#symbol-input", "abat");
      await p.page.click("#connect-btn");
    },
    Connected: (p) => p.fire("connection-status", { connected: true, symbol: "OLD", ibkr_rows: 10 }),
    Disconnecting: async (p) => {
      await p.fire("connection-status", { connected: true, symbol: "OLD", ibkr_rows: 10 });
      await p.page.click("#connect-btn");
    },
  };
  const p = await openPage();
  for (const [name, enter] of Object.entries(starts)) {
    for (const [payload, look] of STATUS_EVENTS) {
      await p.fire("connection-status", { connected: false, symbol: null, ibkr_rows: 10 });
      await enter(p);
      await p.fire("connection-status", { ...payload, ibkr_rows: 10 });
      assert.deepEqual(await p.look(), look, `${name} + ${JSON.stringify(payload)}`);
    }
  }
});

test("a disconnect keeps the data; a new connect clears only the tape", async () => {
  const p = await openPage();
  await p.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
  await p.fire("company-info", { long_name: "Abat Inc", industry: "Tech", category: "Chips" });
  await p.fire("depth-update", depthUpdate({
    bids: [level(10, [["NSDQ", 100]])], asks: [level(10.5, [["ARCA", 200]])], best_bid: 10, best_ask: 10.5, spread: 0.5, update_count: 3,
  }));
  await p.fire("trade-update", trade(10.25));
  const screen = () => p.page.evaluate(() => ["company-info", "book-body", "tob-row", "footer", "tas-body"]
    .map((id) => document.getElementById(id).textContent.replace(/\s+/g, " ").trim()));
  const before = await screen();

  await p.fire("connection-status", { connected: false, symbol: "ABAT", ibkr_rows: 10 });
  assert.deepEqual(await screen(), before);
  // Events drawn after a disconnect still land.
  await p.fire("trade-update", trade(10.5));
  assert.equal((await p.rows("tas-body")).length, 2);

  await p.page.fill("#symbol-input", "xyz");
  await p.page.click("#connect-btn");
  assert.deepEqual(await screen(), [...before.slice(0, 4), ""]);
});

// The company line: long name, then " | industry / category" when either is non-empty.
const COMPANY_LINES = [
  [{ long_name: "Abat Industries Inc", industry: "Technology", category: "Semiconductors" }, "Abat Industries Inc | Technology / Semiconductors"],
  [{ long_name: "Abat", industry: "", category: "Chips" }, "Abat |  / Chips"],
  [{ long_name: "Abat", industry: "Tech", category: "" }, "Abat | Tech / "],
  [{ long_name: "Abat", industry: "", category: "" }, "Abat"],
  [{ long_name: "", industry: "", category: "" }, ""],
  [{ long_name: "<b>A&B</b>", industry: "\"x\"", category: "\\" }, "<b>A&B</b> | \"x\" / \\"],
];

test("company line from the event and from get_state", async () => {
  const fromEvent = await openPage();
  for (const [info, line] of COMPANY_LINES) {
    await fromEvent.fire("company-info", info);
    assert.equal(await fromEvent.text("#company-info"), line);
    assert.equal(await fromEvent.page.evaluate(() => document.getElementById("company-info").children.length), 0);

    const fromState = await openPage({ state: { ...IDLE_STATE, company_info: info } });
    assert.equal(await fromState.text("#company-info"), line);
  }
});

test("the company line is never cleared", async () => {
  const p = await openPage({ state: { ...IDLE_STATE, company_info: { long_name: "Abat", industry: "", category: "" } } });
  await p.page.fill("#symbol-input", "xyz");
  await p.page.click("#connect-btn");
  await p.fire("connection-status", { connected: true, symbol: "XYZ", ibkr_rows: 10 });
  await p.fire("connection-status", { connected: false, symbol: "XYZ", ibkr_rows: 10 });
  assert.equal(await p.text("#company-info"), "Abat");
});

// What get_state brings to a freshly loaded page.
const STATES = [
  ["idle", IDLE_STATE, { symbol: "", depth: ["7", "7"], look: DISCONNECTED, focus: "symbol-input" }],
  ["after a disconnect", { ...IDLE_STATE, symbol: "ABAT", depth: 12 },
    { symbol: "ABAT", depth: ["12", "12"], look: DISCONNECTED, focus: "symbol-input" }],
  ["connected", { ...IDLE_STATE, symbol: "ABAT", connected: true, depth: 3 },
    { symbol: "ABAT", depth: ["3", "3"], look: connectedLook("ABAT"), focus: "" }],
  ["connected without a symbol", { ...IDLE_STATE, connected: true },
    { symbol: "", depth: ["7", "7"], look: connectedLook("Connected"), focus: "" }],
  ["depth above 50", { ...IDLE_STATE, depth: 75 }, { symbol: "", depth: ["50", "75"], look: DISCONNECTED, focus: "symbol-input" }],
  ["depth 0", { ...IDLE_STATE, depth: 0 }, { symbol: "", depth: ["1", "0"], look: DISCONNECTED, focus: "symbol-input" }],
  ["get_state rejected", { error: "state not registered" },
    { symbol: "", depth: ["7", "7"], look: DISCONNECTED, focus: "symbol-input" }],
];

for (const [name, state, expected] of STATES) {
  test(`init: ${name}`, async () => {
    const p = await openPage({ state });
    const shown = await p.page.evaluate(() => ({
      symbol: document.getElementById("symbol-input").value,
      depth: [document.getElementById("depth-slider").value, document.getElementById("depth-value").textContent],
      focus: document.activeElement.id,
    }));
    assert.deepEqual({ ...shown, look: await p.look() }, expected);
    assert.deepEqual(await p.calls("set_depth"), []);
    assert.deepEqual(await p.record("consoleErrors"),
      "error" in state ? ["init failed: Error: state not registered"] : []);
  });
}

test("init waits for get_state; events drawn meanwhile stay unless the state says otherwise", async () => {
  const p = await openPage({ state: null });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "");
  await p.fire("company-info", { long_name: "Early", industry: "", category: "" });
  await p.answer("get_state", { ...IDLE_STATE, symbol: "ABAT", connected: true });
  assert.deepEqual(await p.look(), connectedLook("ABAT"));
  assert.equal(await p.text("#company-info"), "Early");
});
