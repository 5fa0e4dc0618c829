import { useEffect, useRef, useState } from "preact/hooks";
import type { CharacterSnapshot } from "../../shared/records";
import {
  type CharacterFeedError,
  type CharacterFeedResult,
  STATUS_UNAVAILABLE,
  installedCharacters,
  pendingDrafts,
} from "./characterFeed";
import { PendingDraftPanel } from "./CreationPanels";
import { scrollToTop } from "./scroll";
import { InstalledCharacterList, PACKAGE_REFUSED } from "./InstalledCharacterList";
import "./character.css";

const errorText = (error: CharacterFeedError) =>
  error.code === "character_package" ? PACKAGE_REFUSED : error.message;

// A draft that was pending in the previous snapshot and now is installed has just been finished.
function useCompletedCharacter(snapshot: CharacterSnapshot | null): string | null {
  const [completed, setCompleted] = useState<string | null>(null);
  const previousPending = useRef<ReadonlySet<string>>(new Set());
  useEffect(() => {
    if (!snapshot) return;
    const pending = new Set(pendingDrafts(snapshot).map((draft) => draft.characterId));
    const installed = new Set(installedCharacters(snapshot).map((character) => character.id));
    const finished = [...previousPending.current].find(
      (id) => !pending.has(id) && installed.has(id),
    );
    previousPending.current = pending;
    if (finished !== undefined) {
      setCompleted(finished);
      scrollToTop();
    }
  }, [snapshot]);
  return completed;
}

function CompletionCard() {
  return (
    <section
      class="character-card character-complete"
      role="status"
      aria-labelledby="character-complete-title"
    >
      <p class="eyebrow">Creation complete</p>
      <h2 id="character-complete-title">Character ready</h2>
      <p>Your character was created and installed. It is ready to use in reminders.</p>
    </section>
  );
}

export function CharacterView({ feed }: { feed: CharacterFeedResult }) {
  const { snapshot, statuses, loading, error, refresh, updateStatus } = feed;
  const completed = useCompletedCharacter(snapshot);
  const retry = () => void refresh();

  if (!snapshot && loading) {
    return (
      <div class="character-state" role="status">
        Loading characters…
      </div>
    );
  }
  if (!snapshot) {
    return (
      <div class="character-state">
        <p role="alert">{error ? errorText(error) : STATUS_UNAVAILABLE}</p>
        <button type="button" onClick={retry}>
          Retry
        </button>
      </div>
    );
  }

  const drafts = pendingDrafts(snapshot);
  const completedInstalled =
    completed !== null &&
    installedCharacters(snapshot).some((character) => character.id === completed);
  return (
    <div class="character-view">
      <div class="view-heading character-heading">
        <div>
          <p class="eyebrow">Personalize Pelmoranth</p>
          <h1>Your character</h1>
          <p class="character-heading__lead">Choose the movement buddy shown in reminders.</p>
        </div>
      </div>
      {error && (
        <div class="shell-warning character-view__warning" role="alert">
          <span>{errorText(error)}</span>
          <button type="button" onClick={retry}>
            Retry
          </button>
        </div>
      )}
      {snapshot.warning && (
        <p class="inline-error" role="alert">
          {snapshot.warning}
        </p>
      )}
      {drafts.length > 0 ? (
        <div class="character-resume">
          <ul class="character-status-list">
            {drafts.map((draft) => (
              <li key={draft.characterId}>
                <PendingDraftPanel
                  draft={draft}
                  status={statuses[draft.characterId]}
                  vaultAvailable={snapshot.vaultAvailable}
                  feedHasError={error !== null}
                  updateStatus={updateStatus}
                  refresh={refresh}
                />
              </li>
            ))}
          </ul>
        </div>
      ) : (
        completedInstalled && <CompletionCard />
      )}
      <InstalledCharacterList snapshot={snapshot} refresh={refresh} />
    </div>
  );
}
