import { useLayoutEffect, useRef } from "preact/hooks";

interface ConfirmationDialogProps {
  characterId: string;
  // The chosen candidate's name: "Original" or "Reroll".
  name: string;
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}

// The modal confirmation of a final candidate: the focus starts on "Cancel", Tab and Shift+Tab go
// round its enabled buttons only, and Escape closes it.
export function ConfirmationDialog({
  characterId,
  name,
  busy,
  error,
  onCancel,
  onConfirm,
}: ConfirmationDialogProps) {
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
