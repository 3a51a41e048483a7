import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge";
import { uploadCertificate } from "../../lib/commands";
import { baseName, extensionOf } from "../../lib/path";
import { ErrorLine } from "../../widgets/ErrorLine";
import { FileDropField, type FileInfo } from "../../widgets/FileDropField";
import { fileDialogTexts } from "../../widgets/fileDialog";
import { useUploadAction } from "../../widgets/upload";
import { Button, Checkbox, LoadingButton } from "../../widgets/ui";
import { SetupBody, SetupFooter } from "./SetupLayout";

export const CERTIFICATE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "heic", "pdf"];
const PDF_VIEW = "#toolbar=0&navpanes=0&scrollbar=0&statusbar=0";

// Size of a granted file, read from the address the shell serves it at: the length header
// when the shell sends one, else the body itself.
async function fileSize(path: string): Promise<number | null> {
  const url = bridge().convertFileSrc(path);
  try {
    const head = await fetch(url, { method: "HEAD" });
    const len = head.ok ? head.headers.get("content-length") : null;
    if (len !== null && /^\d+$/.test(len)) return Number(len);
    const res = await fetch(url);
    return res.ok ? (await res.blob()).size : null;
  } catch {
    return null;
  }
}

function Preview({ path }: { path: string | null }) {
  if (path === null) {
    return (
      <img
        src="/images/graphics/idcard.svg"
        width={187}
        height={119}
        alt=""
        draggable={false}
        className="select-none dark:opacity-80 dark:invert dark:hue-rotate-180"
      />
    );
  }
  const src = bridge().convertFileSrc(path);
  if (extensionOf(path) === "pdf") {
    return <iframe title="preview" src={src + PDF_VIEW} className="h-full w-full border-0" />;
  }
  return <img src={src} alt="" draggable={false} className="h-full w-full select-none bg-black object-contain" />;
}

export function IdentityPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [path, setPath] = useState<string | null>(null);
  const [info, setInfo] = useState<FileInfo | null>(null);
  const [agreed, setAgreed] = useState(false);
  const upload = useUploadAction(uploadCertificate);

  useEffect(() => {
    if (path === null) {
      setInfo(null);
      return;
    }
    let live = true;
    setInfo({ name: baseName(path), size: null, icon: "FileBadge" });
    void fileSize(path).then((size) => {
      if (live) setInfo({ name: baseName(path), size, icon: "FileBadge" });
    });
    return () => {
      live = false;
    };
  }, [path]);

  const select = async () => {
    try {
      const chosen = await bridge().dialog.open({
        ...fileDialogTexts(t),
        filters: [{ name: t("File.Filter.Certificate"), extensions: CERTIFICATE_EXTENSIONS }],
        multiple: false,
      });
      if (typeof chosen === "string") setPath(chosen);
    } catch (e) {
      console.error(e);
    }
  };

  const reveal = (chosen: string) => bridge().opener.revealItemInDir(chosen).catch((e) => console.error(e));

  const drop = (dropped: string) => {
    const ext = extensionOf(dropped);
    if (ext !== null && CERTIFICATE_EXTENSIONS.includes(ext)) setPath(dropped);
  };

  const submit = async () => {
    if (path === null) return;
    const result = await upload.run(path);
    if (result.ok) navigate("/setup", { replace: true });
  };

  return (
    <>
      <SetupBody>
        <h1 className="text-[20px] font-bold">{t("SetupWindow.IdentityPage.Title")}</h1>
        <p className="mt-1 text-[13px] text-muted">{t("SetupWindow.IdentityPage.Comment")}</p>
        <div className="mt-4 flex flex-col">
          <FileDropField
            info={info}
            progress={upload.progress}
            onDrop={drop}
            onSelect={() => void select()}
            autoFocus
            onReveal={path === null ? undefined : () => void reveal(path)}
            className="rounded-t-md"
          />
          <div
            data-testid="preview"
            className="flex h-[180px] items-center justify-center overflow-hidden rounded-b-md border border-t-0 border-line bg-card"
          >
            <Preview path={path} />
          </div>
        </div>
        <div className="mt-4">
          <Checkbox id="identity-agree" checked={agreed} onChange={setAgreed}>
            {t("SetupWindow.IdentityPage.Agree")}
          </Checkbox>
        </div>
        <div className="mt-2">
          <ErrorLine error={upload.error} />
        </div>
      </SetupBody>
      <SetupFooter>
        {/* The candidate stays on this page while the document uploads. */}
        <Button
          variant="outline"
          disabled={upload.running}
          onClick={() => navigate("/setup/terms", { replace: true })}
        >
          {t("SetupWindow.PreviousButton")}
        </Button>
        <LoadingButton loading={upload.running} disabled={path === null || !agreed} onClick={() => void submit()}>
          {t("SetupWindow.IdentityPage.Submit")}
        </LoadingButton>
      </SetupFooter>
    </>
  );
}
