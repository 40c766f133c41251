import { appStore, useApp } from '../stores/app_store';
import { LAYOUT_TEXTS as T } from '../texts/layout_texts';
import { ChatIcon, PlusIcon } from './icons';

export function WelcomeView() {
  const empty = useApp((s) => s.accounts.length === 0);
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-shell-900" data-testid="welcome">
      <img src="/logo.ico" alt={T.logoAlt} className="h-20 w-20 rounded-3xl shadow-lg" />
      <div className="text-base font-semibold text-slate-200">{empty ? T.welcomeEmptyTitle : T.welcomeTitle}</div>
      <div className="max-w-sm text-center text-xs leading-relaxed text-slate-500">
        {empty ? T.welcomeEmptyText : T.welcomeText}
      </div>
      {empty && (
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-lg bg-brand-600 px-4 py-2 text-xs font-medium text-white shadow-lg hover:bg-brand-500"
          onClick={() => appStore.getState().openAddModal()}
        >
          <PlusIcon size={15} />
          {T.welcomeAdd}
        </button>
      )}
      <div className="mt-4 flex items-center gap-1.5 text-[10px] text-slate-600">
        <ChatIcon size={12} />
        {T.welcomeDrawerHint}
      </div>
    </div>
  );
}
