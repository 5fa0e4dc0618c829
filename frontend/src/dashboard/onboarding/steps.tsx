// The four steps of the onboarding flow, one component each. A step draws what the flow holds and
// reports what the user does; nothing here outlives the step on screen.

import type { ComponentChildren } from "preact";
import { BUILTIN_CHARACTERS } from "../../shared/client";
import { builtinCanonicalUrl } from "../../shared/character/sprites";
import type { Settings } from "../../shared/records";
import { ScheduleFields } from "../settings/ScheduleFields";
import type { BuiltinCharacterChoice, ReminderPreview } from "./onboardingCommands";

// The label above a step's heading, the heading that names the card, and the step's text.
function StepIntro({
  label,
  title,
  step,
  children,
}: {
  label: string;
  title: string;
  step: number;
  children: ComponentChildren;
}) {
  return (
    <>
      <p class="eyebrow">{label}</p>
      <h1 id={`step-${step}-title`}>{title}</h1>
      {children}
    </>
  );
}

export function WelcomeStep() {
  return (
    <div class="onboarding-step">
      <div class="onboarding-mark" aria-hidden="true">
        PM
      </div>
      <StepIntro label="Welcome to Pelmoranth" title="Meet your movement reminder" step={1}>
        <p class="onboarding-copy">
          A friendly animated character will walk onto your desktop when it is time for a quick set
          of ten squats.
        </p>
        <p class="feature-note">
          Reminders stay local, respect your schedule, and never interrupt you outside the hours you
          choose.
        </p>
      </StepIntro>
    </div>
  );
}

export function ScheduleStep({
  settings,
  onChange,
}: {
  settings: Settings;
  onChange: (settings: Settings) => void;
}) {
  return (
    <div class="onboarding-step">
      <StepIntro label="Step 2" title="Choose your schedule" step={2}>
        <p class="onboarding-copy">
          Empty active days disable reminders. Overnight windows are supported.
        </p>
      </StepIntro>
      <ScheduleFields
        settings={settings}
        idPrefix="onboarding"
        onChange={(_, changed) => onChange(changed)}
      />
    </div>
  );
}

export function LaunchAtLoginStep({
  enabled,
  pending,
  onChange,
}: {
  enabled: boolean;
  pending: boolean;
  onChange: (enabled: boolean) => void;
}) {
  return (
    <div class="onboarding-step">
      <StepIntro label="Step 3" title="Launch at Login" step={3}>
        <p class="onboarding-copy">
          Pelmoranth can start quietly in your menu bar so your schedule is ready without opening a
          window.
        </p>
      </StepIntro>
      <div class="toggle-row">
        <div>
          <p class="toggle-row__title">Launch Pelmoranth at Login</p>
          <p class="settings-note">You can change this any time in Settings.</p>
        </div>
        <input
          type="checkbox"
          aria-label="Launch Pelmoranth at Login"
          checked={enabled}
          disabled={pending}
          onChange={(event) => onChange(event.currentTarget.checked)}
        />
      </div>
    </div>
  );
}

export function TryReminderStep({
  character,
  preview,
}: {
  character: BuiltinCharacterChoice;
  preview: ReminderPreview;
}) {
  return (
    <div class="onboarding-step onboarding-step--centered">
      <StepIntro label="Step 4" title="Try the reminder" step={4}>
        <p class="onboarding-copy">
          Keep your current athlete or choose the other character, then preview the reminder.
          Previews never create a squat log or alter your schedule.
        </p>
      </StepIntro>
      <fieldset class="onboarding-character-fieldset" aria-busy={character.busy}>
        <legend>Choose your character</legend>
        <div class="onboarding-character-list">
          {BUILTIN_CHARACTERS.map(({ id, name }) => (
            <button
              type="button"
              key={id}
              class="onboarding-character-choice"
              aria-label={`Use ${name}`}
              aria-pressed={id === character.selected}
              disabled={character.busy}
              onClick={() => void character.choose(id)}
            >
              <img src={builtinCanonicalUrl(id)} alt="" width={256} height={256} />
              <span>{name}</span>
              {id === character.selected && (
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
        disabled={preview.playing || character.busy}
        onClick={() => void preview.play()}
      >
        {preview.playing ? "Opening Preview…" : "Play Preview"}
      </button>
    </div>
  );
}
