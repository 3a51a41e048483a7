// The exam window's one language-server client, made when the editor first mounts. Only types
// come from the editor here: the editor itself stays in the code page's lazy chunk.
import type { EditorAttach } from "../widgets/CodeEditor";
import { languageStop } from "../lib/commands";
import type { LanguageServerId } from "../lib/schemas";
import { LspClient } from "./client";
import { registerProviders } from "./providers";

let client: LspClient | null = null;

export const attachLanguageClient: EditorAttach = (_editor, model, _language, facility) => {
  if (!client) {
    client = new LspClient(facility, { registerProviders });
    client.attach();
  }
  const hide = client.show(model);
  client.syncDocument(model);
  return hide;
};

// The footer's restart: stop the server; its next use starts it without waiting.
export async function restartLanguageServer(id: LanguageServerId) {
  try {
    return await languageStop({ id });
  } finally {
    client?.forgetFailures(id);
  }
}
