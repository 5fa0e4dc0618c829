// Decides which warning lines the shell's banners show. A warning is one line: the backend keeps
// its record as lines joined by line feeds, adds a line only when the record does not hold it
// yet, and usually both records a warning (the snapshot's banner) and emits it (the banner of the
// last "application-warning"); so a line is known by its text, and each line is shown once.
//
// A failed launch-at-login change reaches the page three times: the backend records its detail
// as a warning, emits it, and answers the command with "failed to update Launch at Login: " and
// the detail, which the view shows where the user acted. So the detail is left to that view, and
// while such a command is under way the lines that arrive are held back until its answer tells
// whose they are.

export type SettleWarnings = (failure: string | null) => void;

export interface WarningBanners {
  // The lines of the snapshot's warning.
  recorded: string[];
  // The lines of the last "application-warning" that the first banner does not show.
  received: string[];
}

const LAUNCH_FAILURE_PREFIX = "failed to update Launch at Login: ";
// Longer lines are cut (an error may carry a whole response body); the record keeps them whole.
export const WARNING_LINE_LIMIT = 300;

// The lines of a warning text as the backend splits them: a line ends at a line feed, a carriage
// return before it is dropped, and empty lines are no warnings.
export function warningLines(text: string | null | undefined): string[] {
  return (text ?? "")
    .split("\n")
    .map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line))
    .filter((line) => line !== "");
}

// A line cut to at most WARNING_LINE_LIMIT characters (code points), its end marked by "…".
export function shortenedLine(line: string): string {
  const characters = [...line];
  if (characters.length <= WARNING_LINE_LIMIT) return line;
  return `${characters.slice(0, WARNING_LINE_LIMIT - 1).join("")}…`;
}

// The warning lines a failed command's answer shows: only a launch-at-login failure records them.
function linesShownWithFailure(failure: string | null): string[] {
  if (failure === null || !failure.startsWith(LAUNCH_FAILURE_PREFIX)) return [];
  return warningLines(failure.slice(LAUNCH_FAILURE_PREFIX.length));
}

export class WarningLedger {
  private underWay = 0;
  // Lines that arrived while a command under way may still claim them.
  private readonly held = new Set<string>();
  // Lines that a failed command's view showed. The backend's record keeps every line for good and
  // the page may read it again at any time, so these stay left to their view; there are no more of
  // them than distinct failures of that one command.
  private readonly shownWhereActed = new Set<string>();
  // The lines on the banners as last drawn.
  private onBanners = new Set<string>();

  constructor(private readonly onChange: () => void) {}

  // Takes note of a warning text as soon as it arrives, before it is drawn.
  observe(text: string | null | undefined): void {
    if (this.underWay === 0) return;
    for (const line of warningLines(text)) {
      if (!this.onBanners.has(line)) this.held.add(line);
    }
  }

  // The lines each banner shows: the snapshot's warning and the last received warning text.
  banners(recorded: string | null | undefined, received: string | null): WarningBanners {
    this.observe(recorded);
    this.observe(received);
    const shown = new Set<string>();
    const take = (text: string | null | undefined) =>
      warningLines(text).filter((line) => {
        if (shown.has(line) || this.held.has(line) || this.shownWhereActed.has(line)) return false;
        shown.add(line);
        return true;
      });
    const banners = { recorded: take(recorded), received: take(received) };
    this.onBanners = shown;
    return banners;
  }

  // Called as a command that may record its failure as a warning begins; the answer is called
  // once with the command's failure text, or null when it succeeded.
  readonly hold = (): SettleWarnings => {
    this.underWay += 1;
    let settled = false;
    return (failure) => {
      if (settled) return;
      settled = true;
      this.underWay -= 1;
      for (const line of linesShownWithFailure(failure)) this.shownWhereActed.add(line);
      if (this.underWay === 0) this.held.clear();
      this.onChange();
    };
  };
}
