// Text after the last "." of a path, or null when there is none.
export function extensionOf(path: string): string | null {
  const i = path.lastIndexOf(".");
  return i < 0 ? null : path.slice(i + 1);
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length ? parts[parts.length - 1] : "";
}
