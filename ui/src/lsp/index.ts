// The exam window's one language-server client, made when the editor first mounts. Only types
// come from the editor here: the editor itself stays in the code page's lazy chunk.
import type { EditorAttach } from "../widgets/CodeEditor";
import { LspClient } from "./client";
import { registerProviders } from "./providers";

let client: LspClient | null = null;

export const attachLanguageClient: EditorAttach = (_editor, model, _language, facility) => {
  if (!client) {
    client = new LspClient(facility, { registerProviders });
    client.attach();
  }
  client.syncDocument(model);
};
