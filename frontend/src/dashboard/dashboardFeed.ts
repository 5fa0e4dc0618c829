// DashboardFeed keeps the dashboard snapshot current: it subscribes to "dashboard-changed" before
// each read and lets a pushed snapshot win over any read begun before it (the read token). Neither
// the subscription nor the read is retried on its own: only the page's Retry buttons do that.

import type { Unsubscribe } from "../shared/client";
import { Feed } from "../shared/feed";
import type { DashboardSnapshot } from "../shared/records";
import { toError } from "./failures";

export interface DashboardFeedClient {
  onDashboardChanged(handler: (snapshot: DashboardSnapshot) => void): Promise<Unsubscribe>;
  getDashboard(): Promise<DashboardSnapshot>;
}

export interface DashboardFeedState {
  snapshot: DashboardSnapshot | null;
  loading: boolean;
  error: Error | null;
}

const UNKNOWN_DASHBOARD_ERROR = "An unknown dashboard error occurred";

export class DashboardFeed extends Feed {
  private readToken = 0;
  private snapshot: DashboardSnapshot | null = null;
  private loading = true;
  private readError: Error | null = null;
  private subscriptionError: Error | null = null;
  private readonly changes = this.subscription<DashboardSnapshot>({
    listen: (handler) => this.client.onDashboardChanged(handler),
    onEvent: (snapshot) => {
      this.readToken += 1;
      this.snapshot = snapshot;
      this.loading = false;
      this.readError = null;
      this.publish();
    },
    onGranted: () => {
      this.subscriptionError = null;
      this.publish();
    },
    onRefused: (failure) => {
      this.subscriptionError = toError(failure, UNKNOWN_DASHBOARD_ERROR);
      this.publish();
    },
    retryWait: false,
  });

  constructor(
    private readonly client: DashboardFeedClient,
    private readonly onState: (state: DashboardFeedState) => void,
  ) {
    super();
  }

  protected override start(): void {
    void this.refresh();
  }

  protected override stop(): void {
    this.readToken += 1;
  }

  readonly refresh = async (): Promise<void> => {
    const token = ++this.readToken;
    this.loading = true;
    this.readError = null;
    this.publish();
    await this.changes.request();
    if (!this.mounted || token !== this.readToken) return;
    try {
      const snapshot = await this.client.getDashboard();
      if (token !== this.readToken) return;
      this.snapshot = snapshot;
      this.readError = null;
    } catch (failure) {
      if (token !== this.readToken) return;
      this.readError = toError(failure, UNKNOWN_DASHBOARD_ERROR);
    }
    this.loading = false;
    this.publish();
  };

  private publish(): void {
    if (!this.mounted) return;
    this.onState({
      snapshot: this.snapshot,
      loading: this.loading,
      error: this.readError ?? this.subscriptionError,
    });
  }
}

// Decides which of the snapshots that commands answer may replace the feed's for a while. Every
// new feed snapshot raises the revision; a command's answer counts only when no feed snapshot
// came while it ran and no later-begun command has been shown, and only until the next one comes.
export class SnapshotArbiter {
  private feedSnapshot: DashboardSnapshot | null = null;
  private tokenCounter = 0;
  // The highest token handed out before the latest revision began.
  private tokenAtRevisionStart = 0;
  private highestAccepted = 0;
  private applied: {
    commandToken: number;
    dashboardRevision: number;
    snapshot: DashboardSnapshot;
  } | null = null;
  revision = 0;

  constructor(private readonly onApplied: () => void) {}

  // Called with the feed's snapshot at every drawing; answers the snapshot to show.
  shown(feedSnapshot: DashboardSnapshot | null): DashboardSnapshot | null {
    if (feedSnapshot !== this.feedSnapshot) {
      this.feedSnapshot = feedSnapshot;
      this.revision += 1;
      this.tokenAtRevisionStart = this.tokenCounter;
      if (this.applied?.dashboardRevision !== this.revision) this.applied = null;
    }
    return this.applied?.snapshot ?? feedSnapshot;
  }

  readonly beginSnapshotCommand = (): number => ++this.tokenCounter;

  readonly onSnapshot = (snapshot: DashboardSnapshot, commandToken: number): void => {
    const begunThisRevision = commandToken > this.tokenAtRevisionStart;
    if (!begunThisRevision || commandToken < this.highestAccepted) return;
    this.highestAccepted = commandToken;
    this.applied = { commandToken, dashboardRevision: this.revision, snapshot };
    this.onApplied();
  };
}
