// The note pane and the shell's link script share one rule (platform/shell/scripts/link_click.js): the
// pane leaves to the script exactly the clicks that the script opens. With both on the page, a click on
// a note's link opens it once when it should, never twice, and never navigates the window.
import { render, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { install as installLinkClicks } from '../../platform/shell/scripts/link_click.js';
import { installFakeBridge } from './fakeBridge.js';
import Viewer from './Viewer.jsx';

const note = [
  '[web](HTTPS://Example.com/page)',
  '[mail](mailto:ada@example.com)',
  '[rel](../notes/plan.md)',
  '[chat](irc://irc.example.net/chan)',
].join(' ');

const links = [
  ['a web link', 'a[href^="HTTPS"]', 'https://example.com/page'],
  ['a mail link', 'a[href^="mailto"]', 'mailto:ada@example.com'],
  ['a relative link', 'a[href^=".."]', null],
  ['an irc link', 'a[href^="irc"]', null],
];

const clicks = [
  ['a plain click', {}, true],
  ['a Ctrl-click', { ctrlKey: true }, true],
  ['a Shift-click', { shiftKey: true }, true],
  ['a Ctrl-Shift-click', { ctrlKey: true, shiftKey: true }, true],
  ['an Alt-click', { altKey: true }, false],
  ['a Meta-click', { metaKey: true }, false],
  ['a Ctrl-click with Alt', { ctrlKey: true, altKey: true }, false],
  ['a Shift-click with Meta', { shiftKey: true, metaKey: true }, false],
  ['a middle click', { button: 1 }, false],
  ['a middle click with Ctrl', { button: 1, ctrlKey: true }, false],
];

const cases = links.flatMap(([link, selector, url]) =>
  clicks.map(([kind, keys, opens]) => [`${kind} on ${link}`, opens ? url : null, selector, keys]),
);

describe("a note's links with the shell's link script on the page", () => {
  beforeAll(() => installLinkClicks());

  it.each(cases)('%s: opens %j once, never navigates', async (_case, opened, selector, keys) => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': null });
    const { container } = render(<Viewer path="a.md" content={note} loading={false} />);
    // The note is drawn once its parse comes back.
    const link = await waitFor(() => {
      const found = container.querySelector(selector);
      expect(found).not.toBeNull();
      return found;
    });
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...keys });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(bridge.argsOf('plugin:opener|open_url')).toEqual(opened === null ? [] : [{ url: opened }]);
  });
});
