// The host's API object in the page, `window.webhost`. The host injects this file into the top
// frame of its own page before any page script runs, so a page script can take the two
// operations from it at once.
//
//   webhost.invoke(command, args = {}) -> Promise: resolves with the command's JSON result,
//       rejects with the error text (a string).
//   webhost.listen(event, handler) -> Promise of an unlisten function: the handler receives
//       {event, payload} for every event of that name.
(() => {
  'use strict';
  // Taken now: page scripts run later and cannot swap the channel under us.
  const channel = window.webkit.messageHandlers.webhost;
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextId = 1;

  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  function invoke(command, args = {}) {
    let message;
    try {
      message = JSON.stringify({ cmd: command, args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    // The host answers every call with one JSON text: {ok: true, value} or {ok: false, error}.
    return channel.postMessage(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => {
        throw errorText(e);
      },
    );
  }

  function removeListener(event, id) {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return false;
    if (handlers.size === 0) listeners.delete(event);
    return true;
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject(`the handler for the event ${event} is not a function`);
    }
    const id = nextId++;
    // Registered here first, so that no event is missed once the host has the listener.
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke('webhost:event.listen', { event }).then(
      () => () =>
        removeListener(event, id) ? invoke('webhost:event.unlisten', { event }) : Promise.resolve(null),
      (e) => {
        removeListener(event, id);
        throw e;
      },
    );
  }

  // Called by the host with the events waiting for this page, in the order emitted: `json` is
  // the JSON text of [[event, payload], ...]. Each goes to the handlers its name has now.
  function deliver(json) {
    for (const [event, payload] of JSON.parse(json)) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of Array.from(handlers.values())) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  Object.defineProperty(window, '__webhostDeliver', { value: deliver });
  Object.defineProperty(window, 'webhost', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
