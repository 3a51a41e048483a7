import { useEffect, useRef, type ComponentType, type KeyboardEvent } from "react";
import { FileArchive, FileBadge, FileUp, Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { FileProgress } from "../lib/schemas";
import { useDropZone } from "./dragDrop";
import { Button, ProgressBar } from "./ui";

export interface FileInfo {
  name: string;
  size: number | null;
  icon: "FileBadge" | "FileArchive";
}

const ICONS: Record<FileInfo["icon"], ComponentType<{ size?: number; className?: string }>> = {
  FileBadge,
  FileArchive,
};

export function FileDropField({
  info,
  progress,
  onDrop,
  onSelect,
  onReveal,
  autoFocus = false,
  className = "",
}: {
  info: FileInfo | null;
  progress: FileProgress | null;
  onDrop(path: string): void;
  onSelect(): void;
  onReveal?: () => void;
  autoFocus?: boolean;
  className?: string;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const uploading = progress !== null;
  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus]);
  const hovered = useDropZone(ref, (paths) => {
    if (!uploading && paths.length > 0) onDrop(paths[0]);
  });
  const percent = progress ? Math.round(progress.progress * 100) : 0;
  const Icon = info ? ICONS[info.icon] : FileUp;
  // The whole field asks for a file, by click or by key, and stays the focused element across
  // the choice (its inner buttons change with the state and are only a visual cue).
  const select = () => {
    if (!uploading) onSelect();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    select();
  };
  return (
    <div
      ref={ref}
      role="button"
      tabIndex={0}
      aria-disabled={uploading || undefined}
      aria-label={info ? `${info.name}, ${t("File.Change")}` : t("File.Placeholder")}
      onClick={select}
      onKeyDown={onKeyDown}
      data-testid="file-drop"
      data-hovered={hovered && !uploading}
      className={`flex min-h-14 items-center gap-3 border px-3 py-2 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-primary ${
        uploading ? "cursor-progress" : "cursor-pointer"
      } ${hovered && !uploading ? "border-blue-500" : "border-line"} ${className}`}
    >
      {uploading ? (
        <div className="flex w-full items-center gap-3">
          <Upload size={20} className="shrink-0 text-primary" />
          <div className="flex w-full flex-col gap-1.5">
            <span className="text-[13px]">{`업로드 중... (${percent}%)`}</span>
            <ProgressBar value={percent} />
          </div>
        </div>
      ) : info ? (
        <>
          <Icon size={22} className="shrink-0 text-primary" />
          <div className="min-w-0 flex-1">
            <p className="truncate text-[13px] font-medium" title={info.name}>
              {info.name}
            </p>
            {info.size !== null && <p className="text-[12px] text-muted">{t("File.Size", { size: info.size })}</p>}
          </div>
          {onReveal && (
            <Button
              variant="link"
              onClick={(e) => {
                e.stopPropagation();
                onReveal();
              }}
            >
              {t("File.OpenDir")}
            </Button>
          )}
          <Button variant="outline" tabIndex={-1}>
            {t("File.Change")}
          </Button>
        </>
      ) : (
        <>
          <FileUp size={22} className="shrink-0 text-muted" />
          <p className="flex-1 text-[13px] text-muted">{t("File.Placeholder")}</p>
          <Button variant="outline" tabIndex={-1}>
            {t("File.Select")}
          </Button>
        </>
      )}
    </div>
  );
}
