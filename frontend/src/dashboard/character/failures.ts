// A rejected character command carries the backend's {code, message} record, or a plain text when
// the shell itself refused the call. These read either form without guessing at anything else.

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null;

export function failureCode(failure: unknown): string | undefined {
  return isRecord(failure) && typeof failure.code === "string" ? failure.code : undefined;
}

// The failure's own text: its `message` when it has one, the failure itself when it is a text.
export function failureText(failure: unknown): string | undefined {
  if (typeof failure === "string") return failure;
  return isRecord(failure) && typeof failure.message === "string" ? failure.message : undefined;
}

export const scrollToTop = () => window.scrollTo({ top: 0, behavior: "smooth" });
