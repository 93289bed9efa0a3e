"use strict";
// Drives the page in Debian's headless Chromium: serves the page files on loopback under the
// window's content security policy and puts a recording stand-in for window.webhost into the page
// before main.js runs.

const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");

const repoRoot = path.resolve(__dirname, "..", "..", "..");
const pageRoot = path.join(repoRoot, "orlith-gui", "src");
const buildDir = path.join(repoRoot, "build", "page");

const VIEWPORT = { width: 1100, height: 600 };

const MEDIA_TYPES = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript" };

// The window hashes the script over its LF-normalised text; doing the same here means a script
// that would be refused in the window is refused in the tests too.
function scriptHash(file) {
  const text = fs.readFileSync(file, "latin1").replace(/\r\n/g, "\n");
  return "'sha256-" + crypto.createHash("sha256").update(Buffer.from(text, "latin1")).digest("base64") + "'";
}

function contentSecurityPolicy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
    scriptHash(path.join(pageRoot, "main.js"));
}

// Serves the three page files from the source folder; every request is recorded.
function startServer() {
  const requests = [];
  const policy = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname);
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const type = MEDIA_TYPES[path.extname(name)];
    if (!["index.html", "styles.css", "main.js"].includes(name) || !type) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": type, "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store" };
    if (type === "text/html") {
      headers["Content-Security-Policy"] = policy;
    }
    res.writeHead(200, headers).end(fs.readFileSync(path.join(pageRoot, name)));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() });
    });
  });
}

function findChromium() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium not found on PATH (Debian package chromium)");
}

// Playwright starts the browser with a fresh temporary profile and --no-sandbox of its own.
function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before any of its scripts. The stand-in records every invoke, keeps each call
// pending until the test settles it (or answers at once for commands listed in `auto`) and hands
// fired events to the registered listeners as the host does: { event, payload }. Its options come
// in the page's query, so one browser page serves every test of a file with a fresh document.
function installStandIn() {
  const options = JSON.parse(new URLSearchParams(location.search).get("standin") || "{}");
  const rec = {
    calls: [],
    pending: [],
    listeners: {},
    listenOrder: [],
    keydowns: [],
    violations: [],
    consoleErrors: [],
  };
  window.__rec = rec;

  document.addEventListener("securitypolicyviolation", (e) => {
    rec.violations.push(e.violatedDirective + " " + e.blockedURI);
  });
  // Registered on window, so it sees each keydown after the page's document handler.
  window.addEventListener("keydown", (e) => {
    rec.keydowns.push({ key: e.key, prevented: e.defaultPrevented });
  });
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    rec.consoleErrors.push(args.map((a) => (a instanceof Error ? "Error: " + a.message : String(a))).join(" "));
    consoleError(...args);
  };

  rec.settle = async (command, outcome) => {
    const index = rec.pending.findIndex((p) => p.command === command);
    if (index < 0) {
      throw new Error(`no pending "${command}" call`);
    }
    const [call] = rec.pending.splice(index, 1);
    if ("value" in outcome) {
      call.resolve(outcome.value);
    } else {
      call.reject(outcome.asText ? outcome.error : new Error(outcome.error));
    }
    // Let the awaiting page function run to its end before the test looks.
    await new Promise((r) => setTimeout(r, 0));
  };
  rec.fire = (event, payload) => {
    for (const handler of rec.listeners[event] || []) {
      handler({ event, payload });
    }
  };

  if (options.noHost) {
    return;
  }
  const auto = options.auto || {};
  window.webhost = Object.freeze({
    invoke(command, args) {
      rec.calls.push(args === undefined ? { command } : { command, args });
      return new Promise((resolve, reject) => {
        if (Object.prototype.hasOwnProperty.call(auto, command)) {
          const outcome = auto[command];
          if ("value" in outcome) {
            resolve(outcome.value);
          } else {
            reject(new Error(outcome.error));
          }
        } else {
          rec.pending.push({ command, resolve, reject });
        }
      });
    },
    listen(event, handler) {
      (rec.listeners[event] = rec.listeners[event] || []).push(handler);
      rec.listenOrder.push(event);
      return Promise.resolve(rec.listenOrder.length);
    },
  });
}

const IDLE_STATE = { symbol: null, connected: false, depth: 7, ibkr_rows: 10, company_info: null };

// One page in its own browser context, with helpers over the stand-in's records.
class PageUnderTest {
  constructor(page, server) {
    this.page = page;
    this.server = server;
    this.pageErrors = [];
    page.on("pageerror", (err) => this.pageErrors.push(err.message));
  }

  calls(command) {
    return this.page.evaluate((c) => window.__rec.calls.filter((x) => !c || x.command === c), command);
  }

  record(name) {
    return this.page.evaluate((n) => window.__rec[n], name);
  }

  answer(command, value = null) {
    return this.page.evaluate(([c, v]) => window.__rec.settle(c, { value: v }), [command, value]);
  }

  // asText: reject with the bare error text instead of an Error carrying it.
  reject(command, error, asText = false) {
    return this.page.evaluate(([c, e, t]) => window.__rec.settle(c, { error: e, asText: t }), [command, error, asText]);
  }

  fire(event, payload) {
    return this.page.evaluate(([e, p]) => window.__rec.fire(e, p), [event, payload]);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  // The connection look: what the user sees of the connection at a glance.
  look() {
    return this.page.evaluate(() => {
      const btn = document.getElementById("connect-btn");
      return {
        dot: document.getElementById("status-dot").className,
        status: document.getElementById("status-text").textContent,
        button: btn.textContent,
        buttonClass: btn.className,
        disabled: btn.disabled,
      };
    });
  }

  // Rows of a table body as arrays of cell texts.
  rows(bodyId) {
    return this.page.evaluate((id) => [...document.getElementById(id).rows].map(
      (r) => [...r.cells].map((c) => c.textContent)), bodyId);
  }

  blurAll() {
    return this.page.evaluate(() => document.activeElement && document.activeElement.blur());
  }
}

// Registers one browser, one page and one server for the calling test file and returns a
// function that loads the page afresh for a test. Options: state (the "get_state" answer; null
// leaves it pending), noHost, viewport.
function usePage(test) {
  let browser;
  let server;
  let page;
  test.before(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startServer()]);
    const context = await browser.newContext({ viewport: VIEWPORT });
    // A missing element should fail the test quickly, not after playwright's 30 s.
    context.setDefaultTimeout(5000);
    page = await context.newPage();
    await page.addInitScript(installStandIn);
  });
  test.after(async () => {
    if (browser) {
      await browser.close();
    }
    if (server) {
      server.close();
    }
  });

  return async function openPage(options = {}) {
    const auto = {};
    const state = options.state === undefined ? IDLE_STATE : options.state;
    if (state !== null) {
      auto.get_state = "error" in state ? state : { value: state };
    }
    page.removeAllListeners("pageerror");
    await page.setViewportSize(options.viewport || VIEWPORT);
    const pageUnderTest = new PageUnderTest(page, server);
    const query = new URLSearchParams({ standin: JSON.stringify({ noHost: !!options.noHost, auto }) });
    await page.goto(`${server.url}?${query}`);
    // Let init run as far as its answer allows.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    return pageUnderTest;
  };
}

module.exports = { usePage, launchBrowser, startServer, installStandIn, buildDir, IDLE_STATE };
