import type { ButtonHTMLAttributes, ReactNode } from "react";
import { LoaderCircle } from "lucide-react";
import { useName } from "../i18n/names";

type Variant = "primary" | "strong" | "outline" | "destructive" | "link";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-primary text-primary-fg enabled:hover:bg-primary/90",
  outline: "border border-line bg-transparent text-fg enabled:hover:bg-fg/5",
  // White text on both keeps 4.5:1 in either theme.
  strong: "bg-primary-strong text-white enabled:hover:bg-primary-strong/90",
  destructive: "bg-danger-strong text-white enabled:hover:bg-danger-strong/90",
  link: "h-auto px-0 text-primary underline-offset-2 enabled:hover:underline",
};

export function buttonClass(variant: Variant = "primary", size: "md" | "lg" = "md"): string {
  const height = variant === "link" ? "" : size === "lg" ? "h-11 px-4 text-[15px]" : "h-8 px-3 text-[13px]";
  return `inline-flex min-w-[72px] items-center justify-center gap-1.5 rounded-md font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed ${height} ${VARIANTS[variant]}`;
}

export function Button({
  variant = "primary",
  size = "md",
  className = "",
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "md" | "lg" }) {
  return <button type="button" className={`${buttonClass(variant, size)} ${className}`} {...props} />;
}

export function Spinner({ size = 16 }: { size?: number }) {
  const name = useName();
  return <LoaderCircle size={size} className="animate-spin" aria-label={name("loading")} />;
}

// While loading, the content is hidden behind a spinner at full strength (busy is not disabled):
// the button keeps its focus and its look, and ignores clicks until the action ends.
export function LoadingButton({
  loading,
  disabled,
  children,
  onClick,
  className = "",
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { loading: boolean; variant?: Variant; size?: "md" | "lg" }) {
  return (
    <Button
      {...props}
      className={`${className} ${loading ? "cursor-progress" : ""}`}
      disabled={disabled && !loading}
      aria-disabled={loading || undefined}
      aria-busy={loading}
      data-busy={loading || undefined}
      onClick={(e) => {
        if (loading) {
          e.preventDefault();
          return;
        }
        onClick?.(e);
      }}
    >
      <span className="relative inline-flex items-center justify-center">
        {/* Transparent rather than hidden, so the button keeps its name while it runs. */}
        <span className={`inline-flex items-center gap-1.5 ${loading ? "opacity-0" : ""}`}>{children}</span>
        {loading && (
          <span className="absolute inset-0 flex items-center justify-center">
            <Spinner />
          </span>
        )}
      </span>
    </Button>
  );
}

// Size and place come whole from the caller (a full-width 4-pixel bar by default): a width or
// height of its own here would compete with the caller's in the style sheet's order.
// `glide: false` for a bar fed by the clock: a transition each second keeps a software-rendered
// window painting frames for a bar that moves by a fraction of a pixel.
export function ProgressBar({
  value,
  className = "h-1 w-full",
  glide = true,
}: {
  value?: number | null;
  className?: string;
  glide?: boolean;
}) {
  const v = typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <div className={`overflow-hidden bg-fg/10 ${className}`} role="progressbar" aria-valuenow={Math.round(v)}>
      <div className={`h-full bg-primary${glide ? " transition-[width]" : ""}`} style={{ width: `${v}%` }} />
    </div>
  );
}

export function Checkbox({
  checked,
  onChange,
  children,
  id,
  autoFocus,
}: {
  checked: boolean;
  onChange(v: boolean): void;
  children: ReactNode;
  id: string;
  autoFocus?: boolean;
}) {
  return (
    <label htmlFor={id} className="flex cursor-pointer items-start gap-2 text-[13px] leading-snug">
      <input
        id={id}
        type="checkbox"
        required
        autoFocus={autoFocus}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 size-4 shrink-0 accent-[var(--color-primary)]"
      />
      <span>{children}</span>
    </label>
  );
}
