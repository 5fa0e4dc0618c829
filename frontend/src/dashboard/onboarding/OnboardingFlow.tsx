import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import * as client from "../../shared/client";
import { builtinCanonicalUrl } from "../../shared/character/sprites";
import type { DashboardSnapshot, Settings } from "../../shared/records";
import { failureText } from "../failures";
import { ScheduleFields } from "../settings/ScheduleFields";
import type { SettleWarnings } from "../warnings";

const LAST_STEP = 4;

interface OnboardingFlowProps {
  initialSettings: Settings;
  beginSnapshotCommand: () => number;
  onSnapshot: (snapshot: DashboardSnapshot, commandToken: number) => void;
  holdWarnings: () => SettleWarnings;
}

function StepText({
  label,
  title,
  step,
  children,
}: {
  label: string;
  title: string;
  step: number;
  children?: ComponentChildren;
}) {
  return (
    <>
      <p class="eyebrow">{label}</p>
      <h1 id={`step-${step}-title`}>{title}</h1>
      {children}
    </>
  );
}

export function OnboardingFlow({
  initialSettings,
  beginSnapshotCommand,
  onSnapshot,
  holdWarnings,
}: OnboardingFlowProps) {
  const [step, setStep] = useState(1);
  const [working, setWorking] = useState<Settings>(() => ({
    ...initialSettings,
    activeDays: [...initialSettings.activeDays],
  }));
  const [launchPending, setLaunchPending] = useState(false);
  const [previewing, setPreviewing] = useState(false);
  const [characterBusy, setCharacterBusy] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const [selected, setSelected] = useState(client.DEFAULT_BUILTIN_CHARACTER_ID);
  const [error, setError] = useState<string | null>(null);
  const guards = useRef({ launch: false, preview: false, character: true, finish: false });
  const fail = (failure: unknown) => setError(failureText(failure));

  useEffect(() => {
    client
      .getSelectedCharacterAssets()
      .then(({ assets }) => {
        if (assets.kind === "builtin" && client.isBuiltinCharacterId(assets.characterId)) {
          setSelected(assets.characterId);
        }
      }, fail)
      .finally(() => {
        guards.current.character = false;
        setCharacterBusy(false);
      });
  }, []);

  const move = (by: number) => {
    setError(null);
    setStep((current) => Math.min(LAST_STEP, Math.max(1, current + by)));
  };

  const setLaunchAtLogin = async (enabled: boolean) => {
    if (guards.current.launch) return;
    guards.current.launch = true;
    setError(null);
    setLaunchPending(true);
    setWorking((settings) => ({ ...settings, launchAtLogin: enabled }));
    const token = beginSnapshotCommand();
    const settleWarnings = holdWarnings();
    try {
      const answer = await client.setLaunchAtLogin(enabled);
      settleWarnings(null);
      setWorking((settings) => ({ ...settings, launchAtLogin: answer.settings.launchAtLogin }));
      onSnapshot(answer, token);
    } catch (failure) {
      settleWarnings(failureText(failure));
      fail(failure);
      // Show what the system holds now, not what was asked for.
      const held = await client.getDashboard().then(
        (snapshot) => snapshot.settings.launchAtLogin,
        () => false,
      );
      setWorking((settings) => ({ ...settings, launchAtLogin: held }));
    }
    setLaunchPending(false);
    guards.current.launch = false;
  };

  const choose = async (characterId: string) => {
    if (guards.current.character || characterId === selected) return;
    guards.current.character = true;
    setError(null);
    setCharacterBusy(true);
    try {
      await client.selectInstalledCharacter(characterId);
      setSelected(characterId);
    } catch (failure) {
      fail(failure);
    }
    setCharacterBusy(false);
    guards.current.character = false;
  };

  const preview = async () => {
    if (guards.current.preview || guards.current.character) return;
    guards.current.preview = true;
    setError(null);
    setPreviewing(true);
    await client.playReminderPreview().catch(fail);
    setPreviewing(false);
    guards.current.preview = false;
  };

  const finish = async () => {
    if (guards.current.finish) return;
    guards.current.finish = true;
    setFinishing(true);
    setError(null);
    const settings = { ...working, activeDays: [...working.activeDays], onboardingCompleted: true };
    const token = beginSnapshotCommand();
    try {
      onSnapshot(await client.saveSettings(settings), token);
    } catch (failure) {
      guards.current.finish = false;
      setFinishing(false);
      fail(failure);
    }
  };

  return (
    <main class="onboarding-shell">
      <section class="onboarding-card" aria-labelledby={`step-${step}-title`}>
        <div
          class="step-progress"
          role="progressbar"
          aria-label={`Step ${step} of ${LAST_STEP}`}
          aria-valuemin={1}
          aria-valuemax={LAST_STEP}
          aria-valuenow={step}
        >
          {[1, 2, 3, 4].map((dot) => (
            <span
              key={dot}
              class="step-progress__dot"
              data-active={dot <= step ? "true" : undefined}
            />
          ))}
        </div>
        {step === 1 && (
          <div class="onboarding-step">
            <div class="onboarding-mark" aria-hidden="true">
              PM
            </div>
            <StepText label="Welcome to Pelmoranth" title="Meet your movement reminder" step={1}>
              <p class="onboarding-copy">
                A friendly animated character will walk onto your desktop when it is time for a
                quick set of ten squats.
              </p>
              <p class="feature-note">
                Reminders stay local, respect your schedule, and never interrupt you outside the
                hours you choose.
              </p>
            </StepText>
          </div>
        )}
        {step === 2 && (
          <div class="onboarding-step">
            <StepText label="Step 2" title="Choose your schedule" step={2}>
              <p class="onboarding-copy">
                Empty active days disable reminders. Overnight windows are supported.
              </p>
            </StepText>
            <ScheduleFields
              settings={working}
              idPrefix="onboarding"
              onChange={(_, settings) => setWorking(settings)}
            />
          </div>
        )}
        {step === 3 && (
          <div class="onboarding-step">
            <StepText label="Step 3" title="Launch at Login" step={3}>
              <p class="onboarding-copy">
                Pelmoranth can start quietly in your menu bar so your schedule is ready without
                opening a window.
              </p>
            </StepText>
            <div class="toggle-row">
              <div>
                <p class="toggle-row__title">Launch Pelmoranth at Login</p>
                <p class="settings-note">You can change this any time in Settings.</p>
              </div>
              <input
                type="checkbox"
                aria-label="Launch Pelmoranth at Login"
                checked={working.launchAtLogin}
                disabled={launchPending}
                onChange={(event) => void setLaunchAtLogin(event.currentTarget.checked)}
              />
            </div>
          </div>
        )}
        {step === 4 && (
          <div class="onboarding-step onboarding-step--centered">
            <StepText label="Step 4" title="Try the reminder" step={4}>
              <p class="onboarding-copy">
                Keep your current athlete or choose the other character, then preview the reminder.
                Previews never create a squat log or alter your schedule.
              </p>
            </StepText>
            <fieldset class="onboarding-character-fieldset" aria-busy={characterBusy}>
              <legend>Choose your character</legend>
              <div class="onboarding-character-list">
                {client.BUILTIN_CHARACTERS.map(({ id, name }) => (
                  <button
                    type="button"
                    key={id}
                    class="onboarding-character-choice"
                    aria-label={`Use ${name}`}
                    aria-pressed={id === selected}
                    disabled={characterBusy}
                    onClick={() => void choose(id)}
                  >
                    <img src={builtinCanonicalUrl(id)} alt="" width={256} height={256} />
                    <span>{name}</span>
                    {id === selected && (
                      <span class="onboarding-character-selected-mark" aria-hidden="true">
                        ✓
                      </span>
                    )}
                  </button>
                ))}
              </div>
            </fieldset>
            <button
              type="button"
              class="secondary-action"
              disabled={previewing || characterBusy}
              onClick={() => void preview()}
            >
              {previewing ? "Opening Preview…" : "Play Preview"}
            </button>
          </div>
        )}
        {error && (
          <p class="inline-error" role="alert">
            {error}
          </p>
        )}
        {/* Keyed, so that the forward button stays one element from step to step and keeps the
            focus: unkeyed, the step-1 "Continue" would be reused as step 2's "Back". */}
        <div class="onboarding-actions">
          {step > 1 ? (
            <button
              key="back"
              type="button"
              disabled={launchPending || characterBusy || finishing}
              onClick={() => move(-1)}
            >
              Back
            </button>
          ) : (
            <span key="back" />
          )}
          {step < LAST_STEP ? (
            <button
              key="forward"
              type="button"
              data-variant="primary"
              disabled={launchPending}
              onClick={() => move(1)}
            >
              Continue
            </button>
          ) : (
            <button
              key="forward"
              type="button"
              data-variant="primary"
              disabled={characterBusy || finishing}
              onClick={() => void finish()}
            >
              {finishing ? "Finishing…" : "Finish"}
            </button>
          )}
        </div>
      </section>
    </main>
  );
}
