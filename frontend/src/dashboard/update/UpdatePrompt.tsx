import { useRef, useState } from "preact/hooks";
import { installUpdate } from "../../shared/client";
import type { UpdateInstallOutcome, UpdateSnapshot } from "../../shared/records";
import { formatReleaseDate } from "../dates";
import { failureText } from "../failures";

type LocalStatus = UpdateSnapshot["installStatus"] | "commandPending" | "restartRequested";

const OUTCOME_STATUS: Record<UpdateInstallOutcome, LocalStatus> = {
  deferredUntilReminder: "deferredUntilReminder",
  restartDeferred: "installedAwaitingRestart",
  restartRequested: "restartRequested",
};

const INSTALL_LABELS: Partial<Record<LocalStatus, string>> = {
  commandPending: "Installing update…",
  installing: "Installing update…",
  restartRequested: "Restarting Pelmoranth…",
  installedAwaitingRestart: "Installed — restart when reminder closes",
  deferredUntilReminder: "Queued until reminder closes",
};

export const NO_RELEASE_NOTES = "Release notes are not available.";

interface UpdatePromptProps {
  snapshot: UpdateSnapshot;
  onLater: () => void;
  onInstallSettled: () => void;
}

interface LocalState {
  key: string;
  status: LocalStatus;
  error: string | null;
}

const snapshotKey = ({ update, installStatus, error, revision }: UpdateSnapshot) =>
  JSON.stringify([update.version, installStatus, error, revision]);

const fromSnapshot = (snapshot: UpdateSnapshot): LocalState => ({
  key: snapshotKey(snapshot),
  status: snapshot.installStatus,
  error: snapshot.error,
});

export function UpdatePrompt({ snapshot, onLater, onInstallSettled }: UpdatePromptProps) {
  const [local, setLocal] = useState(() => fromSnapshot(snapshot));
  const guard = useRef(false);
  // A changed snapshot starts the prompt afresh from what the backend now says.
  let current = local;
  if (local.key !== snapshotKey(snapshot)) {
    current = fromSnapshot(snapshot);
    guard.current = false;
    setLocal(current);
  }

  const { version, body, date } = snapshot.update;
  const install = () => {
    if (guard.current) return;
    guard.current = true;
    const settle = (status: LocalStatus, error: string | null) => {
      setLocal((state) => ({ ...state, status, error }));
      guard.current = false;
      onInstallSettled();
    };
    setLocal({ ...current, status: "commandPending", error: null });
    installUpdate(version).then(
      (outcome) => settle(OUTCOME_STATUS[outcome] ?? "available", null),
      (failure: unknown) => settle("available", failureText(failure, "Update installation failed")),
    );
  };

  const releaseDate = date ? formatReleaseDate(date) : "";
  const notes = body?.trim() || NO_RELEASE_NOTES;
  const idle = current.status === "available";
  return (
    <section class="update-prompt" aria-labelledby="update-prompt-heading" aria-live="polite">
      <div class="update-prompt__copy">
        <p class="eyebrow">Software update</p>
        <h2 id="update-prompt-heading">{`Update ${version} available`}</h2>
        {releaseDate && <p class="update-prompt__date">{`Released ${releaseDate}`}</p>}
        <p class="update-prompt__notes">{notes}</p>
        {current.error && (
          <p class="inline-error" role="alert">
            {current.error}
          </p>
        )}
      </div>
      <div class="update-prompt__actions">
        <button type="button" disabled={!idle} onClick={onLater}>
          Later
        </button>
        <button type="button" data-variant="primary" disabled={!idle} onClick={install}>
          {INSTALL_LABELS[current.status] ?? "Install and Restart"}
        </button>
      </div>
    </section>
  );
}
