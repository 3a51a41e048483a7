import { CircleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { errorParams, type ClientError } from "../lib/errors";
import type { ErrorCode } from "../lib/schemas";

// Keeps its height with or without an error so the layout does not jump.
export function ErrorLine({
  error,
  title,
  messages = {},
}: {
  error: ClientError | null;
  title?: string;
  messages?: Partial<Record<ErrorCode, string>>;
}) {
  const { t } = useTranslation();
  const own = error ? messages[error.message] : undefined;
  return (
    <div className="min-h-[44px]" data-testid="error-line">
      {error && (
        <div role="alert" className="flex gap-2 text-[13px] text-danger">
          <CircleAlert size={16} className="mt-0.5 shrink-0" />
          <div className="min-w-0">
            <p className="font-bold">{title ?? t("Error.Title")}</p>
            <p className="line-clamp-3">{own ? t(own) : t(`Error.Message.${error.message}`, errorParams(error))}</p>
          </div>
        </div>
      )}
    </div>
  );
}
