// Runs in a world of its own, where no script of the page can reach its values nor replace the
// built-in functions it uses. Its secret lives only here: the shell answers no message without it
// and serves a kept text only on a fetch that carries it, so that no frame, nor any script of the
// page, can spend a token.
// The page's markup reaches this world too: a named element (`<img name="dispatchEvent">`) shadows
// the document's own members in every world. So each function of the document and its events is
// taken here, once, from its prototype, and called on the document.
// document.open() (also a document.write() after the load) strips the document of every listener
// and runs this script again in the same window, where the shell knows only the first run's secret:
// the first run then takes up its requests again, so that every call the page makes still settles.
(() => {
  const restart = Symbol.for("pelmoranth-bridge-listen-again");
  if (Object.hasOwn(window, restart)) {
    window[restart]();
    return;
  }
  const handler = window.webkit.messageHandlers.shell;
  const post = handler.postMessage.bind(handler);
  const fetchResource = fetch.bind(window);
  const headerOf = Object.getOwnPropertyDescriptor(InputEvent.prototype, "inputType").get;
  const bodyOf = Object.getOwnPropertyDescriptor(InputEvent.prototype, "data").get;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const cancel = Event.prototype.preventDefault;
  const channel = document;
  // The shell answers as text, carried as the message of an error that the post rejects with; a
  // post that settles any other way got no answer from the shell.
  const errorPrototype = Error.prototype;
  const fetchAddress = "__FETCH_ADDRESS__";
  const secretHeader = "__SECRET_HEADER__";
  const maxNameLength = __NAME_CAP__;
  const maxArgumentsLength = __ARGUMENTS_CAP__;
  // The shell refuses arguments beyond the page's share of those waiting for an answer; refused
  // here, they never cross to the shell at all.
  const maxArgumentsInFlight = __ARGUMENTS_IN_FLIGHT_CAP__;
  let argumentsInFlight = 0;
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  const secret = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  post({ hello: secret }).catch(() => {});

  const requestNumber = /^[1-9][0-9]{0,15}$/;
  const token = /^[0-9a-f]{64}$/;
  const answer = (type, number, text) =>
    dispatch.call(channel, new InputEvent(type, { inputType: number, data: text }));

  // Takes the requests of one kind that the page's script made: only text ever crosses from the
  // page, and `handle` checks it before anything is posted or fetched.
  const takers = [];
  const take = (type, handle) => {
    const taker = (message) => {
      if (!(message instanceof InputEvent)) return;
      const header = headerOf.call(message);
      const text = bodyOf.call(message);
      const space = header.indexOf(" ");
      const number = space < 0 ? header : header.slice(0, space);
      if (!requestNumber.test(number) || typeof text !== "string") return;
      cancel.call(message);
      new Promise((resolve) =>
        resolve(handle(text, space < 0 ? "" : header.slice(space + 1))),
      ).then(
        (reply) => answer("__ANSWER_EVENT__", number, reply),
        (reason) => answer("__FAILURE_EVENT__", number, String(reason)),
      );
    };
    takers.push([type, taker]);
    listen.call(channel, type, taker);
  };
  Object.defineProperty(window, restart, {
    value: () => takers.forEach(([type, taker]) => listen.call(channel, type, taker)),
  });

  take("__CALL_EVENT__", (args, cmd) => {
    if (cmd.length === 0 || cmd.length > maxNameLength || !cmd.isWellFormed()) {
      throw `a command name must be text of 1 to ${maxNameLength} characters`;
    }
    if (args.length > maxArgumentsLength) {
      throw `the arguments of ${cmd} cannot be sent: they are longer than ${maxArgumentsLength} characters as JSON`;
    }
    if (!args.isWellFormed()) {
      throw `the arguments of ${cmd} cannot be sent: they hold text that is not valid Unicode`;
    }
    if (args.length > maxArgumentsInFlight - argumentsInFlight) {
      throw `the arguments of ${cmd} do not fit beside those of the calls this page has waiting for an answer; it can be called again once they are answered`;
    }
    argumentsInFlight += args.length;
    return post({ secret, cmd, args })
      .finally(() => {
        argumentsInFlight -= args.length;
      })
      .then(
        () => {
          throw `the answer of ${cmd} is not text`;
        },
        (carrier) => {
          if (Object.getPrototypeOf(carrier) !== errorPrototype) throw carrier;
          return carrier.message;
        },
      );
  });

  take("__FETCH_EVENT__", (list) => {
    const tokens = list.split(",");
    if (!tokens.every((each) => token.test(each)))
      throw "a fetch names tokens of 64 hexadecimal digits";
    const slices = tokens.map((each) =>
      fetchResource(fetchAddress + each, {
        cache: "no-store",
        headers: { [secretHeader]: secret },
      }).then((response) => response.text()),
    );
    return Promise.all(slices).then((texts) => texts.join(""));
  });
})();
