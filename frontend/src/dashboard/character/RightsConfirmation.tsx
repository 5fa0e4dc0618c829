import type { ComponentChildren } from "preact";

// The check box a user ticks to say they may use what they send to the character service; the
// sentence differs between a first submission and a reroll.
export function RightsConfirmation({
  checked,
  onChange,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ComponentChildren;
}) {
  return (
    <label class="rights-confirmation">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span>{children}</span>
    </label>
  );
}
