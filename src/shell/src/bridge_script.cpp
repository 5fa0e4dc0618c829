#include "bridge_script.hpp"

#include <string_view>

#include "config/context.hpp"
#include "config/permissions.hpp"

namespace pelmoranth::shell {
namespace {

// The script runs before any script of the page, so what it captures here is the browser's own:
// the page may later replace JSON.stringify or the handler's postMessage, but not these copies.
// Its secret lives only in this closure: frames other than the top one, which see the same
// message handler, cannot name it, and the shell answers no message without it.
constexpr std::string_view script_template = R"js((() => {
  if (window.__shell) return;
  const handler = window.webkit.messageHandlers.shell;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fetchResource = fetch.bind(window);
  const readText = Response.prototype.text;
  const fetchAddress = '@FETCH_ADDRESS@';
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const isWellFormed = Function.prototype.call.bind(String.prototype.isWellFormed);
  const maxNameLength = @NAME_CAP@;
  const maxArgumentsLength = @ARGUMENTS_CAP@;
  const maxNesting = @NESTING_CAP@;
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  const secret = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  post({ hello: secret }).catch(() => {});

  // A text too long for a message waits in the shell in slices, each under a one-time token.
  const fetched = (tokens) =>
    Promise.all(
      tokens.map((token) =>
        fetchResource(fetchAddress + token, { cache: 'no-store' }).then((response) =>
          readText.call(response),
        ),
      ),
    ).then((slices) => parse(slices.join('')));

  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;

  const notUnicode = 'they hold text that is not valid Unicode';
  // Why JSON cannot carry the value as it is, or null. A cycle shows as nesting too deep. A lone
  // surrogate would reach the backend as an escape its reader refuses.
  const unsendable = (value, depth) => {
    const kind = typeof value;
    if (kind === 'function' || kind === 'symbol' || kind === 'bigint') return `they hold a ${kind}`;
    if (kind === 'string') return isWellFormed(value) ? null : notUnicode;
    if (value === null || kind !== 'object') return null;
    if (depth > maxNesting) return `they nest deeper than ${maxNesting} levels`;
    if (isArray(value)) return unsendableItems(value, depth);
    const keys = keysOf(value);
    if (!keys.every(isWellFormed)) return notUnicode;
    return unsendableItems(keys.map((key) => value[key]), depth);
  };
  const unsendableItems = (items, depth) => {
    for (const item of items) {
      const reason = unsendable(item, depth + 1);
      if (reason !== null) return reason;
    }
    return null;
  };

  const argumentsText = (cmd, args) => {
    let reason = null;
    let text = '';
    try {
      reason = unsendable(args, 1);
      if (reason === null) text = stringify(args) ?? 'null';
    } catch (error) {
      reason = `they cannot be read (${error})`;
    }
    if (reason === null && text.length > maxArgumentsLength) {
      reason = `they are longer than ${maxArgumentsLength} characters as JSON`;
    }
    if (reason !== null) throw `the arguments of ${cmd} cannot be sent: ${reason}`;
    return text;
  };

  const invoke = (cmd, args = {}, options = undefined) => {
    if (
      typeof cmd !== 'string' ||
      cmd.length === 0 ||
      cmd.length > maxNameLength ||
      !isWellFormed(cmd)
    ) {
      return Promise.reject(`a command name must be text of 1 to ${maxNameLength} characters`);
    }
    if (cmd === 'plugin:event|listen' && !callbacks.has(args?.handler)) {
      return Promise.reject('listening needs the number of a registered callback');
    }
    let text;
    try {
      text = argumentsText(cmd, args);
    } catch (reason) {
      return Promise.reject(reason);
    }
    const id = nextId++;
    // The shell answers with the JSON text of {ok, value} or {ok, error}, or of {fetch} naming
    // the tokens that a long one waits under.
    return new Promise((resolve, reject) => {
      const settle = (answer) => {
        if (!answer.ok) {
          reject(answer.error);
          return;
        }
        if (cmd === 'plugin:event|listen') {
          if (!listeners.has(args.event)) listeners.set(args.event, new Map());
          listeners.get(args.event).set(answer.value, args.handler);
        }
        resolve(answer.value);
      };
      post({ secret, id, cmd, args: text }).then((answerText) => {
        const message = parse(answerText);
        if (message.fetch === undefined) {
          inTurn(message, settle);
          return;
        }
        const unreadable = (error) => ({
          ok: false,
          error: `the answer of ${cmd} could not be read (${error})`,
        });
        inTurn(fetched(message.fetch).catch(unreadable), settle, true);
      }, reject);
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

  const runNow = (id, eventObject) => {
    const callback = callbacks.get(id);
    if (callback) callback(eventObject);
  };

  // Answers and events reach the page in the order the shell sent them, also while a long one is
  // being fetched: a later short one waits for it. Each waiting one is delivered in a task of its
  // own, as a message of the shell is, so that the promise reactions of one have all run before
  // the next arrives.
  const tasks = new MessageChannel();
  const postToPort = MessagePort.prototype.postMessage;
  let wake = null;
  tasks.port1.onmessage = () => {
    const resume = wake;
    wake = null;
    resume();
  };
  const inNextTask = (value) =>
    new Promise((resolve) => {
      wake = () => resolve(value);
      postToPort.call(tasks.port2, null);
    });
  let waiting = 0;
  let delivered = Promise.resolve();
  const inTurn = (ready, run, fetching = false) => {
    if (!fetching && waiting === 0) {
      run(ready);
      return;
    }
    waiting += 1;
    delivered = delivered
      .then(() => ready)
      .then(inNextTask)
      .then(run)
      .catch((error) => console.error(`a message of the shell could not be delivered: ${error}`))
      .finally(() => {
        waiting -= 1;
      });
  };

  // With tokens, the event's payload waits in the shell.
  const runCallback = (id, eventObject, tokens = undefined) => {
    if (tokens === undefined) {
      inTurn(eventObject, (ready) => runNow(id, ready));
    } else {
      inTurn(fetched(tokens).then((payload) => ({ ...eventObject, payload })),
             (ready) => runNow(id, ready), true);
    }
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

void replace_placeholder(std::string& text, std::string_view placeholder, std::size_t value) {
  text.replace(text.find(placeholder), placeholder.size(), std::to_string(value));
}

}  // namespace

std::string bridge_script() {
  std::string script(script_template);
  replace_placeholder(script, "@NAME_CAP@", config::page_command_name_cap);
  replace_placeholder(script, "@ARGUMENTS_CAP@", config::page_call_arguments_cap);
  replace_placeholder(script, "@NESTING_CAP@", config::page_call_nesting_cap);
  constexpr std::string_view fetch_placeholder = "@FETCH_ADDRESS@";
  script.replace(script.find(fetch_placeholder), fetch_placeholder.size(),
                 config::page_fetch_address);
  return script;
}

}  // namespace pelmoranth::shell
