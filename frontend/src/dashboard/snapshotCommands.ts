import type { DashboardSnapshot } from "../shared/records";

// What the shell hands to every view whose commands answer with a dashboard snapshot.
export interface SnapshotCommandProps {
  beginSnapshotCommand: () => number;
  onSnapshot: (snapshot: DashboardSnapshot, commandToken: number) => void;
  dashboardRevision: number;
}
