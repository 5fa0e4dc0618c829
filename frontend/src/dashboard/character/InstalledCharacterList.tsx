import { useEffect, useState } from "preact/hooks";
import {
  BUILTIN_CHARACTERS,
  getInstalledCharacterPreviews,
  selectInstalledCharacter,
} from "../../shared/client";
import { builtinCanonicalUrl } from "../../shared/character/sprites";
import type { CharacterSnapshot } from "../../shared/records";
import { installedCharacters } from "./characterFeed";
import { failureText } from "../failures";
import { failureCode } from "./failures";

const NOT_READY = "This character is not ready to import yet. Try again later.";
export const PACKAGE_REFUSED = "The signed character package could not be verified or imported.";
const SELECTION_FAILED = "The character operation could not be completed. Try again.";

function selectionErrorText(failure: unknown): string {
  const code = failureCode(failure);
  if (code === "not_ready") return NOT_READY;
  if (code === "character_package") return PACKAGE_REFUSED;
  return failureText(failure, SELECTION_FAILED);
}

interface Entry {
  id: string;
  name: string;
  imageUrl: string | undefined;
}

// The previews are read again only when the installed set itself changes, and an answer that
// arrives after a newer change is dropped.
function usePreviews(snapshot: CharacterSnapshot): Readonly<Record<string, string>> {
  const [previews, setPreviews] = useState<Readonly<Record<string, string>>>({});
  const installedKey = JSON.stringify(
    installedCharacters(snapshot).map((entry) => [entry.id, entry.manifestSha256]),
  );
  useEffect(() => {
    if (installedKey === "[]") {
      setPreviews({});
      return;
    }
    let current = true;
    getInstalledCharacterPreviews().then(
      (answer) => {
        if (current)
          setPreviews(
            Object.fromEntries(answer.map((preview) => [preview.characterId, preview.previewUrl])),
          );
      },
      () => {
        if (current) setPreviews({});
      },
    );
    return () => {
      current = false;
    };
  }, [installedKey]);
  return previews;
}

export interface InstalledCharacterListProps {
  snapshot: CharacterSnapshot;
  refresh: () => Promise<unknown>;
}

export function InstalledCharacterList({ snapshot, refresh }: InstalledCharacterListProps) {
  const previews = usePreviews(snapshot);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const entries: Entry[] = [
    ...BUILTIN_CHARACTERS.map((character) => ({
      id: character.id,
      name: character.name,
      imageUrl: builtinCanonicalUrl(character.id),
    })),
    ...installedCharacters(snapshot).map((character) => ({
      id: character.id,
      name: character.displayName,
      imageUrl: previews[character.id],
    })),
  ];

  const choose = async (id: string) => {
    if (busy || id === snapshot.selectedCharacterId) return;
    setBusy(true);
    setError(null);
    try {
      await selectInstalledCharacter(id);
      await refresh();
    } catch (failure) {
      setError(selectionErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="character-library" aria-labelledby="installed-characters-title">
      <h2 id="installed-characters-title">Installed characters</h2>
      <ul class="character-library-list">
        {entries.map((entry) => {
          const selected = entry.id === snapshot.selectedCharacterId;
          return (
            <li class="character-library-item" key={entry.id}>
              <button
                type="button"
                class="character-library-choice"
                aria-label={`Use ${entry.name}`}
                aria-pressed={selected}
                disabled={busy}
                onClick={() => void choose(entry.id)}
              >
                <span
                  class="character-library-preview"
                  aria-hidden="true"
                  style={
                    entry.imageUrl ? { backgroundImage: `url("${entry.imageUrl}")` } : undefined
                  }
                />
                {selected && (
                  <span class="character-library-selected-mark" aria-hidden="true">
                    ✓
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      {error && (
        <p class="inline-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
