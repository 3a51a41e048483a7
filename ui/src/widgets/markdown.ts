import { defaultSchema } from "rehype-sanitize";
import type { Options as SanitizeSchema } from "rehype-sanitize";

// Raw HTML in statements is parsed first and then cleaned with this schema: the default one
// (no script, iframe, style, form, meta or event handlers) plus the classes that math needs.
export const statementSchema: SanitizeSchema = {
  ...defaultSchema,
  tagNames: (defaultSchema.tagNames ?? []).filter((t) => !["form", "button", "select", "textarea"].includes(t)),
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, "math-inline", "math-display"]],
    span: [...(defaultSchema.attributes?.span ?? []), ["className", "math", "math-inline", "math-display"]],
    div: [...(defaultSchema.attributes?.div ?? []), ["className", "math", "math-display"]],
  },
};

const OPENABLE = /^(https?:|mailto:|tel:)/i;

// Only addresses the opener accepts leave the application; anything else is not followed.
export function openableUrl(href: string | undefined | null): string | null {
  if (!href) return null;
  return OPENABLE.test(href.trim()) ? href.trim() : null;
}

// A code element that spans more than one source line is a block; otherwise it is inline.
export function isBlockCode(position: { start: { line: number }; end: { line: number } } | undefined): boolean {
  return !!position && position.end.line > position.start.line;
}
