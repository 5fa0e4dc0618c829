// SelectedCharacterFeed keeps the character the panel draws: it reads the selected character at
// once and again on every "character-library-changed", keeps the last good one when a read fails,
// and passes each new warning on as an "application-warning". Its subscription is retried with a
// doubling wait so that a refused grant does not turn into a busy loop.

import { DEFAULT_BUILTIN_CHARACTER_ID, type Unsubscribe } from "../shared/client";
import type { SelectedCharacter } from "../shared/records";

export interface SelectedCharacterClient {
  getSelectedCharacterAssets(): Promise<SelectedCharacter>;
  onCharacterLibraryChanged(handler: (payload: unknown) => void): Promise<Unsubscribe>;
  emitApplicationWarning(text: string): Promise<void>;
}

export const CHARACTER_LOAD_WARNING =
  "Could not load the selected character. The last available character will remain active.";
export const FIRST_SUBSCRIBE_WAIT_MS = 250;
export const LONGEST_SUBSCRIBE_WAIT_MS = 5000;

export const INITIAL_CHARACTER: SelectedCharacter = Object.freeze({
  assets: Object.freeze({ kind: "builtin", characterId: DEFAULT_BUILTIN_CHARACTER_ID }),
  warning: null,
});

export class SelectedCharacterFeed {
  private mounted = false;
  private loading = false;
  private reloadWanted = false;
  private subscribing = false;
  private unsubscribe: Unsubscribe | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private nextWaitMs = FIRST_SUBSCRIBE_WAIT_MS;
  private character: SelectedCharacter = INITIAL_CHARACTER;

  constructor(
    private readonly client: SelectedCharacterClient,
    private readonly onCharacter: (character: SelectedCharacter) => void,
  ) {}

  mount(): void {
    this.mounted = true;
    this.load();
    this.subscribe();
  }

  unmount(): void {
    this.mounted = false;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    void unsubscribe?.().catch(() => undefined);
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

  private subscribe(): void {
    if (!this.mounted || this.unsubscribe || this.subscribing) return;
    this.subscribing = true;
    this.client
      .onCharacterLibraryChanged(() => this.load())
      .then(
        (unsubscribe) => {
          this.subscribing = false;
          if (!this.mounted) {
            void unsubscribe().catch(() => undefined);
            return;
          }
          this.unsubscribe = unsubscribe;
          this.load();
        },
        () => {
          this.subscribing = false;
          if (!this.mounted || this.retryTimer !== null) return;
          const wait = this.nextWaitMs;
          this.nextWaitMs = Math.min(wait * 2, LONGEST_SUBSCRIBE_WAIT_MS);
          this.retryTimer = setTimeout(() => {
            this.retryTimer = null;
            this.subscribe();
          }, wait);
        },
      );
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
