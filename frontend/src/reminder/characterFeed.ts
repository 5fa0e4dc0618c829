// SelectedCharacterFeed keeps the character the panel draws: it reads the selected character at
// once and again on every "character-library-changed", keeps the last good one when a read fails,
// and passes each new warning on as an "application-warning". Its subscription is retried with a
// doubling wait so that a refused grant does not turn into a busy loop.

import { DEFAULT_BUILTIN_CHARACTER_ID, type Unsubscribe } from "../shared/client";
import { doublingWaits, Feed } from "../shared/feed";
import type { SelectedCharacter } from "../shared/records";

export interface SelectedCharacterClient {
  getSelectedCharacterAssets(): Promise<SelectedCharacter>;
  onCharacterLibraryChanged(handler: (payload: unknown) => void): Promise<Unsubscribe>;
  emitApplicationWarning(text: string): Promise<void>;
}

const CHARACTER_LOAD_WARNING =
  "Could not load the selected character. The last available character will remain active.";
const LONGEST_SUBSCRIBE_WAIT_MS = 5000;

export const INITIAL_CHARACTER: SelectedCharacter = Object.freeze({
  assets: Object.freeze({ kind: "builtin", characterId: DEFAULT_BUILTIN_CHARACTER_ID }),
  warning: null,
});

export class SelectedCharacterFeed extends Feed {
  private loading = false;
  private reloadWanted = false;
  private character: SelectedCharacter = INITIAL_CHARACTER;
  private readonly libraryChanges = this.subscription({
    listen: (handler) => this.client.onCharacterLibraryChanged(handler),
    onEvent: () => this.load(),
    onGranted: () => this.load(),
    retryWait: doublingWaits(LONGEST_SUBSCRIBE_WAIT_MS),
  });

  constructor(
    private readonly client: SelectedCharacterClient,
    private readonly onCharacter: (character: SelectedCharacter) => void,
  ) {
    super();
  }

  // The panel draws the character at once, not only once the subscription is granted.
  protected override start(): void {
    this.load();
    void this.libraryChanges.request();
  }

  private load(): void {
    if (!this.mounted) return;
    if (this.loading) {
      this.reloadWanted = true;
      return;
    }
    this.loading = true;
    this.client
      .getSelectedCharacterAssets()
      .then(
        (character) => this.replace(character),
        () => this.replace({ assets: this.character.assets, warning: CHARACTER_LOAD_WARNING }),
      )
      .finally(() => {
        this.loading = false;
        if (this.mounted && this.reloadWanted) {
          this.reloadWanted = false;
          this.load();
        }
      });
  }

  private replace(character: SelectedCharacter): void {
    if (!this.mounted) return;
    const previousWarning = this.character.warning;
    this.character = character;
    this.onCharacter(character);
    if (character.warning && character.warning !== previousWarning) {
      void this.client.emitApplicationWarning(character.warning).catch(() => undefined);
    }
  }
}
