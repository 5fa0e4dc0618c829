// A rejected character command carries the backend's {code, message} record, or a plain text when
// the shell itself refused the call; the code decides which sentence the user reads.

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null;

export function failureCode(failure: unknown): string | undefined {
  return isRecord(failure) && typeof failure.code === "string" ? failure.code : undefined;
}
