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
// round its enabled buttons only, and Escape closes it. "Confirm" is disabled while its request
// runs, which would drop the focus to the page and with it Escape and Tab: the dialog holds the
// focus meanwhile and gives it back to "Confirm" when the request has failed.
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
  const confirm = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (busy && (active === confirm.current || !box.current?.contains(active))) {
      box.current?.focus();
    } else if (!busy && active === box.current) {
      confirm.current?.focus();
    }
  }, [busy]);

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
    const onButton = buttons.some((button) => button === active);
    if (event.shiftKey && (active === first || !onButton)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !onButton)) {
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
      tabIndex={-1}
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
        <button
          type="button"
          data-variant="primary"
          ref={confirm}
          disabled={busy}
          onClick={onConfirm}
        >
          Confirm {name}
        </button>
      </div>
    </div>
  );
}
