import { useState, type FormEvent } from 'react';
import { appStore } from '../stores/app_store';
import { LOGIN_TEXTS as T, MAIL_SENDER } from '../texts/login_texts';
import { CodeRow, useCodeRequest } from './mailed_code';

type Mode = 'login' | 'register' | 'forgot';

export function LoginScreen() {
  const [mode, setMode] = useState<Mode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);

  const needsCode = mode !== 'login';
  const valid = email.trim() !== '' && password.length >= 6 && (!needsCode || code.trim().length >= 4);
  const codeRequest = useCodeRequest(email.trim(), mode === 'forgot' ? 'forget' : 'register', busy, setBusy);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!valid || busy) return;
    setBusy(true);
    const store = appStore.getState();
    if (mode === 'login') {
      await store.doLogin(email.trim(), password);
    } else if (mode === 'register') {
      await store.doRegister(email.trim(), password, code.trim());
    } else if (await store.doResetPassword(email.trim(), code.trim(), password)) {
      setMode('login');
      setCode('');
      setPassword('');
    }
    setBusy(false);
  };

  const tab = (active: boolean) =>
    `flex-1 rounded-md py-2 text-xs font-medium ${active ? 'bg-brand-600 text-white' : 'text-slate-400'}`;

  return (
    <div className="flex h-full w-full items-center justify-center bg-shell-900">
      <div className="dialog-card w-[380px] p-8" data-testid="login-card">
        <div className="mb-6 flex flex-col items-center gap-3">
          <img src="/logo.ico" alt={T.logoAlt} className="h-16 w-16 rounded-2xl shadow-lg" />
          <h1 className="text-[18px] font-bold text-slate-100">{T.heading}</h1>
          <div className="text-[11px] text-slate-500">{T.tagline}</div>
        </div>
        <div className="mb-5 flex rounded-lg bg-shell-900 p-1">
          <button type="button" className={tab(mode === 'login')} onClick={() => setMode('login')}>
            {T.tabLogin}
          </button>
          <button type="button" className={tab(mode === 'register')} onClick={() => setMode('register')}>
            {T.tabRegister}
          </button>
        </div>
        <form className="flex flex-col gap-4" onSubmit={(e) => void submit(e)}>
          <label className="flex flex-col gap-1">
            <span className="text-xs text-slate-400">{T.email}</span>
            <input
              type="email"
              autoFocus
              className="field field--signin"
              placeholder={T.emailPlaceholder}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          {needsCode && (
            <label className="flex flex-col gap-1">
              <span className="text-xs text-slate-400">{T.code}</span>
              <CodeRow code={code} onCode={setCode} texts={T} request={codeRequest} large />
            </label>
          )}
          <label className="flex flex-col gap-1">
            <span className="text-xs text-slate-400">{mode === 'forgot' ? T.newPassword : T.password}</span>
            <input
              type="password"
              className="field field--signin"
              placeholder={T.passwordPlaceholder}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <button
            type="submit"
            disabled={!valid || busy}
            className="w-full rounded-lg bg-brand-600 py-2.5 text-sm font-medium text-white shadow-lg hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {busy ? T.busy : mode === 'login' ? T.submitLogin : mode === 'register' ? T.submitRegister : T.submitForgot}
          </button>
        </form>
        <div className="mt-4 flex items-center justify-between text-[11px]">
          {mode === 'login' ? (
            <button
              type="button"
              className="text-slate-500 hover:text-brand-400"
              onClick={() => {
                setMode('forgot');
                setCode('');
              }}
            >
              {T.forgot}
            </button>
          ) : (
            <button type="button" className="text-slate-500 hover:text-brand-400" onClick={() => setMode('login')}>
              {T.backToLogin}
            </button>
          )}
          <span className="text-slate-600">{T.senderLine(MAIL_SENDER)}</span>
        </div>
      </div>
    </div>
  );
}
