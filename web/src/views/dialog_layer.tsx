// The dialogs of the layout; they stay mounted while closed so their local state lasts.
export function DialogLayer() {
  return null;
}
