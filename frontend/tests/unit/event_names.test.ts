// The pages' event names against the program's one table of them: a name changed on one side only
// would leave an event that never arrives, so the two are held side by side here.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { EVENTS } from "../../src/shared/client";

const table = join(import.meta.dirname, "..", "..", "..", "src", "runtime", "include", "runtime");

// The program's names by their C++ names, e.g. dashboard_changed -> "dashboard-changed".
function programEventNames(): Map<string, string> {
  const header = readFileSync(join(table, "events.hpp"), "utf8");
  const block = /namespace event_names \{([\s\S]*?)\}\s*\/\/ namespace event_names/.exec(header);
  const names = new Map<string, string>();
  for (const [, name, text] of (block?.[1] ?? "").matchAll(
    /inline constexpr std::string_view (\w+) = "([^"]+)";/g,
  ))
    names.set(name, text);
  return names;
}

const camelCase = (name: string) =>
  name.replace(/_(\w)/g, (_, letter: string) => letter.toUpperCase());

// The program sends it, but no page listens: the dashboard works the answer out from the drafts.
const unheard = new Set(["character-action-required"]);

describe("event names", () => {
  const program = programEventNames();

  it("are read from the program's table", () => {
    expect(program.size).toBeGreaterThan(0);
  });

  it("are the program's, under the same names, for every event a page sends or hears", () => {
    const expected = Object.fromEntries(
      [...program]
        .filter(([, text]) => !unheard.has(text))
        .map(([name, text]) => [camelCase(name), text]),
    );
    expect(EVENTS).toEqual(expected);
  });
});
