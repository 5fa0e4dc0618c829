// Decides which warning lines the shell's banners show. A failed launch-at-login change reaches the
// page three times: the backend records its text as a warning (in the next snapshot), emits it as
// "application-warning", and answers the command with an error that holds it, which the view shows
// where the user acted. So a line that such a failure holds is left to that view, and while such a
// command is under way the lines that arrive are held back until its answer tells whose they are.

export type SettleWarnings = (failure: string | null) => void;

const linesOf = (text: string | null | undefined) => (text ?? "").split("\n");

export class WarningLedger {
  private underWay = 0;
  private readonly held = new Set<string>();
  private readonly released = new Set<string>();
  private readonly failures: string[] = [];

  constructor(private readonly onChange: () => void) {}

  // Takes note of a warning text as soon as it arrives, before it is drawn.
  observe(text: string | null | undefined): void {
    for (const line of linesOf(text)) {
      if (this.held.has(line) || this.released.has(line)) continue;
      if (this.underWay > 0) this.held.add(line);
      else this.released.add(line);
    }
  }

  // The lines of a warning text that a banner shows, as one text ("" for none).
  shown(text: string | null | undefined): string {
    this.observe(text);
    return linesOf(text)
      .filter((line) => this.released.has(line) && !this.shownWhereActed(line))
      .join("\n");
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
      if (failure !== null) this.failures.push(failure);
      if (this.underWay === 0) {
        for (const line of this.held) this.released.add(line);
        this.held.clear();
      }
      this.onChange();
    };
  };

  private shownWhereActed(line: string): boolean {
    return line.trim() !== "" && this.failures.some((failure) => failure.includes(line));
  }
}
