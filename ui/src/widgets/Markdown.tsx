import { useEffect, useRef, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import rehypeKatex from "rehype-katex";
import hljs from "highlight.js/lib/common";
import { ArrowUpRight, Check, Copy, ImageOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { bridge } from "../bridge";
import { isBlockCode, openableUrl, statementSchema } from "./markdown";

export function CodeBlock({ language, code }: { language: string; code: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const known = language !== "text" ? hljs.getLanguage(language) : undefined;
  const html = known ? hljs.highlight(code, { language, ignoreIllegals: true }).value : null;
  const copy = () => {
    navigator.clipboard.writeText(code).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1000);
      },
      () => {},
    );
  };
  return (
    <div className="overflow-hidden rounded-md border border-line" data-testid="code-block">
      <div className="flex h-8 items-center justify-between bg-fg/5 px-3 text-[12px] text-muted">
        <span>{known?.name ?? ""}</span>
        <button type="button" onClick={copy} className="flex items-center gap-1 hover:text-fg">
          {copied ? <Check size={13} /> : <Copy size={13} />}
          {t("ExamWindow.Article.Copy")}
        </button>
      </div>
      <pre className="hljs overflow-x-auto p-3 font-mono text-[13px] leading-normal">
        {html !== null ? <code dangerouslySetInnerHTML={{ __html: html }} /> : <code>{code}</code>}
      </pre>
    </div>
  );
}

// An image that cannot be loaded shows its alt text in a box instead of the broken-image icon.
function StatementImage({ src, alt }: { src: string | undefined; alt: string }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [src]);
  if (broken || src === undefined) {
    return (
      <span
        role="img"
        aria-label={alt}
        data-testid="broken-image"
        className="inline-flex max-w-full items-center gap-1.5 rounded-md border border-dashed border-line px-2 py-1 align-middle text-[13px] text-muted"
      >
        <ImageOff size={14} className="shrink-0" aria-hidden />
        {alt}
      </span>
    );
  }
  return <img src={src} alt={alt} draggable={false} onError={() => setBroken(true)} className="select-none rounded-md" />;
}

function languageOf(className: string | undefined): string {
  const m = /(?:^|\s)language-(\S+)/.exec(className ?? "");
  return m ? m[1] : "text";
}

const components: Components = {
  p: ({ children }) => <p>{children}</p>,
  h1: ({ children }) => <p>{children}</p>,
  h5: ({ children }) => <p>{children}</p>,
  h6: ({ children }) => <p>{children}</p>,
  h2: ({ children }) => (
    <p className="mt-6 border-b border-line pb-1 text-2xl font-semibold first:mt-0">{children}</p>
  ),
  h3: ({ children }) => <p className="text-xl font-semibold">{children}</p>,
  h4: ({ children }) => <p className="text-lg font-semibold">{children}</p>,
  blockquote: ({ children }) => <blockquote className="border-l-4 border-line pl-4 text-fg/80">{children}</blockquote>,
  table: ({ children }) => (
    <div className="overflow-x-auto rounded-md border border-line">
      <table className="w-full border-collapse">{children}</table>
    </div>
  ),
  th: ({ children }) => (
    <th className="min-w-14 border border-line bg-card px-2 py-1 text-left font-bold">{children}</th>
  ),
  td: ({ children }) => <td className="min-w-14 border border-line px-2 py-1 text-left">{children}</td>,
  a: ({ href, children }) => {
    const url = openableUrl(href);
    return (
      <a
        href={url ?? undefined}
        target="_blank"
        rel="noopener noreferrer"
        referrerPolicy="no-referrer"
        className="inline-flex items-center gap-0.5 text-muted hover:underline"
        onClick={(e) => {
          e.preventDefault();
          if (url) bridge().opener.openUrl(url).catch((err) => console.error(err));
        }}
      >
        {children}
        <ArrowUpRight size={14} />
      </a>
    );
  },
  img: ({ src, alt }) => <StatementImage src={typeof src === "string" ? src : undefined} alt={alt ?? ""} />,
  ol: ({ children }) => <ol className="list-decimal pl-6">{children}</ol>,
  ul: ({ children }) => <ul className="list-disc pl-6">{children}</ul>,
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children, node }) => {
    const text = String(children ?? "");
    if (isBlockCode(node?.position)) {
      return <CodeBlock language={languageOf(className)} code={text.replace(/\n$/, "")} />;
    }
    return <code className="rounded bg-fg/10 px-1 py-0.5 font-mono text-[13px]">{children}</code>;
  },
};

export function Markdown({ text, overrides }: { text: string; overrides?: Components }) {
  return (
    <ReactMarkdown
      remarkPlugins={[remarkGfm, remarkMath]}
      rehypePlugins={[rehypeRaw, [rehypeSanitize, statementSchema], rehypeKatex]}
      components={{ ...components, ...overrides }}
    >
      {text}
    </ReactMarkdown>
  );
}

export function Article({ children }: { children: ReactNode }) {
  return (
    <article className="flex min-w-[540px] max-w-[660px] select-text flex-col gap-[1lh] leading-relaxed">
      {children}
    </article>
  );
}
