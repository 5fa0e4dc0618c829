import { useState } from "preact/hooks";
import type { CharacterGenerationInput } from "../../shared/records";
import {
  DESCRIPTION_TOO_LONG,
  REFERENCE_TYPES,
  generationInput,
  hasNewDetails,
  isDescriptionTooLong,
  useReferenceField,
} from "./reference";
import { RightsConfirmation } from "./RightsConfirmation";

interface RerollFormProps {
  characterId: string;
  busy: boolean;
  error: string | null;
  // The rights box is the chooser's: opening the form or the confirmation clears it.
  rights: boolean;
  onRights: (rights: boolean) => void;
  onCancel: () => void;
  // null: no new details, the reroll reuses the original ones.
  onSend: (input: CharacterGenerationInput | null) => void;
}

// The details of the one included reroll: both fields blank reuse the original details; new ones
// replace them and need the rights box.
export function RerollForm({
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
      <RightsConfirmation checked={rights} onChange={onRights}>
        I confirm I have the right to use these details.
      </RightsConfirmation>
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
