// CharacterFeed keeps the character snapshot and the status of every pending draft current for the
// dashboard: by the three character events, and by a timed poll while the view is shown and some
// draft is being worked on. Every read goes through one folded request, so at most one runs at a
// time. Network failures slow the poll down; an unavailable credential vault stops it until a read
// started by the user or by an event succeeds.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  getCharacterSnapshot,
  onCharacterLibraryChanged,
  onCharacterResumeError,
  onCharacterStateChanged,
  refreshCharacterStatus,
  type Unsubscribe,
} from "../../shared/client";
import { Feed } from "../../shared/feed";
import type { CharacterSnapshot, CharacterStatus } from "../../shared/records";
import { failureText } from "../failures";
import { failureCode } from "./failures";

export interface CharacterFeedError {
  message: string;
  code?: string;
}

export type CharacterStatuses = Readonly<Record<string, CharacterStatus>>;

// Records a status that a command answered; `startsOver` for the answers of submit and reroll.
export type StatusUpdate = (status: CharacterStatus, startsOver?: boolean) => void;

export interface CharacterFeedResult {
  snapshot: CharacterSnapshot | null;
  statuses: CharacterStatuses;
  loading: boolean;
  error: CharacterFeedError | null;
  refresh: () => Promise<CharacterSnapshot | null>;
  updateStatus: StatusUpdate;
  actionRequired: boolean;
}

export interface PendingDraft {
  characterId: string;
  lastPublicStatus: string;
}

export interface InstalledEntry {
  id: string;
  displayName: string;
  manifestSha256: string;
}

const POLL_MS = 5000;
const LONGEST_BACKOFF_MS = 60_000;
export const STATUS_UNAVAILABLE = "Character status is unavailable.";

const TERMINAL_STATUSES = new Set(["failed"]);
const isTerminal = (status: string) => TERMINAL_STATUSES.has(status);
const text = (value: unknown) => (typeof value === "string" ? value : "");

export const pendingDrafts = (snapshot: CharacterSnapshot | null): PendingDraft[] =>
  (snapshot?.pending ?? []).map((entry) => ({
    characterId: text(entry.characterId),
    lastPublicStatus: text(entry.lastPublicStatus),
  }));

export const installedCharacters = (snapshot: CharacterSnapshot | null): InstalledEntry[] =>
  (snapshot?.installed ?? []).map((entry) => ({
    id: text(entry.id),
    displayName: text(entry.displayName),
    manifestSha256: text(entry.manifestSha256),
  }));

const hasChosenCandidate = (status: CharacterStatus | undefined) =>
  status?.status === "awaitingSelection" && status.selectedCandidateId !== null;

// The stages a draft goes through, in order. A read and a command's answer may arrive in either
// order, and one that was overtaken tells an earlier stage than the one shown: it is dropped. Only
// submit and reroll start a draft over at an earlier stage. "draft" (details refused by the
// provider) and the statuses outside the stages are not ordered and always count.
export const CREATION_STAGES = [
  "generatingBase",
  "awaitingSelection",
  "generatingAnimations",
  "packaging",
  "ready",
] as const;

function stageOf(status: CharacterStatus): number | null {
  const shown = hasChosenCandidate(status) ? "generatingAnimations" : status.status;
  const stage = (CREATION_STAGES as readonly string[]).indexOf(shown);
  return stage < 0 ? null : stage;
}

function isBehind(status: CharacterStatus, shown: CharacterStatus | undefined): boolean {
  if (!shown) return false;
  const [stage, shownStage] = [stageOf(status), stageOf(shown)];
  return stage !== null && shownStage !== null && stage < shownStage;
}

function effectiveStatus(draft: PendingDraft, statuses: CharacterStatuses): string {
  if (isTerminal(draft.lastPublicStatus)) return draft.lastPublicStatus;
  return statuses[draft.characterId]?.status ?? draft.lastPublicStatus;
}

function needsRefresh(draft: PendingDraft, statuses: CharacterStatuses): boolean {
  const status = effectiveStatus(draft, statuses);
  return status !== "draft" && !isTerminal(status);
}

function isInProgress(draft: PendingDraft, statuses: CharacterStatuses): boolean {
  if (!needsRefresh(draft, statuses)) return false;
  const status = effectiveStatus(draft, statuses);
  if (status === "actionRequired") return false;
  return status !== "awaitingSelection" || hasChosenCandidate(statuses[draft.characterId]);
}

function isWaitingForUser(draft: PendingDraft, statuses: CharacterStatuses): boolean {
  const recorded = statuses[draft.characterId];
  const status = recorded?.status ?? draft.lastPublicStatus;
  if (status === "actionRequired") return true;
  return status === "awaitingSelection" && !hasChosenCandidate(recorded);
}

// n consecutive network failures: 5 s doubled n times (at least once), capped at a minute, spread
// by ±20 % so that many dashboards do not retry in step.
export function backoffDelay(failures: number, random: () => number = Math.random): number {
  const base = Math.min(LONGEST_BACKOFF_MS, POLL_MS * 2 ** Math.max(1, failures));
  return Math.min(LONGEST_BACKOFF_MS, Math.round(base * (0.8 + 0.4 * random())));
}

// Of several failed refreshes the vault one matters most (it stops the polling), then the
// network one (it slows it down).
function chooseFailure(failures: unknown[]): unknown {
  return (
    failures.find((failure) => failureCode(failure) === "credential_vault") ??
    failures.find((failure) => failureCode(failure) === "network") ??
    failures[0]
  );
}

function feedError(failure: unknown): CharacterFeedError {
  const message = failureText(failure, STATUS_UNAVAILABLE);
  const code = failureCode(failure);
  return code === undefined ? { message } : { message, code };
}

export interface CharacterFeedClient {
  getCharacterSnapshot(): Promise<CharacterSnapshot>;
  refreshCharacterStatus(characterId: string): Promise<CharacterStatus>;
  onCharacterStateChanged(handler: (payload: unknown) => void): Promise<Unsubscribe>;
  onCharacterLibraryChanged(handler: (payload: unknown) => void): Promise<Unsubscribe>;
  onCharacterResumeError(handler: (payload: unknown) => void): Promise<Unsubscribe>;
}

export interface CharacterFeedState {
  snapshot: CharacterSnapshot | null;
  statuses: CharacterStatuses;
  loading: boolean;
  error: CharacterFeedError | null;
}

const INITIAL_STATE: CharacterFeedState = {
  snapshot: null,
  statuses: {},
  loading: false,
  error: null,
};

export class CharacterFeedEngine extends Feed {
  private state: CharacterFeedState = INITIAL_STATE;
  private shown = false;
  private networkFailures = 0;
  private vaultStopped = false;
  private readonly poll = this.timer();
  private reading: Promise<CharacterSnapshot | null> | null = null;
  private readAgain = false;
  // Raised as each read asks for the drafts' statuses.
  private statusReads = 0;
  // Per draft, the last status read begun before a submit or reroll answered: its answers are
  // of the draft before it started over.
  private readonly startedOver = new Map<string, number>();
  // Every event asks for a read; so does a state or library subscription granted on a retry, for
  // what changed while it was refused.
  private readonly events = [
    this.characterEvents((handler) => this.client.onCharacterStateChanged(handler), true),
    this.characterEvents((handler) => this.client.onCharacterLibraryChanged(handler), true),
    this.characterEvents((handler) => this.client.onCharacterResumeError(handler), false),
  ];

  constructor(
    private readonly client: CharacterFeedClient,
    private readonly onState: (state: CharacterFeedState) => void,
    private readonly random: () => number = Math.random,
  ) {
    super();
  }

  setShown(shown: boolean): void {
    this.shown = shown;
    this.poll.cancel();
    if (shown) this.armPoll(POLL_MS);
  }

  setEnabled(enabled: boolean): void {
    if (enabled === this.mounted) return;
    if (enabled) this.mount();
    else this.unmount();
  }

  // Requests a read; while one runs, any number of requests make exactly one more run after it,
  // and every requester receives what the last run read.
  refresh = (): Promise<CharacterSnapshot | null> => {
    if (!this.mounted) return Promise.resolve(null);
    if (this.reading) {
      this.readAgain = true;
      return this.reading;
    }
    const generation = this.generation;
    this.reading = (async () => {
      let snapshot: CharacterSnapshot | null;
      do {
        this.readAgain = false;
        snapshot = await this.readOnce(generation);
      } while (this.readAgain && generation === this.generation);
      if (generation === this.generation) this.reading = null;
      return snapshot;
    })();
    return this.reading;
  };

  updateStatus: StatusUpdate = (status, startsOver = false) => {
    if (startsOver) this.startedOver.set(status.characterId, this.statusReads);
    else if (isBehind(status, this.state.statuses[status.characterId])) return;
    this.update({ statuses: { ...this.state.statuses, [status.characterId]: status } });
    if (hasChosenCandidate(status)) void this.refresh();
  };

  protected override start(): void {
    this.reading = null;
    this.readAgain = false;
    this.update({ loading: true });
    const generation = this.generation;
    void Promise.all(this.events.map((events) => events.request())).then(() => {
      if (this.isCurrent(generation)) void this.refresh();
    });
  }

  protected override stop(): void {
    this.reading = null;
    this.readAgain = false;
  }

  private characterEvents(
    listen: CharacterFeedClient["onCharacterStateChanged"],
    readsOnRetry: boolean,
  ) {
    return this.subscription({
      listen,
      onEvent: () => void this.refresh(),
      onGranted: (retried) => {
        if (retried && readsOnRetry) void this.refresh();
      },
    });
  }

  private async readOnce(generation: number): Promise<CharacterSnapshot | null> {
    this.poll.cancel();
    let snapshot: CharacterSnapshot;
    try {
      snapshot = await this.client.getCharacterSnapshot();
    } catch (failure) {
      if (generation === this.generation) this.readFailed(failure);
      return null;
    }
    if (generation !== this.generation) return null;
    this.update({ snapshot });

    const before = this.state.statuses;
    const drafts = pendingDrafts(snapshot);
    const read = ++this.statusReads;
    const answers = await Promise.allSettled(
      drafts
        .filter((draft) => needsRefresh(draft, before))
        .map((draft) => this.client.refreshCharacterStatus(draft.characterId)),
    );
    if (generation !== this.generation) return null;

    const statuses: Record<string, CharacterStatus> = {};
    const recorded = this.state.statuses;
    for (const draft of drafts) {
      const status = recorded[draft.characterId];
      if (status && !isTerminal(draft.lastPublicStatus)) statuses[draft.characterId] = status;
    }
    const failures: unknown[] = [];
    for (const answer of answers) {
      if (answer.status === "rejected") failures.push(answer.reason);
      else if (this.isLatestStatus(answer.value, read, statuses[answer.value.characterId]))
        statuses[answer.value.characterId] = answer.value;
    }
    this.update({ statuses });

    if (failures.length > 0) {
      const failure = chooseFailure(failures);
      this.vaultStopped = failureCode(failure) === "credential_vault";
      this.readFailed(failure);
    } else {
      this.vaultStopped = false;
      this.networkFailures = 0;
      this.update({ error: null, loading: false });
      this.armPoll(POLL_MS);
    }
    return snapshot;
  }

  private isLatestStatus(
    status: CharacterStatus,
    read: number,
    shown: CharacterStatus | undefined,
  ) {
    const startedOver = this.startedOver.get(status.characterId) ?? 0;
    return read > startedOver && !isBehind(status, shown);
  }

  private readFailed(failure: unknown): void {
    const network = failureCode(failure) === "network";
    if (network) this.networkFailures += 1;
    this.update({ error: feedError(failure), loading: false });
    // Before the first snapshot there is nothing else that would ever try again.
    const delay = network ? backoffDelay(this.networkFailures, this.random) : POLL_MS;
    this.armPoll(delay, this.state.snapshot === null);
  }

  private armPoll(delay: number, forced = false): void {
    this.poll.cancel();
    if (!this.mounted || !this.shown || this.vaultStopped) return;
    const { snapshot, statuses } = this.state;
    if (!forced && !pendingDrafts(snapshot).some((draft) => isInProgress(draft, statuses))) return;
    this.poll.arm(() => void this.refresh(), delay);
  }

  private update(change: Partial<CharacterFeedState>): void {
    this.state = { ...this.state, ...change };
    this.onState(this.state);
  }
}

const defaultClient: CharacterFeedClient = {
  getCharacterSnapshot,
  refreshCharacterStatus,
  onCharacterStateChanged,
  onCharacterLibraryChanged,
  onCharacterResumeError,
};

function actionRequiredOf(
  snapshot: CharacterSnapshot | null,
  statuses: CharacterStatuses,
): boolean {
  return pendingDrafts(snapshot).some((draft) => isWaitingForUser(draft, statuses));
}

export function useCharacterFeed(shown: boolean, enabled: boolean): CharacterFeedResult {
  const [state, setState] = useState<CharacterFeedState>(INITIAL_STATE);
  const engine = useRef<CharacterFeedEngine | null>(null);
  engine.current ??= new CharacterFeedEngine(defaultClient, setState);
  const feed = engine.current;

  useEffect(() => feed.setShown(shown), [shown]);
  useEffect(() => feed.setEnabled(enabled), [enabled]);
  useEffect(() => () => feed.setEnabled(false), []);

  const actionRequired = useMemo(() => actionRequiredOf(state.snapshot, state.statuses), [state]);
  return { ...state, refresh: feed.refresh, updateStatus: feed.updateStatus, actionRequired };
}
