// Velmora page: turns the user's actions into host commands and draws the host's events.
//
// The native side owns the symbol, the depth, the connection and the order book. The page keeps
// only whether it was last told that a run is connected, the previous trade's price and the tape.
// Everything is written as text content, never as markup, and no style is ever set from here:
// the page runs under a policy that allows its own files only.

"use strict";

// The host injects its API object before any page script runs. Opened anywhere else the page
// stops here, registers nothing and keeps its static look.
const host = window.webhost;
if (!host) {
    throw new Error("window.webhost is missing: this page runs inside the Velmora window only");
}
const invoke = host.invoke.bind(host);
const listen = host.listen.bind(host);

const symbolInput = document.getElementById("symbol-input");
const connectBtn = document.getElementById("connect-btn");
const statusDot = document.getElementById("status-dot");
const statusText = document.getElementById("status-text");
const depthSlider = document.getElementById("depth-slider");
const depthValue = document.getElementById("depth-value");
const aotCheckbox = document.getElementById("aot-checkbox");
const companyInfo = document.getElementById("company-info");
const tobBid = document.getElementById("tob-bid");
const tobAsk = document.getElementById("tob-ask");
const tobSpread = document.getElementById("tob-spread");
const bookBody = document.getElementById("book-body");
const spreadDisp = document.getElementById("spread-display");
const updateDisp = document.getElementById("update-count");
const tasBody = document.getElementById("tas-body");

const MAX_TAS_ROWS = 200;

// Whether the last word from the host was that a run is connected; decides what the button does.
let connected = false;
// Counts the page's "connect" and "disconnect" calls: a later one supersedes an earlier
// connect, whose failure ("abandoned") then says nothing about what the window shows.
let runRequests = 0;
// Price of the last trade drawn, for the tick direction of the next one.
let lastTradePrice = null;

// A non-finite price reaches the page as null and has no digits to show.
function priceText(value) {
    return value === null || value === undefined ? "--" : value.toFixed(4);
}

// The host rejects with an Error carrying the command's text; a bare text is accepted as well.
function errorText(err) {
    return err !== null && typeof err === "object" && typeof err.message === "string"
        ? err.message
        : String(err);
}

// A pair without a market maker or exchange code is the broker's level-1 quote.
function exchangeText(code) {
    return code ? code : "L1";
}

function companyLine(info) {
    let line = info.long_name;
    if (info.industry || info.category) {
        line += " | " + info.industry + " / " + info.category;
    }
    return line;
}

function showConnectedLook(symbol) {
    connected = true;
    statusDot.className = "connected";
    statusText.textContent = symbol ? symbol : "Connected";
    connectBtn.textContent = "Disconnect";
    connectBtn.className = "connected";
}

// ---- Page events ----

symbolInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
        handleConnect();
    }
});

connectBtn.addEventListener("click", () => {
    if (connected) {
        handleDisconnect();
    } else {
        handleConnect();
    }
});

depthSlider.addEventListener("input", () => {
    const depth = parseInt(depthSlider.value, 10);
    depthValue.textContent = depth;
    invoke("set_depth", { depth });
});

aotCheckbox.addEventListener("change", () => {
    invoke("set_always_on_top", { enabled: aotCheckbox.checked });
});

document.addEventListener("keydown", (e) => {
    // Typing in the symbol box belongs to the box, "+" and "-" included.
    if (document.activeElement === symbolInput) {
        return;
    }
    if (e.key === "+" || e.key === "=") {
        adjustDepth(1);
    } else if (e.key === "-") {
        adjustDepth(-1);
    } else if (e.ctrlKey && e.key === "w") {
        e.preventDefault();
        invoke("close_window");
    }
});

// ---- Host events ----

listen("depth-update", (event) => {
    const p = event.payload;
    renderBook(p.bids, p.asks);
    tobBid.textContent = priceText(p.best_bid);
    tobAsk.textContent = priceText(p.best_ask);
    tobSpread.textContent = priceText(p.spread);
    updateDisp.textContent = "Updates: " + p.update_count;
    spreadDisp.textContent = p.spread === null || p.spread === undefined
        ? "Spread: --"
        : "Spread: $" + p.spread.toFixed(4);
});

listen("connection-status", (event) => {
    const p = event.payload;
    if (p.connected === true) {
        showConnectedLook(p.symbol);
    } else {
        connected = false;
        statusDot.className = "disconnected";
        statusText.textContent = "Disconnected";
        connectBtn.textContent = "Connect";
        connectBtn.className = "";
    }
    connectBtn.disabled = false;
});

listen("company-info", (event) => {
    companyInfo.textContent = companyLine(event.payload);
});

listen("trade-update", (event) => {
    renderTrade(event.payload);
});

// ---- Commands ----

async function handleConnect() {
    const symbol = symbolInput.value.trim().toUpperCase();
    if (!symbol) {
        return;
    }
    symbolInput.value = symbol;
    statusText.textContent = "Connecting\u2026";
    connectBtn.disabled = true;
    lastTradePrice = null;
    tasBody.replaceChildren();
    const request = ++runRequests;
    try {
        await invoke("connect", { symbol });
        // The run's "connection-status" gives the connected look and enables the button.
    } catch (err) {
        if (request !== runRequests) {
            return;
        }
        // The look stays as it was: a page that was connected still offers "Disconnect".
        statusText.textContent = "Error: " + errorText(err);
        connectBtn.disabled = false;
    }
}

async function handleDisconnect() {
    ++runRequests;
    connectBtn.disabled = true;
    try {
        await invoke("disconnect");
        // The disconnected look comes with the "connection-status" that the command emits.
    } catch (err) {
        statusText.textContent = "Error: " + errorText(err);
    }
    connectBtn.disabled = false;
}

// Writing the slider's value fires no input event, so each step sends exactly one "set_depth".
function adjustDepth(delta) {
    const cur = parseInt(depthSlider.value, 10);
    const max = parseInt(depthSlider.max, 10);
    const next = Math.max(1, Math.min(cur + delta, max));
    if (next === cur) {
        return;
    }
    depthSlider.value = next;
    depthValue.textContent = next;
    invoke("set_depth", { depth: next });
}

// ---- Drawing ----

// Level i pairs bids[i] with asks[i], in the order received. A level takes one row per exchange
// pair of its longer side; only the first row shows the prices. The rows are built off the
// document and swapped in at once.
function renderBook(bids, asks) {
    const rows = document.createDocumentFragment();
    const levels = Math.max(bids.length, asks.length);
    for (let i = 0; i < levels; i++) {
        const bid = bids[i];
        const ask = asks[i];
        const bidPairs = bid ? bid.exchanges : [];
        const askPairs = ask ? ask.exchanges : [];
        const subs = Math.max(bidPairs.length, askPairs.length, 1);
        const levelClass = i % 2 === 0 ? "level-even" : "level-odd";
        for (let s = 0; s < subs; s++) {
            const b = bidPairs[s];
            const a = askPairs[s];
            const tr = document.createElement("tr");
            tr.className = levelClass;
            td(tr, b ? b[1] : "", "bid-size");
            td(tr, b ? exchangeText(b[0]) : "", "");
            td(tr, s === 0 && bid ? priceText(bid.price) : "", "bid-price");
            td(tr, "\u2502", "");
            td(tr, s === 0 && ask ? priceText(ask.price) : "", "ask-price");
            td(tr, a ? exchangeText(a[0]) : "", "");
            td(tr, a ? a[1] : "", "ask-size");
            rows.appendChild(tr);
        }
    }
    bookBody.replaceChildren(rows);
}

// Newest trade on top; the tape keeps MAX_TAS_ROWS rows.
function renderTrade(trade) {
    const price = trade.price === undefined ? null : trade.price;
    let tick = "tas-flat";
    if (lastTradePrice !== null && price !== null) {
        if (price > lastTradePrice) {
            tick = "tas-up";
        } else if (price < lastTradePrice) {
            tick = "tas-down";
        }
    }
    lastTradePrice = price;

    const tr = document.createElement("tr");
    td(tr, trade.time, "");
    td(tr, priceText(price), tick);
    td(tr, trade.size, tick);
    td(tr, trade.exchange ? trade.exchange : "", "");
    tasBody.insertBefore(tr, tasBody.firstChild);
    while (tasBody.rows.length > MAX_TAS_ROWS) {
        tasBody.deleteRow(-1);
    }
}

function td(tr, text, cls) {
    const cell = document.createElement("td");
    cell.textContent = text;
    if (cls) {
        cell.className = cls;
    }
    tr.appendChild(cell);
}

// ---- Start ----

// Brings a reloaded page up to date with the native side; sends no "set_depth".
async function init() {
    try {
        const state = await invoke("get_state");
        if (state.symbol) {
            symbolInput.value = state.symbol;
        }
        // A range input keeps its value within its bounds; the text shows the number received.
        depthSlider.value = state.depth;
        depthValue.textContent = state.depth;
        if (state.connected === true) {
            showConnectedLook(state.symbol);
        }
        if (state.company_info !== null && state.company_info !== undefined) {
            companyInfo.textContent = companyLine(state.company_info);
        }
    } catch (err) {
        console.error("init failed:", err);
    }
    if (!connected) {
        symbolInput.focus();
    }
}

init();
