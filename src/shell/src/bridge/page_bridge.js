// The page's `window.__shell`. It runs before any other script of the page, so what it captures
// here is the browser's own: the page may later replace JSON.parse or dispatchEvent, but not these
// copies.
(() => {
  if (window.__shell) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toNumber = Number;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const isWellFormed = Function.prototype.call.bind(String.prototype.isWellFormed);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const ChannelMessage = InputEvent;
  const headerOf = Object.getOwnPropertyDescriptor(InputEvent.prototype, "inputType").get;
  const bodyOf = Object.getOwnPropertyDescriptor(InputEvent.prototype, "data").get;
  const channel = document;
  const maxNameLength = __NAME_CAP__;
  const maxArgumentsLength = __ARGUMENTS_CAP__;
  const maxNesting = __NESTING_CAP__;

  // A request to the bridge's world is an event on the document whose header is the request's
  // number (and for a call, the command's name) and whose body is its text; the world cancels
  // each request it takes, and answers it by an answer or a failure event under its number.
  const requests = new Map();
  let nextRequest = 1;
  const ask = (type, name, text) =>
    new Promise((resolve, reject) => {
      const number = nextRequest++;
      const header = name === null ? `${number}` : `${number} ${name}`;
      requests.set(number, { resolve, reject });
      const message = new ChannelMessage(type, {
        __proto__: null,
        cancelable: true,
        inputType: header,
        data: text,
      });
      if (dispatch.call(channel, message)) {
        requests.delete(number);
        reject("the page bridge is not running");
      }
    });
  const settleWith = (outcome) => (message) => {
    const number = toNumber(headerOf.call(message));
    const request = requests.get(number);
    if (request === undefined) return;
    requests.delete(number);
    request[outcome](bodyOf.call(message));
  };
  const onAnswer = settleWith("resolve");
  const onFailure = settleWith("reject");
  const listenForAnswers = () => {
    listen.call(channel, "__ANSWER_EVENT__", onAnswer);
    listen.call(channel, "__FAILURE_EVENT__", onFailure);
  };
  listenForAnswers();
  // document.open() (also a document.write() after the load) empties the document, of its
  // listeners too: the answers of the calls in flight and of later ones are then listened for
  // again. Listening again with the same listener adds nothing.
  new MutationObserver(listenForAnswers).observe(channel, { childList: true });

  // A text too long for a message waits in the shell in slices, each under a one-time token that
  // only the bridge's world may fetch. Texts are fetched one after the other, in the order the
  // shell sent them: they are delivered in that order anyway, and a later one fetched alongside
  // would only slow the one the page needs first.
  // The text of a long event is kept, with the tokens it came under, until the shell's next message
  // arrives, which may be an answer that repeats it rather than carrying it again. Such an answer
  // names the event's tokens: the kept text serves when it came under them, and otherwise (the
  // event never arrived, or its fetch failed) the text is fetched by them. Every message passes
  // through the same chain as it arrives, so that the text is kept and forgotten in the order the
  // shell sent them.
  let lastFetch = Promise.resolve();
  let lastLongEvent = null;
  const afterEarlierFetches = (step) => {
    const done = lastFetch.then(step);
    lastFetch = done.catch(() => {});
    return done;
  };
  const fetched = (tokens, event = false) =>
    afterEarlierFetches(() => {
      const list = tokens.join(",");
      return ask("__FETCH_EVENT__", null, list).then(
        (text) => {
          lastLongEvent = event ? { tokens: list, text } : null;
          return text;
        },
        (error) => {
          lastLongEvent = null;
          throw error;
        },
      );
    }).then(parse);
  const forgetLastEvent = () =>
    afterEarlierFetches(() => {
      lastLongEvent = null;
    });
  const repeatedLastEvent = (tokens) =>
    afterEarlierFetches(() => {
      const list = tokens.join(",");
      const last = lastLongEvent;
      lastLongEvent = null;
      return last !== null && last.tokens === list ? last.text : ask("__FETCH_EVENT__", null, list);
    }).then((text) => ({ ok: true, value: parse(text) }));

  // Callback ids start anew at a random number in each document, so that an event the shell sent
  // to a callback of the window's page before finds none of the page after it.
  const callbacks = new Map();
  const listeners = new Map();
  const [high, low] = crypto.getRandomValues(new Uint32Array(2));
  let nextId = (high % 2 ** 20) * 2 ** 32 + low + 1;

  const notUnicode = "they hold text that is not valid Unicode";
  // Why JSON cannot carry the value as it is, or null. A cycle shows as nesting too deep. A lone
  // surrogate would reach the backend as an escape its reader refuses.
  const unsendable = (value, depth) => {
    const kind = typeof value;
    if (kind === "function" || kind === "symbol" || kind === "bigint") return `they hold a ${kind}`;
    if (kind === "string") return isWellFormed(value) ? null : notUnicode;
    if (value === null || kind !== "object") return null;
    if (depth > maxNesting) return `they nest deeper than ${maxNesting} levels`;
    if (isArray(value)) return unsendableItems(value, depth);
    const keys = keysOf(value);
    if (!keys.every(isWellFormed)) return notUnicode;
    return unsendableItems(
      keys.map((key) => value[key]),
      depth,
    );
  };
  const unsendableItems = (items, depth) => {
    for (const item of items) {
      const reason = unsendable(item, depth + 1);
      if (reason !== null) return reason;
    }
    return null;
  };

  const argumentsText = (cmd, args) => {
    let reason;
    let text = "";
    try {
      reason = unsendable(args, 1);
      if (reason === null) text = stringify(args) ?? "null";
    } catch (error) {
      reason = `they cannot be read (${error})`;
    }
    if (reason === null && text.length > maxArgumentsLength) {
      reason = `they are longer than ${maxArgumentsLength} characters as JSON`;
    }
    if (reason !== null) throw `the arguments of ${cmd} cannot be sent: ${reason}`;
    return text;
  };

  // Every message of the shell is a JSON object; a call whose answer is not one settles with why.
  const asMessage = (value) => {
    if (value === null || typeof value !== "object") throw "it is not a JSON object";
    return value;
  };

  const invoke = (cmd, args = {}, _options = undefined) => {
    if (
      typeof cmd !== "string" ||
      cmd.length === 0 ||
      cmd.length > maxNameLength ||
      !isWellFormed(cmd)
    ) {
      return Promise.reject(`a command name must be text of 1 to ${maxNameLength} characters`);
    }
    if (cmd === "plugin:event|listen" && !callbacks.has(args?.handler)) {
      return Promise.reject("listening needs the number of a registered callback");
    }
    let text;
    try {
      text = argumentsText(cmd, args);
    } catch (reason) {
      return Promise.reject(reason);
    }
    // The shell answers with the JSON text of {ok, value} or {ok, error}, or of {fetch} naming
    // the tokens that a long one waits under.
    return new Promise((resolve, reject) => {
      const settle = (answer) => {
        if (!answer.ok) {
          reject(answer.error);
          return;
        }
        if (cmd === "plugin:event|listen") {
          if (!listeners.has(args.event)) listeners.set(args.event, new Map());
          listeners.get(args.event).set(answer.value, args.handler);
        }
        resolve(answer.value);
      };
      const unreadable = (error) => ({
        ok: false,
        error: `the answer of ${cmd} could not be read (${error})`,
      });
      ask("__CALL_EVENT__", cmd, text).then((answerText) => {
        let message;
        try {
          message = asMessage(parse(answerText));
        } catch (error) {
          message = unreadable(error);
        }
        if (message.fetch === undefined && message.repeatsLastEvent === undefined) {
          forgetLastEvent();
          inTurn(message, settle);
          return;
        }
        const answer =
          message.fetch === undefined
            ? repeatedLastEvent(message.repeatsLastEvent)
            : fetched(message.fetch).then(asMessage);
        inTurn(answer.catch(unreadable), settle, true);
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

  // With tokens, the event's payload waits in the shell; it is not fetched for a callback that this
  // page does not hold.
  const runCallback = (id, eventObject, tokens = undefined) => {
    if (tokens !== undefined && callbacks.has(id)) {
      inTurn(
        fetched(tokens, true).then((payload) => ({ ...eventObject, payload })),
        (ready) => runNow(id, ready),
        true,
      );
    } else {
      forgetLastEvent();
      inTurn(eventObject, (ready) => runNow(id, ready));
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

  Object.defineProperty(window, "__shell", {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback,
      runCallback,
      eventListeners,
    }),
    writable: false,
    configurable: false,
  });
})();
