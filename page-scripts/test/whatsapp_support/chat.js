// Builders for the chat fixture: messages as the web client adds them to the open conversation.

export function messageNode(document, text, { own = false, withText = true } = {}) {
  const container = document.createElement('div');
  container.setAttribute('data-testid', 'msg-container');
  const bubble = document.createElement('div');
  bubble.setAttribute('data-testid', own ? 'msg-out' : 'msg-in');
  if (withText) {
    const span = document.createElement('span');
    span.setAttribute('data-testid', 'conversation-text');
    span.textContent = text;
    bubble.appendChild(span);
  }
  container.appendChild(bubble);
  return container;
}

// Appends messages in one batch of page changes (one mutation-observer callback).
export function addMessages(page, messages) {
  const list = page.$('.messages');
  for (const m of messages) {
    const spec = typeof m === 'string' ? { text: m } : m;
    list.appendChild(messageNode(page.document, spec.text, spec));
  }
}

export function setChatId(page, id) {
  const panel = page.$("[data-testid='conversation-panel-wrapper']");
  if (id === null) panel.removeAttribute('data-chat-id');
  else panel.setAttribute('data-chat-id', id);
}
