import { useId, useRef, useState } from "preact/hooks";
import { submitCharacterInputs } from "../../shared/client";
import type { CharacterStatus } from "../../shared/records";
import { CandidateChooser } from "./CandidateChooser";
import { CREATION_STAGES, type PendingDraft, type StatusUpdate } from "./characterFeed";
import { failureCode } from "./failures";
import { RightsConfirmation } from "./RightsConfirmation";
import { scrollToTop } from "./scroll";
import {
  DESCRIPTION_TOO_LONG,
  REFERENCE_TYPES,
  generationInput,
  hasNewDetails,
  isDescriptionTooLong,
  useReferenceField,
} from "./reference";

interface Stage {
  status: string;
  label: string;
  key: string;
}

const STAGE_NAMES: Readonly<Record<(typeof CREATION_STAGES)[number], Omit<Stage, "status">>> = {
  generatingBase: { label: "Creating base image", key: "base" },
  awaitingSelection: { label: "Choose character", key: "selection" },
  generatingAnimations: { label: "Creating animations", key: "animations" },
  packaging: { label: "Preparing package", key: "package" },
  ready: { label: "Ready", key: "ready" },
};
const STAGES: readonly Stage[] = CREATION_STAGES.map((status) => ({
  status,
  ...STAGE_NAMES[status],
}));
const ACTIVE_STATUSES = new Set(["generatingBase", "generatingAnimations", "packaging"]);

interface StatusCopy {
  title: string;
  detail: string;
  alert?: true;
}

const STATUS_COPY: Readonly<Record<string, StatusCopy>> = {
  generatingBase: {
    title: "Creating your character",
    detail:
      "Creating the first image can take several minutes. You can leave this view and come back.",
  },
  awaitingSelection: {
    title: "Your choice is ready",
    detail: "Choose an option below to start the three final animations.",
  },
  generatingAnimations: {
    title: "Creating animations",
    detail:
      "Your final walk, idle, and squat animations are being generated. This can take several minutes.",
  },
  packaging: {
    title: "Preparing your character",
    detail: "The signed offline character package is being prepared.",
  },
  ready: {
    title: "Ready to import",
    detail: "Your character is ready for automatic import into this app.",
  },
  actionRequired: {
    title: "Action required",
    detail: "This character needs your attention before creation can continue.",
    alert: true,
  },
  underReview: {
    title: "Creation interrupted",
    detail: "Character creation could not be completed. Contact support for help.",
  },
};
// The service reports no other status; should one appear, the draft is at least shown as busy.
const UNKNOWN_STATUS_COPY: StatusCopy = {
  title: "Character in progress",
  detail: "Your character is being worked on. You can leave this view and come back.",
};

const SEND_ERRORS: Readonly<Record<string, string>> = {
  invalid_reference: "The reference image could not be read. Choose another PNG or JPEG image.",
  unsupported_reference_format: "Choose a PNG or JPEG reference image.",
  reference_too_large: "Reference image must be 8 MB or smaller.",
  invalid_reference_dimensions:
    "The reference image is too large to process. Choose a smaller image.",
  invalid_prompt: "The description contains unsupported characters. Revise it and try again.",
  unsafe_request: "These character details cannot be submitted. Revise them and try again.",
  inputs_locked:
    "Character creation has already started, so these details can no longer be changed.",
  network: "The character service could not be reached. Your purchase can be resumed.",
};
const SEND_FAILED = "Character details could not be submitted. Your purchase can be resumed.";
const VAULT_UNAVAILABLE = "Secure credential storage is unavailable. Unlock it before continuing.";

export function CreationProgress({ status }: { status: string }) {
  const index = STAGES.findIndex((stage) => stage.status === status);
  if (index < 0) return null;
  const stage = STAGES[index];
  const position = index + 1;
  return (
    <div
      class="character-progress"
      data-stage={stage.key}
      data-active={String(ACTIVE_STATUSES.has(status))}
    >
      <div
        class="character-progress__track"
        role="progressbar"
        aria-label="Character creation progress"
        aria-valuemin={0}
        aria-valuemax={STAGES.length}
        aria-valuenow={position}
        aria-valuetext={`Step ${position} of ${STAGES.length}: ${stage.label}`}
      >
        <div class="character-progress__fill" />
      </div>
      <ol class="character-progress__stages" aria-label="Character creation stages">
        {STAGES.map((entry, at) => {
          const state = at < index ? "completed" : at === index ? "current" : "upcoming";
          return (
            <li key={entry.key} data-state={state} aria-current={at === index ? "step" : undefined}>
              <span class="character-progress__dot" aria-hidden="true" />
              <span class="character-progress__label">{entry.label}</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

interface DetailsFormProps {
  characterId: string;
  inputError: string | null;
  vaultAvailable: boolean;
  updateStatus: StatusUpdate;
  refresh: () => Promise<unknown>;
}

function CharacterDetailsForm({
  characterId,
  inputError,
  vaultAvailable,
  updateStatus,
  refresh,
}: DetailsFormProps) {
  const prefix = `character-creator-${useId()}`;
  const [description, setDescription] = useState("");
  const [rights, setRights] = useState(false);
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  const sendingNow = useRef(false);
  const reference = useReferenceField();

  const tooLong = isDescriptionTooLong(description);
  const hasInput = hasNewDetails(description, reference.accepted);
  const canSend =
    vaultAvailable &&
    hasInput &&
    rights &&
    !tooLong &&
    !reference.error &&
    !reference.checking &&
    !sending;

  const send = async (event: Event) => {
    event.preventDefault();
    if (!canSend || sendingNow.current) return;
    sendingNow.current = true;
    setSending(true);
    setSendError(null);
    try {
      const answer = await submitCharacterInputs(
        characterId,
        generationInput(description, reference.accepted, rights),
      );
      sendingNow.current = false;
      setSending(false);
      updateStatus(answer, true);
      scrollToTop();
      await refresh();
    } catch (failure) {
      sendingNow.current = false;
      setSending(false);
      setSendError(SEND_ERRORS[failureCode(failure) ?? ""] ?? SEND_FAILED);
    }
  };

  return (
    <section class="character-card character-creator" aria-labelledby={`${prefix}-title`}>
      <p class="eyebrow">Next step</p>
      <h2 id={`${prefix}-title`}>Design your character</h2>
      <p class="character-lead">Add your character details below, then start creating.</p>
      <form class="character-form" noValidate onSubmit={(event) => void send(event)}>
        {inputError && (
          <p id={`${prefix}-input-error`} class="field-error" role="alert">
            {inputError}
          </p>
        )}
        <label class="field-label" for={`${prefix}-prompt`}>
          Describe your character
        </label>
        <textarea
          id={`${prefix}-prompt`}
          rows={5}
          value={description}
          aria-invalid={tooLong}
          aria-describedby={inputError ? `${prefix}-input-error` : undefined}
          onInput={(event) => setDescription(event.currentTarget.value)}
        />
        {tooLong && (
          <p class="inline-error" role="alert">
            {DESCRIPTION_TOO_LONG}
          </p>
        )}
        <label class="field-label" for={`${prefix}-reference`}>
          Reference image (optional)
        </label>
        <input
          id={`${prefix}-reference`}
          type="file"
          accept={REFERENCE_TYPES}
          ref={reference.fileInput}
          onChange={(event) => reference.choose(event.currentTarget.files?.[0] ?? null)}
        />
        {reference.checking && <p role="status">Checking reference image…</p>}
        {reference.accepted && (
          <div class="reference-selection">
            <span>{reference.accepted.name}</span>
            <button type="button" class="secondary-action" onClick={reference.remove}>
              Remove reference
            </button>
          </div>
        )}
        {reference.error && (
          <p class="inline-error" role="alert">
            {reference.error}
          </p>
        )}
        {!hasInput && !reference.error && (
          <p class="field-help">Add a description or reference image to continue.</p>
        )}
        <p class="character-policy-copy">
          Do not submit prohibited content. Your use is subject to the Pelmoranth terms.
        </p>
        <RightsConfirmation checked={rights} onChange={setRights}>
          I have the right to use the description and reference image.
        </RightsConfirmation>
        {!vaultAvailable && (
          <p class="inline-error" role="alert">
            {VAULT_UNAVAILABLE}
          </p>
        )}
        {sendError && (
          <p class="inline-error" role="alert">
            {sendError}
          </p>
        )}
        <button type="submit" class="character-purchase" data-variant="primary" disabled={!canSend}>
          {sending ? "Submitting details…" : "Start creating"}
        </button>
      </form>
    </section>
  );
}

export interface PendingDraftPanelProps {
  draft: PendingDraft;
  status: CharacterStatus | undefined;
  vaultAvailable: boolean;
  feedHasError: boolean;
  updateStatus: StatusUpdate;
  refresh: () => Promise<unknown>;
}

export function PendingDraftPanel({
  draft,
  status,
  vaultAvailable,
  feedHasError,
  updateStatus,
  refresh,
}: PendingDraftPanelProps) {
  const current = status?.status ?? draft.lastPublicStatus;
  if (current === "draft") {
    return (
      <CharacterDetailsForm
        characterId={draft.characterId}
        inputError={status?.inputError ?? null}
        vaultAvailable={vaultAvailable}
        updateStatus={updateStatus}
        refresh={refresh}
      />
    );
  }
  const choiceMade = current === "awaitingSelection" && status?.selectedCandidateId != null;
  const shown = choiceMade ? "generatingAnimations" : current;
  if (shown === "failed") {
    return (
      <div class="shell-warning character-view__warning" role="alert">
        <p>The attempt to create your character failed.</p>
      </div>
    );
  }
  const copy = STATUS_COPY[shown] ?? UNKNOWN_STATUS_COPY;
  const choosing =
    status?.status === "awaitingSelection" &&
    status.selectedCandidateId === null &&
    status.candidates.length > 0;
  return (
    <article
      class={`character-card character-status character-status--${shown}`}
      role={copy.alert ? "alert" : "status"}
    >
      <p class="eyebrow">Character in progress</p>
      <h3>{copy.title}</h3>
      <p class="character-status__detail">{copy.detail}</p>
      {!feedHasError && <CreationProgress status={shown} />}
      {choosing && <CandidateChooser status={status} updateStatus={updateStatus} />}
    </article>
  );
}
