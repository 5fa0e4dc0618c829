// Hosts the character view the way the dashboard shell does (one feed, the view in a route panel
// that is hidden and inert while another view is current), with the two inputs the shell would
// give it under the test's control: `window.__host.show(boolean)` and `window.__host.enable(boolean)`.
// The query sets their first values (`?shown=0`, `?enabled=0`).

import { useEffect, useState } from "preact/hooks";
import { renderIntoRoot } from "../../../src/shared/page";
import { useCharacterFeed } from "../../../src/dashboard/character/characterFeed";
import { CharacterView } from "../../../src/dashboard/character/CharacterView";
import "../../../src/dashboard/main.css";

declare global {
  interface Window {
    __host?: { show(shown: boolean): void; enable(enabled: boolean): void };
  }
}

function Host() {
  const query = new URLSearchParams(location.search);
  const [shown, show] = useState(query.get("shown") !== "0");
  const [enabled, enable] = useState(query.get("enabled") !== "0");
  useEffect(() => {
    window.__host = { show, enable };
  }, []);
  const feed = useCharacterFeed(shown, enabled);
  return (
    <main class="app-content" data-action-required={String(feed.actionRequired)}>
      <div class="route-panel" data-route-panel="character" hidden={!shown} inert={!shown}>
        <CharacterView feed={feed} />
      </div>
    </main>
  );
}

renderIntoRoot(<Host />, "Main window root element was not found");
