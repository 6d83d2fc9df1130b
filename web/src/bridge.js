// The page's only door to the desktop: the shell injects `window.__RECOLLECTAR__` and we call nothing
// else. Every call answers with a promise of the command's JSON value, or rejects with its error text.

export function invoke(cmd, args = {}, options = undefined) {
  const bridge = typeof window !== 'undefined' ? window.__RECOLLECTAR__ : undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('The desktop bridge is not available.');
  }
  try {
    return Promise.resolve(bridge.invoke(cmd, args, options));
  } catch (err) {
    return Promise.reject(err);
  }
}

// A command that answers with a text, as the pieces in which the text crossed (in order; joined they
// are the text). A long text is never made into one string: at tens of megabytes with a single
// character beyond Latin-1, making it would hold the page for a third of a second.
export async function invokeText(cmd, args = {}) {
  const answer = await invoke(cmd, args, { pieces: true });
  return typeof answer === 'string' ? [answer] : answer;
}

// The folder picker of the dialog plugin: the chosen folder's path, or null when the user cancels.
export function pickFolder(title) {
  return invoke('plugin:dialog|open', { options: { directory: true, title } });
}

// Opens a URL with the user's default application (browser, mail client, phone app).
export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}

// A rejection as the text we show. The desktop rejects with its error text; a thrown Error (a bridge
// that wraps the text in one) shows its message rather than "Error: " and the message.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
