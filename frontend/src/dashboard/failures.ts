// What a failed command or subscription rejected with, as one readable sentence: an error object
// or a command error record gives its message, a text (the shell's refusal) is already one.

export const UNKNOWN_FAILURE = "Something went wrong";

export function failureText(failure: unknown, fallback = UNKNOWN_FAILURE): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const { message } = failure;
    if (typeof message === "string") return message;
  }
  return fallback;
}

export const toError = (failure: unknown, fallback: string): Error =>
  failure instanceof Error ? failure : new Error(failureText(failure, fallback));
