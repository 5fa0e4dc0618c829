import type { CharacterFeedResult } from "./characterFeed";

// Stands in for the character view until it lands.
export function CharacterView(_props: { feed: CharacterFeedResult }) {
  return (
    <section class="character-view" aria-label="Characters">
      <p class="character-placeholder">Characters arrive in a later version.</p>
    </section>
  );
}
