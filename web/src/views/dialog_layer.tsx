import { AccountEditorModal } from './account_editor_modal';
import { SettingsModal } from './settings_modal';
import { UpdatePromptModal } from './update_prompt_modal';

// The dialogs of the layout; their views stay mounted while closed so their local state lasts.
export function DialogLayer() {
  return (
    <>
      <AccountEditorModal />
      <SettingsModal />
      <UpdatePromptModal />
    </>
  );
}
