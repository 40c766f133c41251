import { useState } from 'react';
import { appStore, useApp } from '../stores/app_store';
import { DRAWER_TEXTS as T, PHRASE_CATEGORIES } from '../texts/drawer_texts';
import { ChatIcon, ChevronDownIcon } from './icons';

export function QuickReplyDrawer() {
  const open = useApp((s) => s.drawerOpen);
  const closing = useApp((s) => s.drawerClosing);
  const [categoryId, setCategoryId] = useState('greeting');
  const category = PHRASE_CATEGORIES.find((c) => c.id === categoryId) ?? PHRASE_CATEGORIES[0];
  const store = appStore.getState;
  // The height changes at once both ways, each in step with the session view above (see
  // toggleDrawer): an animated one would show a band of empty page or slide under the view. While
  // closing, the drawer keeps its open height for the view to grow over, and its header already
  // stands in the closed strip at the bottom, drawn as the closed drawer draws it, so that the strip
  // shows no change when the drawer is drawn closed.
  const header = (
    <button
      type="button"
      onClick={() => void store().toggleDrawer()}
      className="flex h-[38px] w-full shrink-0 items-center gap-2 px-3 text-xs text-slate-300 hover:text-slate-100"
    >
      <ChatIcon size={15} className="text-brand-400" />
      <span className="font-medium">{T.title}</span>
      <span className="text-[10px] text-slate-500">{T.hint}</span>
      <span className="flex-1" />
      <ChevronDownIcon
        size={15}
        className={`text-slate-500 transition-transform duration-200 ${open ? 'rotate-180' : ''}`}
      />
    </button>
  );
  return (
    <section
      className="relative w-full shrink-0 overflow-hidden border-t border-shell-600 bg-shell-800"
      style={{ height: open || closing ? 220 : 38 }}
      data-testid="drawer"
    >
      {closing ? null : header}
      {(open || closing) && (
        <div className="flex h-[182px]">
          <div className="w-28 shrink-0 overflow-y-auto border-r border-shell-600 py-1">
            {PHRASE_CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                onClick={() => setCategoryId(c.id)}
                data-category={c.id}
                className={`w-full border-l-2 px-3 py-2 text-left text-xs ${
                  c.id === categoryId
                    ? 'border-brand-500 bg-shell-700 text-brand-400'
                    : 'border-transparent text-slate-400 hover:bg-shell-700 hover:text-slate-200'
                }`}
              >
                {c.name}
              </button>
            ))}
          </div>
          <div
            className="grid min-w-0 flex-1 grid-cols-2 content-start gap-2 overflow-y-auto p-3 min-[1024px]:grid-cols-3"
            data-testid="phrases"
          >
            {category?.phrases.map((p) => (
              <button
                key={p}
                type="button"
                onClick={() => void store().sendPhrase(p)}
                className="rounded-lg border border-shell-600 bg-shell-700 px-3 py-2 text-left text-xs leading-relaxed text-slate-300 hover:border-brand-500/60 hover:bg-shell-600 hover:text-slate-100"
              >
                {p}
              </button>
            ))}
          </div>
        </div>
      )}
      {closing && (
        <div className="absolute inset-x-0 bottom-0 h-[38px] overflow-hidden border-t border-shell-600 bg-shell-800">
          {header}
        </div>
      )}
    </section>
  );
}
