import { useLayoutEffect, useRef, useState } from "preact/hooks";
import * as client from "../../shared/client";
import type { CharacterSize, DashboardSnapshot } from "../../shared/records";
import { failureText } from "../failures";
import type { SnapshotCommandProps } from "../snapshotCommands";
import type { SettleWarnings } from "../warnings";
import { ScheduleFields } from "./ScheduleFields";
import { SettingsEditor } from "./settingsEditor";

export const SUPPORT_URL = "https://www.pelmoranth.com/support";
export const PRIVACY_URL = "https://www.pelmoranth.com/privacy";

const CHARACTER_SIZES: { value: CharacterSize; name: string; pixels: number }[] = [
  { value: "small", name: "Small", pixels: 128 },
  { value: "big", name: "Big", pixels: 256 },
];

interface SettingsViewProps extends SnapshotCommandProps {
  snapshot: DashboardSnapshot;
  holdWarnings: () => SettleWarnings;
}

// Runs one request at a time for a button and keeps its failure as the view's error text.
function useGuardedAction(editor: SettingsEditor, action: () => Promise<unknown>) {
  const [busy, setBusy] = useState(false);
  const guard = useRef(false);
  const run = () => {
    if (guard.current) return;
    guard.current = true;
    setBusy(true);
    editor.setError(null);
    action()
      .catch((failure: unknown) => editor.setError(failureText(failure)))
      .finally(() => {
        guard.current = false;
        setBusy(false);
      });
  };
  return [busy, run] as const;
}

export function SettingsView(props: SettingsViewProps) {
  const { snapshot } = props;
  const [, setDrawings] = useState(0);
  const redraw = () => setDrawings((count) => count + 1);
  const latest = useRef(props);
  latest.current = props;
  const editorRef = useRef<SettingsEditor | null>(null);
  editorRef.current ??= new SettingsEditor(
    snapshot,
    client,
    {
      beginSnapshotCommand: () => latest.current.beginSnapshotCommand(),
      onSnapshot: (answer, token) => latest.current.onSnapshot(answer, token),
      dashboardRevision: () => latest.current.dashboardRevision,
      holdWarnings: () => latest.current.holdWarnings(),
    },
    redraw,
  );
  const editor = editorRef.current;
  useLayoutEffect(() => () => editor.unmount(), [editor]);
  useLayoutEffect(() => editor.snapshotShown(snapshot), [editor, snapshot]);

  const [previewing, playPreview] = useGuardedAction(editor, client.playReminderPreview);
  const [checking, checkForUpdates] = useGuardedAction(editor, () => client.checkForUpdates(true));
  const openLink = (event: MouseEvent, url: string) => {
    event.preventDefault();
    editor.setError(null);
    client.openUrl(url).catch((failure: unknown) => editor.setError(failureText(failure)));
  };

  // The error text stands at the top of the view, but the user may have acted far below it, in
  // the footer: a new error is brought into view.
  const errorText = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => errorText.current?.scrollIntoView({ block: "nearest" }), [editor.error]);

  const settings = editor.shown;
  return (
    <section class="settings-view" aria-labelledby="settings-title">
      <div class="view-heading">
        <div>
          <p class="eyebrow">Preferences</p>
          <h1 id="settings-title">Settings</h1>
        </div>
        <button type="button" class="preview-button" disabled={previewing} onClick={playPreview}>
          {previewing ? "Opening…" : "Play Preview"}
        </button>
      </div>
      {editor.error && (
        <p class="inline-error" role="alert" ref={errorText}>
          {editor.error}
        </p>
      )}
      <section class="settings-section character-card" aria-labelledby="schedule-heading">
        <div class="settings-section__heading">
          <div>
            <h2 id="schedule-heading">Reminder schedule</h2>
            <p class="settings-note">Changes save immediately.</p>
          </div>
          <p class="save-status" aria-live="polite">
            {editor.saving ? "Saving…" : "Saved"}
          </p>
        </div>
        <ScheduleFields
          settings={settings}
          idPrefix="settings"
          isDisabled={(control) => editor.isPending(control)}
          onChange={(control, changed) => editor.change(control, changed)}
        />
      </section>
      <section class="settings-section character-card" aria-labelledby="character-size-heading">
        <h2 id="character-size-heading">Character size</h2>
        <p class="settings-note">Choose how large your character appears in reminders.</p>
        <label class="field-label" for="settings-character-size">
          Reminder character size
        </label>
        <select
          id="settings-character-size"
          value={settings.characterSize}
          disabled={editor.isPending("characterSize")}
          onChange={(event) => {
            const size = CHARACTER_SIZES.find(({ value }) => value === event.currentTarget.value);
            if (size) editor.change("characterSize", { ...settings, characterSize: size.value });
          }}
        >
          {CHARACTER_SIZES.map(({ value, name, pixels }) => (
            <option key={value} value={value}>{`${name} (${pixels} × ${pixels})`}</option>
          ))}
        </select>
      </section>
      <section class="settings-section character-card">
        <div class="toggle-row">
          <div>
            <h2 class="toggle-row__title">Launch Pelmoranth at Login</h2>
            <p class="settings-note">Start quietly in the menu bar.</p>
          </div>
          <input
            type="checkbox"
            aria-label="Launch Pelmoranth at Login"
            checked={settings.launchAtLogin}
            disabled={editor.launchPending}
            onChange={(event) => editor.setLaunchAtLogin(event.currentTarget.checked)}
          />
        </div>
      </section>
      <footer class="settings-footer" role="group" aria-label="About">
        <div class="settings-footer__actions" data-testid="settings-footer-actions">
          <a href={SUPPORT_URL} onClick={(event) => openLink(event, SUPPORT_URL)}>
            Support
          </a>
          <a href={PRIVACY_URL} onClick={(event) => openLink(event, PRIVACY_URL)}>
            Privacy
          </a>
          <button type="button" disabled={checking} onClick={checkForUpdates}>
            {checking ? "Checking…" : "Check for Updates"}
          </button>
        </div>
        <p class="settings-footer__version">{`Pelmoranth Version ${snapshot.appVersion}`}</p>
      </footer>
    </section>
  );
}
