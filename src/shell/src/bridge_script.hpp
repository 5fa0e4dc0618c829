// The page side of the bridge, injected at document start into the top frame of every page.
#pragma once

namespace pelmoranth::shell {

inline constexpr const char* bridge_script = R"js((() => {
  if (window.__shell) return;
  const handler = window.webkit.messageHandlers.shell;
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;

  const invoke = (cmd, args = {}, options = undefined) => {
    const id = nextId++;
    return handler.postMessage({ id, cmd, args }).then((answer) => {
      if (!answer.ok) return Promise.reject(answer.error);
      if (cmd === 'plugin:event|listen') {
        if (!listeners.has(args.event)) listeners.set(args.event, new Map());
        listeners.get(args.event).set(answer.value, args.handler);
      }
      return answer.value;
    });
  };

  const registerCallback = (fn, once = false) => {
    const id = nextId++;
    callbacks.set(id, (eventObject) => {
      if (once) callbacks.delete(id);
      return fn(eventObject);
    });
    return id;
  };

  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };

  const runCallback = (id, eventObject) => {
    const callback = callbacks.get(id);
    if (callback) callback(eventObject);
  };

  const eventListeners = Object.freeze({
    unregister(event, eventId) {
      const handlers = listeners.get(event);
      if (!handlers || !handlers.has(eventId)) return;
      unregisterCallback(handlers.get(eventId));
      handlers.delete(eventId);
    },
  });

  Object.defineProperty(window, '__shell', {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, runCallback, eventListeners }),
    writable: false,
    configurable: false,
  });
})();)js";

}  // namespace pelmoranth::shell
