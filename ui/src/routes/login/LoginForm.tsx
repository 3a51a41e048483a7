import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { ArrowLeft, LogIn } from "lucide-react";
import { useName } from "../../i18n/names";
import { useAction } from "../../lib/action";
import { signIn } from "../../lib/commands";
import { ErrorLine } from "../../widgets/ErrorLine";
import { LoadingButton } from "../../widgets/ui";

const input =
  "h-11 w-full rounded-md border border-line bg-bg px-3 text-[14px] outline-none focus:border-primary select-text";

export function LoginForm() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [id, setId] = useState("");
  const [password, setPassword] = useState("");
  const action = useAction(signIn);
  const name = useName();
  const ready = id.length > 0 && password.length > 0 && !action.running;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    // Sent as typed: no trimming. On success the native side replaces this window.
    void action.run(id, password);
  };

  return (
    <form onSubmit={submit} className="flex h-full flex-col gap-4 px-6 pb-6 pt-2">
      <div className="flex items-center gap-2">
        <button type="button" aria-label={name("back")} onClick={() => navigate(-1)} className="rounded p-1 hover:bg-fg/10">
          <ArrowLeft size={18} />
        </button>
        <h1 className="text-[18px] font-bold">수험생 로그인</h1>
      </div>
      <label className="flex flex-col gap-1 text-[13px] font-medium">
        {t("LoginWindow.LoginPage.StudentId")}
        <input name="id" autoFocus className={input} placeholder="M4P123456" value={id} onChange={(e) => setId(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-[13px] font-medium">
        {t("LoginWindow.LoginPage.Password")}
        <input
          name="password"
          type="password"
          className={input}
          placeholder="••••"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <div className="flex-1" />
      <ErrorLine
        error={action.error}
        messages={{ UNAUTHORIZED: "LoginWindow.LoginPage.Error.UNAUTHORIZED" }}
      />
      <LoadingButton type="submit" size="lg" loading={action.running} disabled={!ready} className="w-full">
        <LogIn size={16} />
        {t("LoginWindow.LoginPage.Enter")}
      </LoadingButton>
    </form>
  );
}
