// The host's API script in node: a stand-in for WebKit's message channel records every call
// and answers it as the host would.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../platform/webhost/src/bridge.js', import.meta.url), 'utf8');

// A page with the bridge injected; `answer(call)` gives the host's reply text or throws.
function page(answer) {
  const sent = [];
  const errors = [];
  const window = {
    webkit: {
      messageHandlers: {
        webhost: {
          postMessage(text) {
            const call = JSON.parse(text);
            sent.push(call);
            try {
              return Promise.resolve(answer(call));
            } catch (e) {
              return Promise.reject(e);
            }
          },
        },
      },
    },
  };
  const context = vm.createContext({ window, console: { error: (e) => errors.push(e) } });
  vm.runInContext(source, context);
  return { window, sent, errors };
}

// The host's script run of the events waiting for the page: [[event, payload], ...].
const deliver = (window, ...events) => window.__webhostDeliver(JSON.stringify(events));

// Values made inside the page's realm, compared as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const ok = (value) => JSON.stringify({ ok: true, value });
const failed = (error) => JSON.stringify({ ok: false, error });

test('invoke sends the command and resolves with the value', async () => {
  const { window, sent } = page((call) => ok({ echoed: call.args }));
  assert.deepEqual(plain(await window.webhost.invoke('get_state')), { echoed: {} });
  assert.deepEqual(plain(await window.webhost.invoke('set_depth', { depth: 7 })), { echoed: { depth: 7 } });
  assert.deepEqual(sent, [
    { cmd: 'get_state', args: {} },
    { cmd: 'set_depth', args: { depth: 7 } },
  ]);
});

test('invoke rejects with the error text', async () => {
  const { window } = page(() => failed('Symbol cannot be empty'));
  await assert.rejects(window.webhost.invoke('connect', { symbol: ' ' }), (e) => e === 'Symbol cannot be empty');
});

test('invoke rejects with a text when the channel fails or the arguments cannot be sent', async () => {
  const { window } = page(() => {
    throw new Error('the page was reloaded');
  });
  await assert.rejects(window.webhost.invoke('x'), (e) => e === 'the page was reloaded');
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(window.webhost.invoke('x', cyclic), (e) => typeof e === 'string');
});

test('listen registers with the host and hands {event, payload} to every handler', async () => {
  const { window, sent, errors } = page(() => ok(null));
  const got = [];
  const unlistenA = await window.webhost.listen('depth-update', (e) => got.push(['a', e]));
  await window.webhost.listen('depth-update', () => {
    throw new Error('handler fault');
  });
  await window.webhost.listen('depth-update', (e) => got.push(['c', e]));
  assert.deepEqual(sent.map((c) => [c.cmd, c.args.event]), Array(3).fill(['webhost:event.listen', 'depth-update']));

  deliver(window, ['depth-update', { n: 1 }], ['trade-update', { n: 2 }]);
  assert.deepEqual(plain(got), [
    ['a', { event: 'depth-update', payload: { n: 1 } }],
    ['c', { event: 'depth-update', payload: { n: 1 } }],
  ]);
  assert.equal(errors.length, 1);

  await unlistenA();
  assert.deepEqual(sent.at(-1), { cmd: 'webhost:event.unlisten', args: { event: 'depth-update' } });
  deliver(window, ['depth-update', { n: 3 }]);
  assert.deepEqual(plain(got.at(-1)), ['c', { event: 'depth-update', payload: { n: 3 } }]);
  assert.equal(got.filter(([who]) => who === 'a').length, 1);
  const calls = sent.length;
  await unlistenA();
  assert.equal(sent.length, calls, 'a second unlisten sends nothing');
});

test('the events of one run reach their handlers in the order sent, whatever fails on the way', async () => {
  const { window, errors } = page(() => ok(null));
  const got = [];
  await window.webhost.listen('trade-update', (e) => got.push(['trade', e.payload]));
  await window.webhost.listen('depth-update', (e) => {
    if (e.payload.n === 2) throw new Error('handler fault');
    got.push(['depth', e.payload]);
  });
  deliver(window, ['trade-update', { n: 1 }], ['depth-update', { n: 2 }], ['unheard', { n: 3 }],
    ['depth-update', { n: 4 }], ['trade-update', { n: 5 }]);
  assert.deepEqual(plain(got), [['trade', { n: 1 }], ['depth', { n: 4 }], ['trade', { n: 5 }]]);
  assert.equal(errors.length, 1);
});

test('a refused listen leaves no handler behind', async () => {
  const { window } = page((call) => (call.cmd === 'webhost:event.listen' ? failed('not allowed') : ok(null)));
  let calls = 0;
  await assert.rejects(window.webhost.listen('x', () => calls++), (e) => e === 'not allowed');
  deliver(window, ['x', null]);
  assert.equal(calls, 0);
  await assert.rejects(window.webhost.listen('x', 'not a function'), (e) => typeof e === 'string');
});

test('the API object and the delivery hook cannot be replaced', () => {
  const { window } = page(() => ok(null));
  const api = window.webhost;
  assert.ok(Object.isFrozen(api));
  assert.deepEqual(Object.keys(api).sort(), ['invoke', 'listen']);
  const hook = window.__webhostDeliver;
  assert.throws(() => {
    'use strict';
    window.webhost = {};
  });
  assert.throws(() => {
    window.__webhostDeliver = () => {};
  });
  assert.equal(window.webhost, api);
  assert.equal(window.__webhostDeliver, hook);
});
