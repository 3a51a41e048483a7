import { clientErrorSchema, type ClientError } from "./schemas";

export type { ClientError };

// A rejection that is not a command error (a shell refusal, a fault of ours) counts as MODULE_ERROR.
export function parseError(value: unknown): ClientError {
  const parsed = clientErrorSchema.safeParse(value);
  if (parsed.success) return parsed.data;
  console.error("Unexpected error value:", value);
  return { message: "MODULE_ERROR", args: [] };
}

// Arguments become the text parameters p0, p1, ...
export function errorParams(error: ClientError): Record<string, string> {
  const params: Record<string, string> = {};
  error.args.forEach((a, i) => {
    params[`p${i}`] = a;
  });
  return params;
}
