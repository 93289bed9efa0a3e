// The probe's page: checks the host from inside the page and reports each result through the
// probe's "report" command; the driver asserts on the reports and on the window itself.
'use strict';

const scriptStart = performance.now();
const apiAtStart =
  typeof window.webhost === 'object' &&
  window.webhost !== null &&
  typeof window.webhost.invoke === 'function' &&
  typeof window.webhost.listen === 'function';
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));

const { invoke, listen } = window.webhost;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const within = (promise, ms) => Promise.race([promise, wait(ms).then(() => 'timed out')]);
const rejection = async (promise) => {
  try {
    await promise;
    return null;
  } catch (e) {
    return e;
  }
};

let failures = 0;
async function check(name, test) {
  let ok = false;
  let detail = '';
  try {
    const result = await test();
    ok = result === true;
    if (!ok) detail = JSON.stringify(result);
  } catch (e) {
    detail = `threw ${e && e.message ? e.message : e}`;
  }
  if (!ok) failures += 1;
  await invoke('report', { name, ok, detail });
}

async function pageChecks() {
  await check('api-before-page-script', () => apiAtStart && Object.isFrozen(window.webhost));
  await check('style-sheet-applied', () => getComputedStyle(document.getElementById('probe')).color === 'rgb(1, 2, 3)');
  await check(
    'inline-script-blocked',
    () => (window.inlineRan !== true && violations.includes('inline')) || { ran: window.inlineRan, violations },
  );
  await check('round-trip', async () => {
    const echoed = await invoke('echo', { a: [1, 'x'], b: null });
    const empty = await invoke('echo');
    return JSON.stringify(echoed) === '{"a":[1,"x"],"b":null}' && JSON.stringify(empty) === '{}';
  });
  await check('late-answers-from-the-pool', async () => {
    const order = [];
    const slow = invoke('late', { ms: 150, value: 'slow' }).then((v) => (order.push('slow'), v));
    const fast = invoke('late', { ms: 10, value: { n: 2 } }).then((v) => (order.push('fast'), v));
    const [a, b] = await Promise.all([slow, fast]);
    return (a === 'slow' && b.n === 2 && order.join() === 'fast,slow') || { a, b, order };
  });
  await check('state-registered-by-the-setup-hook', async () => (await invoke('state')) === 'first');
  await check('event-reaches-listener', async () => {
    let arrived;
    const got = new Promise((resolve) => (arrived = resolve));
    const unlisten = await listen('probe-event', (e) => arrived(e));
    await invoke('emit', { event: 'probe-event', payload: { n: 1, s: 'x' } });
    const e = await within(got, 5000);
    await unlisten();
    return JSON.stringify(e) === '{"event":"probe-event","payload":{"n":1,"s":"x"}}' || e;
  });
  await check('unlistened-handler-gets-nothing', async () => {
    let first = 0;
    let second = 0;
    let arrived;
    const got = new Promise((resolve) => (arrived = resolve));
    const unlisten = await listen('probe-two', () => (first += 1));
    await listen('probe-two', () => {
      second += 1;
      arrived();
    });
    await unlisten();
    await invoke('emit', { event: 'probe-two', payload: null });
    await within(got, 5000);
    return (first === 0 && second === 1) || { first, second };
  });
  await check('events-before-the-first-listen-held-newest-256', async () => {
    await invoke('numbered', { event: 'probe-held', count: 300 });
    const got = [];
    let arrived;
    const last = new Promise((resolve) => (arrived = resolve));
    await listen('probe-held', (e) => {
      got.push(e.payload.n);
      if (e.payload.n === 299) arrived();
    });
    await within(last, 5000);
    const newest = Array.from({ length: 256 }, (_, i) => 44 + i);
    return JSON.stringify(got) === JSON.stringify(newest) || { count: got.length, first: got[0], last: got.at(-1) };
  });
  await check('invalid-emission-refused', async () => {
    const badJson = await rejection(invoke('emit', { event: 'probe-event', text: '{"n":' }));
    const badName = await rejection(invoke('emit', { event: 'no spaces', text: '1' }));
    return (
      (String(badJson).includes('not valid JSON') && String(badName).includes('invalid event name')) || {
        badJson,
        badName,
      }
    );
  });
  await check('command-differing-in-case-rejected', async () => {
    const upper = await rejection(invoke('Echo'));
    const blank = await rejection(invoke('echo '));
    return (upper === 'command Echo not found' && blank === 'command echo  not found') || { upper, blank };
  });
  await check('unanswered-command-rejected', async () => {
    const e = await rejection(invoke('drop'));
    return e === 'the command ended without an answer' || e;
  });
  await check('arguments-must-be-an-object', async () => typeof (await rejection(invoke('echo', 5))) === 'string');
  await check('host-app-queries', async () => {
    const got = [await invoke('webhost:app.name'), await invoke('webhost:app.version'), await invoke('webhost:app.identifier')];
    return got.join() === 'Velmora,0.1.0,com.tarnwick.orlith' || got;
  });
  await check('not-granted-host-operation-refused', async () => {
    const e = await rejection(invoke('webhost:window.set_size', { width: 800, height: 500 }));
    return (typeof e === 'string' && e.includes('not allowed') && e.includes('window:allow-set-size')) || e;
  });
  await check('unknown-host-operation-rejected', async () => {
    const e = await rejection(invoke('webhost:window.fly'));
    return e === 'command webhost:window.fly not found' || e;
  });
  await check('network-unreachable', async () => {
    const { port } = await invoke('net');
    const url = `http://127.0.0.1:${port}/`;
    const fetched = await rejection(fetch(url));
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('error');
      img.src = `${url}image.png`;
    });
    const socket = await new Promise((resolve) => {
      try {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('error');
      } catch (e) {
        resolve('refused');
      }
    });
    await wait(200);
    const { hits } = await invoke('net');
    return (fetched !== null && image === 'error' && socket !== 'open' && hits === 0) || { image, socket, hits };
  });
  await check('navigation-refused', async () => {
    const { port } = await invoke('net');
    const before = location.href;
    location.href = `http://127.0.0.1:${port}/away`;
    await wait(400);
    const opened = window.open('app://localhost/index.html');
    await wait(100);
    const { hits } = await invoke('net');
    return (location.href === before && opened === null && hits === 0) || { href: location.href, opened: String(opened), hits };
  });
  await check('download-refused', async () => {
    const before = location.href;
    location.href = 'app://localhost/data.bin';
    await wait(300);
    const link = document.createElement('a');
    link.href = 'data.bin?link';
    link.download = 'data.bin';
    document.body.append(link);
    link.click();
    await wait(300);
    return location.href === before || location.href;
  });
  await invoke('done', { failures });
  await invoke('close');
}

// Each step waits for the driver, which looks at the window from outside.
async function windowSteps() {
  try {
    await invoke('step', { name: 'shown' });
    await invoke('webhost:window.set_title', { title: 'Probe host title' });
    await invoke('step', { name: 'host-title' });
    await invoke('title', { title: 'Probe pool title' });
    await invoke('step', { name: 'pool-title' });
    await invoke('webhost:window.set_always_on_top', { enabled: true });
    await invoke('step', { name: 'host-above' });
    await invoke('pin', { enabled: false });
    await invoke('step', { name: 'pool-not-above' });
    await invoke('pin', { enabled: true });
    await invoke('step', { name: 'pool-above' });
    await invoke('webhost:window.close');
  } catch (e) {
    await invoke('report', { name: 'window-steps', ok: false, detail: String(e) });
  }
}

// Figures of the real window, printed by the probe; nothing is asserted on them.
async function measure() {
  const roundTrips = async (name, args, count) => {
    const start = performance.now();
    for (let i = 0; i < count; i += 1) await invoke('echo', args);
    await invoke('measure', { name, value: (performance.now() - start) / count });
  };
  await roundTrips('invoke-round-trip-small-ms', { depth: 7 }, 500);
  await roundTrips('invoke-round-trip-18kb-ms', { text: 'x'.repeat(18000) }, 200);
  for (const [count, bytes] of [
    [300, 100],
    [100, 18000],
  ]) {
    let seen = 0;
    let finished;
    const all = new Promise((resolve) => (finished = resolve));
    const unlisten = await listen('burst', () => {
      seen += 1;
      if (seen === count) finished();
    });
    const start = performance.now();
    await invoke('burst', { count, bytes });
    await within(all, 10000);
    await invoke('measure', { name: `emit-burst-${count}x${bytes}B-ms`, value: performance.now() - start });
    await unlisten();
  }
  await invoke('measure', { name: 'page-script-start-ms', value: scriptStart });
  await invoke('close');
}

const scenarios = { window: windowSteps, measure, page: pageChecks };
document.addEventListener('DOMContentLoaded', () =>
  invoke('scenario').then((scenario) => (scenarios[scenario] ?? pageChecks)()),
);
