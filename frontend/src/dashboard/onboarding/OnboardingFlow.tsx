// The first-run introduction, shown instead of the dashboard until onboarding is completed. The
// flow holds what outlives a step: the working copy of the settings (saved only by Finish), the
// commands under way and the one error line; each step draws its part of it.

import { useState } from "preact/hooks";
import type { Settings } from "../../shared/records";
import { failureText } from "../failures";
import type { SettleWarnings } from "../warnings";
import {
  type ErrorLine,
  type SnapshotCommands,
  useBuiltinCharacterChoice,
  useFinish,
  useLaunchAtLogin,
  useReminderPreview,
} from "./onboardingCommands";
import { LaunchAtLoginStep, ScheduleStep, TryReminderStep, WelcomeStep } from "./steps";

const LAST_STEP = 4;

interface OnboardingFlowProps extends SnapshotCommands {
  initialSettings: Settings;
  holdWarnings: () => SettleWarnings;
}

function StepProgress({ step }: { step: number }) {
  return (
    <div
      class="step-progress"
      role="progressbar"
      aria-label={`Step ${step} of ${LAST_STEP}`}
      aria-valuemin={1}
      aria-valuemax={LAST_STEP}
      aria-valuenow={step}
    >
      {[1, 2, 3, 4].map((dot) => (
        <span key={dot} class="step-progress__dot" data-active={dot <= step ? "true" : undefined} />
      ))}
    </div>
  );
}

interface StepActionsProps {
  step: number;
  canGoBack: boolean;
  canContinue: boolean;
  canFinish: boolean;
  finishing: boolean;
  onMove: (by: number) => void;
  onFinish: () => void;
}

// Keyed, so that the forward button stays one element from page to page and keeps the focus:
// unkeyed, the welcome's "Continue" would be reused as the schedule's "Back".
function StepActions({
  step,
  canGoBack,
  canContinue,
  canFinish,
  finishing,
  onMove,
  onFinish,
}: StepActionsProps) {
  return (
    <div class="onboarding-actions">
      {step > 1 ? (
        <button key="back" type="button" disabled={!canGoBack} onClick={() => onMove(-1)}>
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
          disabled={!canContinue}
          onClick={() => onMove(1)}
        >
          Continue
        </button>
      ) : (
        <button
          key="forward"
          type="button"
          data-variant="primary"
          disabled={!canFinish}
          onClick={onFinish}
        >
          {finishing ? "Finishing…" : "Finish"}
        </button>
      )}
    </div>
  );
}

export function OnboardingFlow({
  initialSettings,
  holdWarnings,
  ...commands
}: OnboardingFlowProps) {
  const [step, setStep] = useState(1);
  const [working, setWorking] = useState<Settings>(() => ({
    ...initialSettings,
    activeDays: [...initialSettings.activeDays],
  }));
  const [error, setError] = useState<string | null>(null);
  const errors: ErrorLine = {
    clear: () => setError(null),
    show: (failure) => setError(failureText(failure)),
  };
  const character = useBuiltinCharacterChoice(errors);
  const preview = useReminderPreview(errors, character);
  const launch = useLaunchAtLogin(errors, commands, holdWarnings, setWorking);
  const { finishing, finish } = useFinish(errors, commands, working);

  const move = (by: number) => {
    setError(null);
    setStep((current) => Math.min(LAST_STEP, Math.max(1, current + by)));
  };

  return (
    <main class="onboarding-shell">
      <section class="onboarding-card" aria-labelledby={`step-${step}-title`}>
        <StepProgress step={step} />
        {step === 1 && <WelcomeStep />}
        {step === 2 && <ScheduleStep settings={working} onChange={setWorking} />}
        {step === 3 && (
          <LaunchAtLoginStep
            enabled={working.launchAtLogin}
            pending={launch.pending}
            onChange={(enabled) => void launch.change(enabled)}
          />
        )}
        {step === 4 && <TryReminderStep character={character} preview={preview} />}
        {error && (
          <p class="inline-error" role="alert">
            {error}
          </p>
        )}
        <StepActions
          step={step}
          canGoBack={!launch.pending && !character.busy && !finishing}
          canContinue={!launch.pending}
          canFinish={!character.busy && !finishing}
          finishing={finishing}
          onMove={move}
          onFinish={() => void finish()}
        />
      </section>
    </main>
  );
}
