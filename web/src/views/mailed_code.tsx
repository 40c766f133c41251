import { appStore } from '../stores/app_store';
import { useCountdown } from './use_countdown';

/**
 * Requesting a mailed code: blocked without an address, while the 60 s countdown runs or while the
 * screen is busy; the countdown starts only when the code was sent.
 */
export function useCodeRequest(email: string, scene: string, busy: boolean, setBusy: (busy: boolean) => void) {
  const [countdown, startCountdown] = useCountdown();
  const codeDisabled = email === '' || countdown > 0 || busy;
  const requestCode = async () => {
    if (codeDisabled) return;
    setBusy(true);
    const ok = await appStore.getState().doSendCode(email, scene);
    setBusy(false);
    if (ok) startCountdown(60);
  };
  return { countdown, codeDisabled, requestCode };
}

interface CodeRowProps {
  code: string;
  onCode: (code: string) => void;
  /** The screen's own texts for the field and the button. */
  texts: { codePlaceholder: string; getCode: string; countdown: (seconds: number) => string };
  request: ReturnType<typeof useCodeRequest>;
  /** The sign-in screen's taller fields. */
  large?: boolean;
}

/** The code field with its send button, which shows the seconds left while the countdown runs. */
export function CodeRow({ code, onCode, texts, request, large }: CodeRowProps) {
  return (
    <div className="flex gap-2">
      <input
        type="text"
        inputMode="numeric"
        className={`field ${large ? 'field--signin ' : ''}min-w-0 flex-1`}
        placeholder={texts.codePlaceholder}
        value={code}
        onChange={(e) => onCode(e.target.value)}
      />
      <button
        type="button"
        disabled={request.codeDisabled}
        onClick={() => void request.requestCode()}
        className={`${large ? 'h-10' : 'h-9'} shrink-0 rounded-md border border-shell-500 bg-shell-700 px-3 text-xs text-slate-200 hover:border-brand-500 disabled:cursor-not-allowed disabled:opacity-50`}
      >
        {request.countdown > 0 ? texts.countdown(request.countdown) : texts.getCode}
      </button>
    </div>
  );
}
