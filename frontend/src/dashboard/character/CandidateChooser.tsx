import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { requestCharacterReroll, selectCharacterCandidate } from "../../shared/client";
import type { CandidateView, CharacterStatus } from "../../shared/records";
import { failureText } from "../failures";
import type { StatusUpdate } from "./characterFeed";
import { scrollToTop } from "./scroll";
import {
  DESCRIPTION_TOO_LONG,
  REFERENCE_TYPES,
  generationInput,
  hasNewDetails,
  isDescriptionTooLong,
  useReferenceField,
} from "./reference";

const SELECTION_FAILED = "The final character selection could not be saved.";
const REROLL_FAILED = "The included reroll could not be requested.";

export const candidateName = (candidate: CandidateView) =>
  candidate.label === "A" ? "Original" : "Reroll";
const firstChoice = (candidates: CandidateView[]) =>
  candidates.find((candidate) => candidate.label === "A")?.id ?? null;

// While the reroll is made, the draft is shown back at its first stage rather than still offering
// the choice that is about to change.
function rerollAnswer(answer: CharacterStatus): CharacterStatus {
  if (answer.status !== "awaitingSelection") return answer;
  return {
    ...answer,
    status: "generatingBase",
    message: "Creating a new character option.",
    rerollAvailable: false,
  };
}

interface DialogProps {
  characterId: string;
  candidate: CandidateView;
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}

// A modal confirmation: the focus starts on "Cancel", Tab and Shift+Tab go round its enabled
// buttons only, and Escape closes it.
function ConfirmationDialog({
  characterId,
  candidate,
  busy,
  error,
  onCancel,
  onConfirm,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const buttons = [...box.current.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (!first || !last) return;
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !box.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !box.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  const name = candidateName(candidate);
  const titleId = `candidate-confirm-title-${characterId}`;
  return (
    <div
      class="confirmation-dialog"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      ref={box}
      onKeyDown={onKeyDown}
    >
      <h4 id={titleId}>Confirm character</h4>
      <p>Your selection is final. Choosing {name} starts animation generation.</p>
      {error && (
        <p class="inline-error" role="alert">
          {error}
        </p>
      )}
      <div class="candidate-actions candidate-actions--paired">
        <button type="button" class="secondary-action" ref={cancel} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" data-variant="primary" disabled={busy} onClick={onConfirm}>
          Confirm {name}
        </button>
      </div>
    </div>
  );
}

interface RerollFormProps {
  characterId: string;
  busy: boolean;
  error: string | null;
  rights: boolean;
  onRights: (rights: boolean) => void;
  onCancel: () => void;
  onSend: (input: ReturnType<typeof generationInput> | null) => void;
}

function RerollForm({
  characterId,
  busy,
  error,
  rights,
  onRights,
  onCancel,
  onSend,
}: RerollFormProps) {
  const [description, setDescription] = useState("");
  const reference = useReferenceField();
  const tooLong = isDescriptionTooLong(description);
  const newDetails = hasNewDetails(description, reference.accepted);
  const blocked =
    busy || reference.checking || reference.error !== null || tooLong || (newDetails && !rights);

  const send = (event: Event) => {
    event.preventDefault();
    if (blocked) return;
    onSend(newDetails ? generationInput(description, reference.accepted, rights) : null);
  };

  const promptId = `reroll-prompt-${characterId}`;
  const referenceId = `reroll-reference-${characterId}`;
  return (
    <form class="reroll-form" noValidate onSubmit={send}>
      <p>
        Enter replacement details below, or leave both fields blank to reuse the original details.
        New details replace the previous ones; they are not added to them.
      </p>
      <label class="field-label" for={promptId}>
        Different description (optional)
      </label>
      <textarea
        id={promptId}
        rows={3}
        value={description}
        aria-invalid={tooLong}
        onInput={(event) => setDescription(event.currentTarget.value)}
      />
      <label class="field-label" for={referenceId}>
        Different reference image (optional)
      </label>
      <input
        id={referenceId}
        type="file"
        accept={REFERENCE_TYPES}
        ref={reference.fileInput}
        onChange={(event) => reference.choose(event.currentTarget.files?.[0] ?? null)}
      />
      {reference.checking && <p role="status">Checking updated reference image…</p>}
      {reference.accepted && (
        <div class="reference-selection">
          <span>{reference.accepted.name}</span>
          <button type="button" class="secondary-action" onClick={reference.remove}>
            Remove new reference
          </button>
        </div>
      )}
      {[reference.error, tooLong ? DESCRIPTION_TOO_LONG : null, error].map(
        (text) =>
          text && (
            <p class="field-error" role="alert" key={text}>
              {text}
            </p>
          ),
      )}
      <label class="rights-confirmation">
        <input
          type="checkbox"
          checked={rights}
          onChange={(event) => onRights(event.currentTarget.checked)}
        />
        <span>I confirm I have the right to use these details.</span>
      </label>
      <div class="candidate-actions candidate-actions--paired">
        <button type="button" class="secondary-action" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" data-variant="primary" disabled={blocked}>
          {busy ? "Requesting…" : "Generate reroll"}
        </button>
      </div>
    </form>
  );
}

export interface CandidateChooserProps {
  status: CharacterStatus;
  updateStatus: StatusUpdate;
}

export function CandidateChooser({ status, updateStatus }: CandidateChooserProps) {
  const { characterId, candidates } = status;
  const [chosenId, setChosenId] = useState<string | null>(() => firstChoice(candidates));
  const [dialogOpen, setDialogOpen] = useState(false);
  const [rerollOpen, setRerollOpen] = useState(false);
  const [rerollRights, setRerollRights] = useState(false);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  // The state above reaches the handlers one render late; this guard does not, so a second press
  // that lands before the first has been drawn still finds the request under way.
  const requestUnderWay = useRef(false);
  const chooseButton = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef(false);

  const chosen = candidates.find((candidate) => candidate.id === chosenId);
  useEffect(() => {
    if (!chosen) setChosenId(firstChoice(candidates));
  }, [candidates]);

  useLayoutEffect(() => {
    if (dialogOpen || !returnFocus.current) return;
    returnFocus.current = false;
    chooseButton.current?.focus();
  }, [dialogOpen]);

  const openDialog = () => {
    setRerollOpen(false);
    setRerollRights(false);
    setDialogOpen(true);
  };
  const closeDialog = () => {
    returnFocus.current = true;
    setDialogOpen(false);
  };

  const confirm = async () => {
    if (!chosen || requestUnderWay.current) return;
    requestUnderWay.current = true;
    setBusy(true);
    setActionError(null);
    try {
      const answer = await selectCharacterCandidate(characterId, chosen.id);
      updateStatus(answer);
      setDialogOpen(false);
      scrollToTop();
    } catch (failure) {
      setActionError(failureText(failure, SELECTION_FAILED));
    } finally {
      requestUnderWay.current = false;
      setBusy(false);
    }
  };

  const reroll = async (input: ReturnType<typeof generationInput> | null) => {
    if (!status.rerollAvailable || requestUnderWay.current) return;
    requestUnderWay.current = true;
    setBusy(true);
    setActionError(null);
    try {
      const answer = await requestCharacterReroll(characterId, input);
      updateStatus(rerollAnswer(answer), true);
      setRerollOpen(false);
      setRerollRights(false);
    } catch (failure) {
      setActionError(failureText(failure, REROLL_FAILED));
    } finally {
      requestUnderWay.current = false;
      setBusy(false);
    }
  };

  const titleId = `candidate-title-${characterId}`;
  return (
    <section class="candidate-chooser" aria-labelledby={titleId}>
      <div
        class="candidate-workspace"
        inert={dialogOpen}
        aria-hidden={dialogOpen ? "true" : undefined}
      >
        <h4 id={titleId}>Choose your character</h4>
        <div class="candidate-grid" role="radiogroup" aria-label="Character candidates">
          {candidates.map((candidate) => (
            <label class="candidate-option" key={candidate.id}>
              <input
                type="radio"
                name={`candidate-${characterId}`}
                value={candidate.id}
                checked={candidate.id === chosenId}
                disabled={busy}
                onChange={() => setChosenId(candidate.id)}
              />
              <img class="candidate-preview" src={candidate.imageUrl} alt="" />
              <span class="candidate-caption">
                <strong>{candidateName(candidate)}</strong>
                <small>Candidate {candidate.label}</small>
              </span>
            </label>
          ))}
        </div>
      </div>
      {!dialogOpen && (
        <div class="candidate-actions candidate-actions--paired">
          <button
            type="button"
            data-variant="primary"
            ref={chooseButton}
            disabled={!chosen || busy}
            onClick={openDialog}
          >
            Choose {chosen ? candidateName(chosen) : "candidate"}
          </button>
          {status.rerollAvailable && (
            <button
              type="button"
              class="secondary-action"
              disabled={busy}
              onClick={() => {
                setRerollRights(false);
                setRerollOpen(true);
              }}
            >
              Request reroll
            </button>
          )}
        </div>
      )}
      {rerollOpen && (
        <RerollForm
          characterId={characterId}
          busy={busy}
          error={actionError}
          rights={rerollRights}
          onRights={setRerollRights}
          onCancel={() => {
            setRerollOpen(false);
            setRerollRights(false);
          }}
          onSend={(input) => void reroll(input)}
        />
      )}
      {!dialogOpen && !rerollOpen && actionError && (
        <p class="inline-error" role="alert">
          {actionError}
        </p>
      )}
      {dialogOpen && chosen && (
        <ConfirmationDialog
          characterId={characterId}
          candidate={chosen}
          busy={busy}
          error={actionError}
          onCancel={closeDialog}
          onConfirm={() => void confirm()}
        />
      )}
    </section>
  );
}
