// The choice between a draft's generated candidates: pick one and confirm it as final in a modal
// dialog (which starts the animations), or ask for the one included reroll. Both commands' answers
// go to the character feed; one request runs at a time.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { requestCharacterReroll, selectCharacterCandidate } from "../../shared/client";
import type {
  CandidateView,
  CharacterGenerationInput,
  CharacterStatus,
} from "../../shared/records";
import { failureText } from "../failures";
import type { StatusUpdate } from "./characterFeed";
import { ConfirmationDialog } from "./ConfirmationDialog";
import { RerollForm } from "./RerollForm";
import { scrollToTop } from "./scroll";

const SELECTION_FAILED = "The final character selection could not be saved.";
const REROLL_FAILED = "The included reroll could not be requested.";

const candidateName = (candidate: CandidateView) =>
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

interface CandidateGridProps {
  characterId: string;
  candidates: CandidateView[];
  chosenId: string | null;
  busy: boolean;
  onChoose: (candidateId: string) => void;
}

function CandidateGrid({ characterId, candidates, chosenId, busy, onChoose }: CandidateGridProps) {
  return (
    <div class="candidate-grid" role="radiogroup" aria-label="Character candidates">
      {candidates.map((candidate) => (
        <label class="candidate-option" key={candidate.id}>
          <input
            type="radio"
            name={`candidate-${characterId}`}
            value={candidate.id}
            checked={candidate.id === chosenId}
            disabled={busy}
            onChange={() => onChoose(candidate.id)}
          />
          <img class="candidate-preview" src={candidate.imageUrl} alt="" />
          <span class="candidate-caption">
            <strong>{candidateName(candidate)}</strong>
            <small>Candidate {candidate.label}</small>
          </span>
        </label>
      ))}
    </div>
  );
}

interface CandidateChooserProps {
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

  // Opening or closing the reroll form always starts the rights box afresh.
  const showRerollForm = (open: boolean) => {
    setRerollOpen(open);
    setRerollRights(false);
  };
  const openDialog = () => {
    showRerollForm(false);
    setDialogOpen(true);
  };
  const closeDialog = () => {
    returnFocus.current = true;
    setDialogOpen(false);
  };

  const send = async (request: () => Promise<void>, failed: string) => {
    requestUnderWay.current = true;
    setBusy(true);
    setActionError(null);
    try {
      await request();
    } catch (failure) {
      setActionError(failureText(failure, failed));
    } finally {
      requestUnderWay.current = false;
      setBusy(false);
    }
  };

  const confirm = () => {
    if (!chosen || requestUnderWay.current) return;
    void send(async () => {
      updateStatus(await selectCharacterCandidate(characterId, chosen.id));
      setDialogOpen(false);
      scrollToTop();
    }, SELECTION_FAILED);
  };

  const reroll = (input: CharacterGenerationInput | null) => {
    if (!status.rerollAvailable || requestUnderWay.current) return;
    void send(async () => {
      updateStatus(rerollAnswer(await requestCharacterReroll(characterId, input)), true);
      showRerollForm(false);
    }, REROLL_FAILED);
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
        <CandidateGrid
          characterId={characterId}
          candidates={candidates}
          chosenId={chosenId}
          busy={busy}
          onChoose={setChosenId}
        />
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
              onClick={() => showRerollForm(true)}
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
          onCancel={() => showRerollForm(false)}
          onSend={reroll}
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
          name={candidateName(chosen)}
          busy={busy}
          error={actionError}
          onCancel={closeDialog}
          onConfirm={confirm}
        />
      )}
    </section>
  );
}
