import { useLayoutEffect, useRef, useState } from "preact/hooks";
import logoUrl from "../../assets/brand/64x64.png";
import * as client from "../shared/client";
import type { DashboardSnapshot } from "../shared/records";
import { CharacterView } from "./character/CharacterView";
import { useCharacterFeed } from "./character/characterFeed";
import { DashboardFeed, type DashboardFeedState, SnapshotArbiter } from "./dashboardFeed";
import { HistoryView } from "./history/HistoryView";
import { OnboardingFlow } from "./onboarding/OnboardingFlow";
import { SettingsView } from "./settings/SettingsView";
import { TodayView } from "./today/TodayView";
import { UpdatePrompt } from "./update/UpdatePrompt";
import { UpdateWatcher, type UpdateWatcherState } from "./update/updateWatcher";
import { shortenedLine, WarningLedger } from "./warnings";

type View = "today" | "history" | "character" | "settings";

const NAVIGATION: { view: View; label: string }[] = [
  { view: "today", label: "Today" },
  { view: "history", label: "History" },
  { view: "character", label: "Character" },
];

const INITIAL_FEED: DashboardFeedState = { snapshot: null, loading: true, error: null };
const INITIAL_UPDATES: UpdateWatcherState = { update: null, pollError: null, lastWarning: null };

// Creates a feed object once, mounts it with the page and takes it down with the page.
function useMounted<T extends { mount(): void; unmount(): void }>(create: () => T): T {
  const feed = useRef<T | null>(null);
  feed.current ??= create();
  const created = feed.current;
  useLayoutEffect(() => {
    created.mount();
    return () => created.unmount();
  }, [created]);
  return created;
}

interface BannersProps {
  feedError: Error | null;
  onRetry: () => void;
  snapshot: DashboardSnapshot | null;
  updates: UpdateWatcherState;
  ledger: WarningLedger;
}

// One banner of warning lines (distinct), each on a line of its own.
function WarningBanner({ lines }: { lines: string[] }) {
  return (
    <div class="shell-warning" role="alert">
      <span class="shell-warning__lines">
        {lines.map((line) => (
          <span key={line}>{shortenedLine(line)}</span>
        ))}
      </span>
    </div>
  );
}

function Banners({ feedError, onRetry, snapshot, updates, ledger }: BannersProps) {
  const { recorded, received } = ledger.banners(snapshot?.warning, updates.lastWarning);
  const pollError = updates.lastWarning === null ? updates.pollError : null;
  return (
    <>
      {feedError && (
        <div class="shell-warning" role="alert">
          <span>{feedError.message}</span>
          <button type="button" onClick={onRetry}>
            Retry
          </button>
        </div>
      )}
      {recorded.length > 0 && <WarningBanner lines={recorded} />}
      {received.length > 0 && <WarningBanner lines={received} />}
      {pollError && <WarningBanner lines={[pollError]} />}
    </>
  );
}

export function MainWindowApp() {
  const [feedState, setFeedState] = useState(INITIAL_FEED);
  const [updates, setUpdates] = useState(INITIAL_UPDATES);
  const [view, setView] = useState<View>("today");
  const [, setDrawings] = useState(0);
  const redraw = () => setDrawings((count) => count + 1);
  const ledger = useRef<WarningLedger | null>(null);
  ledger.current ??= new WarningLedger(redraw);
  const warnings = ledger.current;
  const feed = useMounted(
    () =>
      new DashboardFeed(client, (state) => {
        warnings.observe(state.snapshot?.warning);
        setFeedState(state);
      }),
  );
  const arbiter = useRef<SnapshotArbiter | null>(null);
  arbiter.current ??= new SnapshotArbiter(redraw);
  const shown = arbiter.current.shown(feedState.snapshot);
  const dashboardRevision = arbiter.current.revision;
  const { beginSnapshotCommand, onSnapshot } = arbiter.current;
  const onboarded = shown?.settings.onboardingCompleted === true;
  const characterFeed = useCharacterFeed(
    onboarded && view === "character",
    feedState.snapshot?.settings.onboardingCompleted === true,
  );
  const watcher = useMounted(
    () =>
      new UpdateWatcher(client, (state) => {
        warnings.observe(state.lastWarning);
        setUpdates(state);
      }),
  );

  if (feedState.loading && !shown) {
    return (
      <main class="app-state" role="status">
        <span class="loading-indicator" aria-hidden="true" />
        <p>Loading Pelmoranth…</p>
      </main>
    );
  }
  if (!shown) {
    return (
      <main class="app-state">
        <span class="state-mark" aria-hidden="true">
          !
        </span>
        <h1>Pelmoranth could not open</h1>
        <p role="alert">{feedState.error?.message ?? "Dashboard unavailable"}</p>
        <button type="button" data-variant="primary" onClick={() => void feed.refresh()}>
          Try Again
        </button>
      </main>
    );
  }

  const banners = (
    <Banners
      feedError={feedState.error}
      onRetry={() => void feed.refresh()}
      snapshot={shown}
      updates={updates}
      ledger={warnings}
    />
  );
  const prompt = updates.update && (
    <UpdatePrompt
      snapshot={updates.update}
      onLater={watcher.later}
      onInstallSettled={watcher.read}
    />
  );
  if (!onboarded) {
    return (
      <div class="main-window">
        {prompt}
        {banners}
        <OnboardingFlow
          initialSettings={shown.settings}
          beginSnapshotCommand={beginSnapshotCommand}
          onSnapshot={onSnapshot}
          holdWarnings={warnings.hold}
        />
      </div>
    );
  }

  const navigate = (target: View) => {
    setView(target);
    window.scrollTo(0, 0);
  };
  const commands = { beginSnapshotCommand, onSnapshot, dashboardRevision };
  const panel = (name: View, content: preact.ComponentChild) => (
    <div class="route-panel" data-route-panel={name} hidden={view !== name} inert={view !== name}>
      {content}
    </div>
  );
  return (
    <main class="main-window app-shell">
      <header class="app-toolbar" role="toolbar" aria-label="Main navigation">
        <div class="app-brand">
          <img class="app-brand__logo" src={logoUrl} width={64} height={64} alt="Pelmoranth" />
        </div>
        <div class="segmented-control" role="group" aria-label="Dashboard views">
          {NAVIGATION.map(({ view: target, label }) => {
            const badge = target === "character" && characterFeed.actionRequired;
            return (
              <button
                type="button"
                key={target}
                aria-label={label}
                aria-pressed={view === target}
                aria-describedby={badge ? "character-action-badge" : undefined}
                onClick={() => navigate(target)}
              >
                {label}
                {badge && (
                  <span
                    id="character-action-badge"
                    class="nav-action-badge"
                    title="Action required"
                  >
                    <span aria-hidden="true">1</span>
                    <span class="sr-only">Action required</span>
                  </span>
                )}
              </button>
            );
          })}
        </div>
        <button
          type="button"
          class="settings-button"
          aria-label="Open Settings"
          aria-pressed={view === "settings"}
          onClick={() => navigate("settings")}
        >
          <span aria-hidden="true">⚙︎</span>
        </button>
      </header>
      {banners}
      {prompt}
      <div class="app-content">
        {panel("character", <CharacterView feed={characterFeed} />)}
        {panel("today", <TodayView snapshot={shown} isActive={view === "today"} {...commands} />)}
        {panel("history", <HistoryView snapshot={shown} />)}
        {panel(
          "settings",
          <SettingsView snapshot={shown} holdWarnings={warnings.hold} {...commands} />,
        )}
      </div>
    </main>
  );
}
