import { useApp } from '../stores/app_store';
import { AccountSidebar } from './account_sidebar';
import { DialogLayer } from './dialog_layer';
import { QuickReplyDrawer } from './quick_reply_drawer';
import { TopBar } from './top_bar';
import { WelcomeView } from './welcome_view';

export function MainLayout() {
  const hasActive = useApp((s) => s.activeId !== null && s.accounts.some((a) => a.id === s.activeId));
  return (
    <div className="flex h-full w-full overflow-hidden bg-shell-900" data-testid="layout">
      <AccountSidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar />
        <main className="min-h-0 flex-1" data-testid="main-area">
          {!hasActive && <WelcomeView />}
        </main>
        <QuickReplyDrawer />
      </div>
      <DialogLayer />
    </div>
  );
}
