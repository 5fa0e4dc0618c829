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

export const POLL_MS = 5000;
export const LONGEST_BACKOFF_MS = 60_000;
export const SUBSCRIBE_RETRY_MS = 250;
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

export function effectiveStatus(draft: PendingDraft, statuses: CharacterStatuses): string {
  if (isTerminal(draft.lastPublicStatus)) return draft.lastPublicStatus;
  return statuses[draft.characterId]?.status ?? draft.lastPublicStatus;
}

export function needsRefresh(draft: PendingDraft, statuses: CharacterStatuses): boolean {
  const status = effectiveStatus(draft, statuses);
  return status !== "draft" && !isTerminal(status);
}

export function isInProgress(draft: PendingDraft, statuses: CharacterStatuses): boolean {
  if (!needsRefresh(draft, statuses)) return false;
  const status = effectiveStatus(draft, statuses);
  if (status === "actionRequired") return false;
  return status !== "awaitingSelection" || hasChosenCandidate(statuses[draft.characterId]);
}

export function isWaitingForUser(draft: PendingDraft, statuses: CharacterStatuses): boolean {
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

type Subscription = {
  subscribe: CharacterFeedClient["onCharacterStateChanged"];
  readsOnRetry: boolean;
};

export class CharacterFeedEngine {
  private state: CharacterFeedState = INITIAL_STATE;
  private enabled = false;
  private shown = false;
  // Raised on every enable and disable: work begun under an older generation changes nothing.
  private generation = 0;
  private networkFailures = 0;
  private vaultStopped = false;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimers = new Set<ReturnType<typeof setTimeout>>();
  private unsubscribes: Unsubscribe[] = [];
  private reading: Promise<CharacterSnapshot | null> | null = null;
  private readAgain = false;
  // Raised as each read asks for the drafts' statuses.
  private statusReads = 0;
  // Per draft, the last status read begun before a submit or reroll answered: its answers are
  // of the draft before it started over.
  private readonly startedOver = new Map<string, number>();

  constructor(
    private readonly client: CharacterFeedClient,
    private readonly onState: (state: CharacterFeedState) => void,
    private readonly random: () => number = Math.random,
  ) {}

  setShown(shown: boolean): void {
    this.shown = shown;
    this.cancelPoll();
    if (shown) this.armPoll(POLL_MS);
  }

  setEnabled(enabled: boolean): void {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.generation += 1;
    if (enabled) this.start();
    else this.stop();
  }

  // Requests a read; while one runs, any number of requests make exactly one more run after it,
  // and every requester receives what the last run read.
  refresh = (): Promise<CharacterSnapshot | null> => {
    if (!this.enabled) return Promise.resolve(null);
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

  private start(): void {
    this.reading = null;
    this.readAgain = false;
    this.update({ loading: true });
    const generation = this.generation;
    const subscriptions: Subscription[] = [
      { subscribe: (handler) => this.client.onCharacterStateChanged(handler), readsOnRetry: true },
      {
        subscribe: (handler) => this.client.onCharacterLibraryChanged(handler),
        readsOnRetry: true,
      },
      { subscribe: (handler) => this.client.onCharacterResumeError(handler), readsOnRetry: false },
    ];
    const firstAttempts = subscriptions.map((subscription) =>
      this.subscribe(subscription, generation, false),
    );
    void Promise.allSettled(firstAttempts).then(() => {
      if (generation === this.generation) void this.refresh();
    });
  }

  private stop(): void {
    this.cancelPoll();
    for (const timer of this.retryTimers) clearTimeout(timer);
    this.retryTimers.clear();
    this.reading = null;
    this.readAgain = false;
    const unsubscribes = this.unsubscribes;
    this.unsubscribes = [];
    for (const unsubscribe of unsubscribes) void unsubscribe().catch(() => undefined);
  }

  private async subscribe(
    subscription: Subscription,
    generation: number,
    isRetry: boolean,
  ): Promise<void> {
    try {
      const unsubscribe = await subscription.subscribe(() => {
        if (generation === this.generation) void this.refresh();
      });
      if (generation !== this.generation) {
        void unsubscribe().catch(() => undefined);
        return;
      }
      this.unsubscribes.push(unsubscribe);
      if (isRetry && subscription.readsOnRetry) void this.refresh();
    } catch {
      if (generation !== this.generation) return;
      const timer = setTimeout(() => {
        this.retryTimers.delete(timer);
        void this.subscribe(subscription, generation, true);
      }, SUBSCRIBE_RETRY_MS);
      this.retryTimers.add(timer);
    }
  }

  private async readOnce(generation: number): Promise<CharacterSnapshot | null> {
    this.cancelPoll();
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
      else if (this.isCurrent(answer.value, read, statuses[answer.value.characterId]))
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

  private isCurrent(status: CharacterStatus, read: number, shown: CharacterStatus | undefined) {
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
    this.cancelPoll();
    if (!this.enabled || !this.shown || this.vaultStopped) return;
    const { snapshot, statuses } = this.state;
    if (!forced && !pendingDrafts(snapshot).some((draft) => isInProgress(draft, statuses))) return;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      void this.refresh();
    }, delay);
  }

  private cancelPoll(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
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

export function actionRequiredOf(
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
