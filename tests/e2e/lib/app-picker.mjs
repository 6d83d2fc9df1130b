// Drives the native folder picker under Xvfb with xdotool: there is no window manager, so the dialog
// gets the focus by hand before the path is typed into its location field.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { timeout: 20000 });
  return stdout.trim();
}

async function findDialog(title) {
  const ids = await xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`);
  return ids.split('\n')[0];
}

export async function choosePickerFolder(title, folder) {
  const id = await findDialog(title);
  await xdotool('windowfocus', '--sync', id);
  await xdotool('key', 'ctrl+l');
  await xdotool('type', '--delay', '5', folder);
  // Let the location field take the typed text before confirming.
  await new Promise((resolve) => setTimeout(resolve, 300));
  await xdotool('key', 'Return');
}

export async function cancelPicker(title) {
  const id = await findDialog(title);
  await xdotool('windowfocus', '--sync', id);
  await xdotool('key', 'Escape');
}
