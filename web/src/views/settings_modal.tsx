import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/invoke';
import { appStore, useApp } from '../stores/app_store';
import { useUpdater, updaterStore } from '../stores/updater_store';
import { LANGUAGE_OPTIONS, TARGET_LANGUAGE_OPTIONS, UI_VERSION } from '../texts/app_texts';
import { SETTINGS_TEXTS as T } from '../texts/settings_texts';
import { CloseIcon, DownloadIcon } from './icons';
import { CodeRow, useCodeRequest } from './mailed_code';

export function SettingsModal() {
  const open = useApp((s) => s.settingsOpen);
  const trans = useApp((s) => s.trans);
  const authEmail = useApp((s) => s.authEmail);
  const info = useUpdater((s) => s.info);
  const checking = useUpdater((s) => s.checking);
  const installing = useUpdater((s) => s.installing);

  const [enabled, setEnabled] = useState(trans.enabled);
  const [source, setSource] = useState(trans.sourceLang);
  const [target, setTarget] = useState(trans.targetLang);
  const [testText, setTestText] = useState<string>(T.testDefault);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState('');
  const [testError, setTestError] = useState('');
  const [code, setCode] = useState('');
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    const t = appStore.getState().trans;
    setEnabled(t.enabled);
    setSource(t.sourceLang);
    setTarget(t.targetLang);
  }, [open]);

  const store = appStore.getState;

  // A second click while the save runs would store the same record twice.
  const savingNow = useRef(false);
  const save = async () => {
    if (savingNow.current) return;
    savingNow.current = true;
    await store().saveTranslation({ enabled, sourceLang: source, targetLang: target });
    savingNow.current = false;
    store().closeSettings();
  };

  const runTest = async () => {
    if (testing || testText.trim() === '') return;
    setTesting(true);
    setTestResult('');
    setTestError('');
    setEnabled(true);
    try {
      setTestResult(await store().testTranslate(testText));
    } catch (e) {
      setTestError(errorText(e));
    }
    setTesting(false);
  };

  const codeRequest = useCodeRequest(authEmail, 'change_password', busy, setBusy);

  const changeDisabled = busy || newPassword.length < 6 || code.trim().length < 4;
  const changePassword = async () => {
    if (changeDisabled) return;
    setBusy(true);
    const ok = await store().doChangePassword(code.trim(), newPassword, oldPassword === '' ? undefined : oldPassword);
    setBusy(false);
    if (ok) {
      setCode('');
      setOldPassword('');
      setNewPassword('');
    }
  };

  if (!open) return null;
  const updateAvailable = info?.available === true;

  return (
    // 16 px kept free around the card: in a short window its body scrolls instead of touching the edges.
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" data-testid="settings">
      <div className="dialog-card flex max-h-full w-[480px] flex-col overflow-hidden">
        <div className="flex items-center justify-between border-b border-shell-600 px-5 py-4">
          <div className="text-sm font-semibold text-slate-100">{T.title}</div>
          <button
            type="button"
            aria-label="close"
            onClick={() => store().closeSettings()}
            className="text-slate-500 hover:text-slate-200"
          >
            <CloseIcon size={16} />
          </button>
        </div>

        <div className="flex min-h-0 flex-col gap-4 overflow-y-auto p-5">
          <label className="flex cursor-pointer items-center justify-between rounded-lg bg-shell-900/50 px-3 py-2.5">
            <span className="text-xs text-slate-200">{T.enableTranslation}</span>
            <input
              type="checkbox"
              className="h-4 w-4 accent-brand-500"
              checked={enabled}
              onChange={(e) => setEnabled(e.target.checked)}
            />
          </label>

          <div className="flex items-end gap-2">
            <label className="flex flex-1 flex-col gap-1">
              <span className="text-xs text-slate-400">{T.sourceLang}</span>
              <select
                className="lang-select w-full"
                style={{ height: 36 }}
                aria-label="settings-source"
                value={source}
                onChange={(e) => setSource(e.target.value)}
              >
                {LANGUAGE_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <span className="pb-2 text-slate-500">→</span>
            <label className="flex flex-1 flex-col gap-1">
              <span className="text-xs text-slate-400">{T.targetLang}</span>
              <select
                className="lang-select w-full"
                style={{ height: 36 }}
                aria-label="settings-target"
                value={target}
                onChange={(e) => setTarget(e.target.value)}
              >
                {TARGET_LANGUAGE_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
          </div>

          <div className="rounded-lg border border-shell-600 bg-shell-900/50 p-3 text-[10px] leading-relaxed text-slate-500">
            <p>{T.explainEngine}</p>
            <p className="mt-2">
              {T.explainUseBefore}
              <kbd className="mx-1 rounded bg-shell-600 px-1 font-sans">{T.explainKey}</kbd>
              {T.explainUseAfter}
            </p>
          </div>

          <div className="flex flex-col gap-2 rounded-lg border border-shell-600 bg-shell-900/50 p-3">
            <div className="text-xs font-medium text-slate-200">{T.testHeading}</div>
            <textarea
              className="h-16 w-full resize-none rounded-md border border-shell-500 bg-shell-700 px-3 py-2 text-xs text-slate-200 outline-none focus:border-brand-500"
              aria-label="test-text"
              value={testText}
              onChange={(e) => setTestText(e.target.value)}
            />
            <div>
              <button
                type="button"
                disabled={testing || testText.trim() === ''}
                onClick={() => void runTest()}
                className="rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-medium text-white disabled:opacity-50"
              >
                {testing ? T.testing : T.testButton}
              </button>
            </div>
            {testResult !== '' && (
              <div className="text-xs text-brand-400" data-testid="test-result">
                {T.resultPrefix}
                {testResult}
              </div>
            )}
            {testError !== '' && (
              <div className="text-xs text-red-400" data-testid="test-error">
                {testError}
              </div>
            )}
          </div>

          <div className="flex items-center justify-between rounded-lg border border-shell-600 bg-shell-900/50 px-3 py-2.5">
            <div>
              <div className="text-[10px] text-slate-500">{T.accountLabel}</div>
              <div className="text-xs text-slate-300" data-testid="auth-email">
                {authEmail !== '' ? authEmail : T.unknownAccount}
              </div>
            </div>
            <button
              type="button"
              onClick={() => {
                store().closeSettings();
                void store().doLogout();
              }}
              className="rounded-md bg-shell-600 px-3 py-1.5 text-xs text-slate-300 hover:bg-red-600 hover:text-white"
            >
              {T.logout}
            </button>
          </div>

          <div className="flex flex-col gap-2 rounded-lg border border-shell-600 bg-shell-900/50 p-3">
            <div className="text-[10px] text-slate-500">{T.passwordHeading}</div>
            <input
              type="password"
              className="field"
              placeholder={T.oldPasswordPlaceholder}
              value={oldPassword}
              onChange={(e) => setOldPassword(e.target.value)}
            />
            <input
              type="password"
              className="field"
              placeholder={T.newPasswordPlaceholder}
              value={newPassword}
              onChange={(e) => setNewPassword(e.target.value)}
            />
            <CodeRow code={code} onCode={setCode} texts={T} request={codeRequest} />
            <div>
              <button
                type="button"
                disabled={changeDisabled}
                onClick={() => void changePassword()}
                className="rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-medium text-white disabled:opacity-50"
              >
                {busy ? T.submitting : T.changePassword}
              </button>
            </div>
          </div>

          <div className="flex items-center justify-between rounded-lg border border-shell-600 bg-shell-900/50 px-3 py-2.5">
            <div>
              <div className="text-[10px] text-slate-500">{T.versionLabel}</div>
              <div className="flex items-center gap-2 text-xs" data-testid="version-row">
                <span className="font-mono text-slate-300">v{info?.currentVersion ?? UI_VERSION}</span>
                {updateAvailable && info?.version ? (
                  <span className="text-brand-400">{T.updatable(info.version)}</span>
                ) : null}
                {info && !info.available ? <span className="text-slate-500">{T.upToDate}</span> : null}
              </div>
            </div>
            {updateAvailable ? (
              <button
                type="button"
                disabled={installing}
                onClick={() => void updaterStore.getState().installUpdate()}
                className="flex items-center gap-1.5 rounded-md bg-brand-600 px-3 py-1.5 text-xs text-white disabled:opacity-60"
              >
                {installing ? <span className="spinner" /> : <DownloadIcon size={12} />}
                {installing ? T.installing : T.updateNow}
              </button>
            ) : (
              <button
                type="button"
                disabled={checking}
                onClick={() => void updaterStore.getState().checkForUpdate()}
                className="rounded-md bg-shell-600 px-3 py-1.5 text-xs text-slate-300 disabled:opacity-60"
              >
                {checking ? T.checking : T.checkUpdate}
              </button>
            )}
          </div>
        </div>

        <div className="flex justify-end gap-2 border-t border-shell-600 px-5 py-4">
          <button
            type="button"
            onClick={() => store().closeSettings()}
            className="rounded-lg px-4 py-2 text-xs text-slate-400 hover:bg-shell-700"
          >
            {T.cancel}
          </button>
          <button
            type="button"
            onClick={() => void save()}
            className="rounded-lg bg-brand-600 px-4 py-2 text-xs font-medium text-white hover:bg-brand-500"
          >
            {T.saveAndSync}
          </button>
        </div>
      </div>
    </div>
  );
}
