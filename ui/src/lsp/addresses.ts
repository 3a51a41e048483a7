// Editor addresses, workspace document paths and the servers' file addresses.
import type { ServerId } from "./adapters";

const HEX = "0123456789ABCDEF";
const encoder = new TextEncoder();

// Every byte of UTF-8 but the unreserved characters percent-encoded, as the native side encodes
// each segment of a file address.
export function encodeSegment(segment: string): string {
  let out = "";
  for (const b of encoder.encode(segment)) {
    const c = String.fromCharCode(b);
    if (/[A-Za-z0-9\-._~]/.test(c)) out += c;
    else out += "%" + HEX[b >> 4] + HEX[b & 15];
  }
  return out;
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

const isDrive = (segment: string) => /^[A-Za-z]:$/.test(segment);

function encodePath(path: string, driveAllowed: boolean): string {
  return path
    .split("/")
    .map((s, i) => (i === 0 && driveAllowed && isDrive(s) ? s : encodeSegment(s)))
    .join("/");
}

interface EditorAddress {
  scheme: string;
  host: string;
  segments: string[];
}

function parseAddress(address: string): EditorAddress | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return {
    scheme: url.protocol.replace(/:$/, ""),
    host: decodeSegment(url.hostname),
    segments: url.pathname.split("/").filter((s) => s !== "").map(decodeSegment),
  };
}

const isPypy = (address: string) => parseAddress(address)?.segments.includes("pypy3") ?? false;

// The server of an editor document, or null for a language without one.
export function serverFor(editorLanguage: string, address: string): ServerId | null {
  switch (editorLanguage) {
    case "c":
    case "cpp":
      return "cpp";
    case "java":
      return "java";
    case "python":
      return isPypy(address) ? "pypy" : "python";
    default:
      return null;
  }
}

export function toolchainFor(editorLanguage: string, address: string): string {
  if (editorLanguage === "python") return isPypy(address) ? "pypy" : "python";
  return editorLanguage;
}

// The document's path inside its workspace: "contest/problem/<id>/<toolchain>/<file>" for the
// code page's documents, each segment percent-encoded.
export function documentPath(address: string, toolchain: string): string {
  const parsed = parseAddress(address);
  if (!parsed) return "raw/" + encodeSegment(address) + ".txt";
  const { scheme, host, segments } = parsed;
  if (scheme === "contest" && host === "problem" && segments.length >= 3) {
    // The language key and the file name come last; an id that held "/" spans the rest.
    let file = segments[segments.length - 1];
    if (toolchain === "java" && file.toLowerCase() === "main.java") file = "Main.java";
    const problemId = segments.slice(0, -2).join("/");
    return ["contest", "problem", problemId, toolchain, file].map(encodeSegment).join("/");
  }
  return [scheme, host || "host", ...segments].map(encodeSegment).join("/");
}

// The file address of a local path, each segment encoded like the native side does.
export function fileAddress(path: string): string {
  const p = path.replace(/\\/g, "/");
  if (/^[A-Za-z]:\//.test(p)) return "file:///" + encodePath(p, true);
  if (p.startsWith("/")) return "file://" + encodePath(p, false);
  return "file:///" + encodePath(p, true);
}

// The server's address of a document: the workspace root's file address and the document path
// (whose segments name the file on disk, so they are encoded once more, as the native side does).
export function serverAddress(root: string, docPath: string): string {
  const base = fileAddress(root.replace(/[\\/]+$/, "")).replace(/\/+$/, "");
  return base + "/" + encodePath(docPath.replace(/^\/+/, ""), false);
}

// One spelling per address: lower-case scheme, each segment decoded and encoded again, drive
// letters lower-case. Servers spell the same file differently (clangd, pyright, the native side).
export function normaliseUri(uri: string): string {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/s.exec(uri);
  if (!m) return uri;
  const rest = m[2]
    .split("/")
    .map((s) => {
      const d = decodeSegment(s);
      return encodeSegment(isDrive(d) ? d.toLowerCase() : d);
    })
    .join("/");
  return m[1].toLowerCase() + ":" + rest;
}

// A copy of `value` with every string that `map` knows replaced.
export function rewriteStrings(value: unknown, map: (s: string) => string | undefined): unknown {
  if (typeof value === "string") return map(value) ?? value;
  if (Array.isArray(value)) return value.map((v) => rewriteStrings(v, map));
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = rewriteStrings(v, map);
    return out;
  }
  return value;
}
