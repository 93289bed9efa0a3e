"use strict";
// The keyboard, the depth slider and the always-on-top box.

const test = require("node:test");
const assert = require("node:assert/strict");
const { usePage, IDLE_STATE } = require("./support/harness");

const openPage = usePage(test);

// depth: what get_state reports; inBox: the focus stays in the symbol box (where init puts it).
const KEYS = [
  { name: "+ raises the depth", keys: ["+"], sent: [8], shown: "8" },
  { name: "= raises the depth", keys: ["="], sent: [8], shown: "8" },
  { name: "Shift+Equal is +", keys: ["Shift+Equal"], sent: [8], shown: "8" },
  { name: "- lowers the depth", keys: ["-"], sent: [6], shown: "6" },
  { name: "modifiers do not matter to + and -", keys: ["Control+Equal", "Alt+Minus"], sent: [8, 7], shown: "7" },
  { name: "each key press sends one", keys: ["+", "+", "+", "-"], sent: [8, 9, 10, 9], shown: "9" },
  { name: "nothing above 50", depth: 50, keys: ["+"], sent: [], shown: "50" },
  { name: "nothing below 1", depth: 1, keys: ["-"], sent: [], shown: "1" },
  { name: "from 49 up to the bound", depth: 49, keys: ["+", "+"], sent: [50], shown: "50" },
  { name: "a depth above 50 steps down from the slider's 50", depth: 75, keys: ["-"], sent: [49], shown: "49" },
  { name: "a depth above 50 cannot go up", depth: 75, keys: ["+"], sent: [], shown: "75" },
  { name: "a depth of 0 steps up from the slider's 1", depth: 0, keys: ["+"], sent: [2], shown: "2" },
  { name: "a depth of 0 cannot go down", depth: 0, keys: ["-"], sent: [], shown: "0" },
  { name: "Ctrl+W closes the window", keys: ["Control+w"], sent: [], shown: "7", closes: 1, prevented: true },
  { name: "Ctrl+Shift+W is a capital W", keys: ["Control+Shift+KeyW"], sent: [], shown: "7" },
  { name: "w alone does nothing", keys: ["w", "Shift+W"], sent: [], shown: "7" },
  { name: "in the symbol box the keys are typed", inBox: true, keys: ["+", "=", "-", "Control+w"], sent: [], shown: "7", typed: "+=-" },
];

for (const c of KEYS) {
  test(`keyboard: ${c.name}`, async () => {
    const p = await openPage({ state: { ...IDLE_STATE, depth: c.depth === undefined ? 7 : c.depth } });
    if (!c.inBox) {
      await p.blurAll();
    }
    for (const key of c.keys) {
      await p.page.keyboard.press(key);
    }
    assert.deepEqual((await p.calls("set_depth")).map((x) => x.args), c.sent.map((depth) => ({ depth })));
    assert.equal(await p.text("#depth-value"), c.shown);
    if (c.sent.length) {
      assert.equal(await p.page.inputValue("#depth-slider"), String(c.sent[c.sent.length - 1]));
    }
    assert.deepEqual(await p.calls("close_window"), Array(c.closes || 0).fill({ command: "close_window" }));
    const keydowns = await p.record("keydowns");
    assert.equal(keydowns.some((k) => k.prevented), !!c.prevented, "only Ctrl+W is kept from the browser");
    assert.equal(await p.page.inputValue("#symbol-input"), c.typed || "");
  });
}

test("the slider sends one set_depth for every change it reports", async () => {
  const p = await openPage();
  await p.page.evaluate(() => {
    window.reported = [];
    document.getElementById("depth-slider").addEventListener("input", (e) => window.reported.push(Number(e.target.value)));
  });
  await p.page.focus("#depth-slider");
  for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft", "End", "Home"]) {
    await p.page.keyboard.press(key);
  }
  const box = await p.page.locator("#depth-slider").boundingBox();
  await p.page.mouse.move(box.x + 2, box.y + box.height / 2);
  await p.page.mouse.down();
  for (let x = 2; x <= box.width; x += 4) {
    await p.page.mouse.move(box.x + x, box.y + box.height / 2);
  }
  await p.page.mouse.up();

  const reported = await p.page.evaluate(() => window.reported);
  assert.deepEqual(reported.slice(0, 5), [8, 9, 8, 50, 1]);
  assert.ok(reported.length > 10, `a drag across the slider reports many values: ${reported}`);
  assert.deepEqual((await p.calls("set_depth")).map((x) => x.args.depth), reported);
  assert.equal(await p.text("#depth-value"), String(reported[reported.length - 1]));
});

test("a rejected set_depth leaves the slider and its value as the user set them", async () => {
  const p = await openPage();
  await p.blurAll();
  await p.page.keyboard.press("+");
  await p.reject("set_depth", "refused");
  assert.equal(await p.page.inputValue("#depth-slider"), "8");
  assert.equal(await p.text("#depth-value"), "8");
  assert.equal(await p.text("#status-text"), "Disconnected");
});

test("the AOT box, also by its text, sends its new state; a failure changes nothing", async () => {
  const p = await openPage();
  // The text "AOT" is the right end of the label, after the box.
  const label = await p.page.locator(".aot-label").boundingBox();
  const onText = () => p.page.mouse.click(label.x + label.width - 4, label.y + label.height / 2);
  await onText();
  await p.page.click("#aot-checkbox");
  await onText();
  assert.deepEqual((await p.calls("set_always_on_top")).map((x) => x.args), [{ enabled: true }, { enabled: false }, { enabled: true }]);
  await p.reject("set_always_on_top", "no window manager");
  assert.equal(await p.page.isChecked("#aot-checkbox"), true);
  assert.equal(await p.text("#status-text"), "Disconnected");
});
