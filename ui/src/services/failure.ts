// A command's refusal reaches the page as a plain text; anything else thrown is an exception object.

export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The text a store records for a failed step: an exception's message, or the step's own text. */
export const failureText = (error: unknown, stepText: string): string =>
  error instanceof Error ? error.message : stepText;
