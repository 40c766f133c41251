import { useEffect, useRef } from 'react';
import { appStore, useApp } from '../stores/app_store';
import { updaterStore } from '../stores/updater_store';
import { APP_TEXTS } from '../texts/app_texts';
import { useCoveredViewSync } from './covered_views';
import { LoginScreen } from './login_screen';
import { MainLayout } from './main_layout';
import { Toast } from './toast';

const UPDATE_CHECK_DELAY_MS = 3000;

export function AppRoot() {
  const authChecking = useApp((s) => s.authChecking);
  const authed = useApp((s) => s.authed);
  useCoveredViewSync();

  const started = useRef(false);
  useEffect(() => {
    // Once per page, also under the development double-run of effects.
    if (started.current) return;
    started.current = true;
    void appStore.getState().init();
  }, []);

  useEffect(() => {
    if (!authed) return;
    const timer = setTimeout(() => {
      updaterStore
        .getState()
        .checkForUpdate()
        .catch(() => {});
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [authed]);

  let screen;
  if (authChecking) {
    screen = (
      <div className="flex h-full w-full items-center justify-center bg-shell-900 text-xs text-slate-500">
        {APP_TEXTS.waiting}
      </div>
    );
  } else if (!authed) {
    screen = <LoginScreen />;
  } else {
    screen = <MainLayout />;
  }
  return (
    <>
      {screen}
      <Toast />
    </>
  );
}
