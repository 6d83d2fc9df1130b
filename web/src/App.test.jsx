import { StrictMode } from 'react';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import App from './App.jsx';
import { connected, deferred, fail, installFakeBridge, node, notConnected, vaultTree } from './fakeBridge.js';

const VAULT = '/home/ada/Vault';
const smallTree = vaultTree(VAULT, [node('notes', [node('notes/a.md')])], 1, 1);

// The page runs in strict mode, which doubles effects on mount: render it the same way so a
// start-up command sent twice shows up here.
function renderApp() {
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

// Lets every answer already given reach the page.
async function settle() {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

describe('start-up with a remembered vault', () => {
  it('reads the tree and the status, and connects nothing when an agent is connected', async () => {
    const bridge = installFakeBridge({
      get_vault_config: VAULT,
      read_vault_tree: smallTree,
      mcp_status: connected,
    });
    const { container } = renderApp();
    expect(container.querySelector('.splash').textContent).toBe('Loading…');
    await screen.findByText('1 folders · 1 files');
    await settle();
    expect(bridge.names()).toEqual(['get_vault_config', 'read_vault_tree', 'mcp_status']);
    expect(bridge.calls[0].args).toEqual({});
    expect(bridge.argsOf('read_vault_tree')).toEqual([{ root: VAULT }]);
    const agents = [...container.querySelectorAll('.mcp-status .mcp-agent')];
    expect(agents.map((a) => [a.textContent, a.className])).toEqual([
      ['Claude Code', 'mcp-agent ok'],
      ['Codex', 'mcp-agent'],
    ]);
    expect(container.querySelector('.mcp-status').title).toBe(
      'Claude Code: connected (user scope)\nCodex: not installed\nClick to re-check.',
    );
    expect(container.querySelector('.vault-path').textContent).toBe(VAULT);
    expect(container.querySelector('.vault-path').title).toBe(VAULT);
  });

  it.each([
    ['no agent is connected', () => notConnected],
    ['the status check fails', fail('status broke')],
  ])('connects the vault exactly once when %s', async (_case, mcpStatus) => {
    const bridge = installFakeBridge({
      get_vault_config: VAULT,
      read_vault_tree: smallTree,
      mcp_status: mcpStatus,
      connect_mcp: connected,
    });
    const { container } = renderApp();
    await waitFor(() => expect(container.querySelector('.mcp-agent.ok')).not.toBeNull());
    await settle();
    expect(bridge.names()).toEqual(['get_vault_config', 'read_vault_tree', 'mcp_status', 'connect_mcp']);
    expect(bridge.argsOf('connect_mcp')).toEqual([{ vault: VAULT }]);
  });

  it('shows the tree error in the sidebar and "vault unavailable" when the tree cannot be read', async () => {
    installFakeBridge({
      get_vault_config: VAULT,
      read_vault_tree: fail(`Vault root is not a directory: ${VAULT}`),
      mcp_status: connected,
    });
    const { container } = renderApp();
    await screen.findByText('vault unavailable');
    expect(container.querySelector('.sidebar .error').textContent).toBe(
      `Vault root is not a directory: ${VAULT}`,
    );
    expect(container.querySelector('.sidebar .tree')).toBeNull();
  });

  it('shows "loading…" on the status bar until the tree answers', async () => {
    const tree = deferred();
    installFakeBridge({ get_vault_config: VAULT, read_vault_tree: () => tree.promise, mcp_status: connected });
    const { container } = renderApp();
    await waitFor(() => expect(container.querySelector('.statusbar').textContent).toBe('loading…'));
    await act(async () => tree.resolve(smallTree));
    expect(container.querySelector('.statusbar').textContent).toBe('1 folders · 1 files');
  });
});

describe('first run', () => {
  it.each([
    ['null', () => null],
    ['an empty text', () => ''],
    ['a failure', fail('config.json is broken')],
  ])('shows onboarding and asks for the agents once when the config answers %s', async (_case, answer) => {
    const bridge = installFakeBridge({ get_vault_config: answer, detect_agents: [] });
    const { container } = renderApp();
    await screen.findByText('Give your AI a memory', { exact: false });
    await settle();
    expect(bridge.names()).toEqual(['get_vault_config', 'detect_agents']);
    // The config's error is kept for the sidebar, never shown on onboarding.
    expect(container.querySelector('.error')).toBeNull();
    expect(container.querySelector('h1').innerHTML).toBe('Give your AI a memory<br>that lasts.');
    expect(container.querySelector('.onboarding-card p').textContent).toBe(
      'A vault of plain markdown your agent reads and keeps up to date. It lives on your Mac and stays yours.',
    );
  });

  it('shows neither the agents nor the notice until the detection answers', async () => {
    const detection = deferred();
    const { container } = (() => {
      installFakeBridge({ get_vault_config: null, detect_agents: () => detection.promise });
      return renderApp();
    })();
    await screen.findByText('Create new vault');
    expect(container.querySelector('.requirements')).toBeNull();
    expect(container.querySelector('.req-warn')).toBeNull();
    await act(async () => detection.resolve([{ name: 'Codex', installed: true }]));
    expect(container.querySelector('.requirements')).not.toBeNull();
  });

  const NOTICE =
    'No AI agent detected on your Mac. Install Claude Code or Codex and sign in, then reopen Recollectar so it can connect.';

  it.each([
    [
      'both installed',
      () => [
        { name: 'Claude Code', installed: true },
        { name: 'Codex', installed: true },
      ],
      [
        ['Claude Code', 'req-item ok', 'Claude Code detected'],
        ['Codex', 'req-item ok', 'Codex detected'],
      ],
    ],
    [
      'one installed',
      () => [
        { name: 'Claude Code', installed: false },
        { name: 'Codex', installed: true },
      ],
      [
        ['Claude Code', 'req-item', 'Claude Code not found'],
        ['Codex', 'req-item ok', 'Codex detected'],
      ],
    ],
    [
      'none installed',
      () => [
        { name: 'Claude Code', installed: false },
        { name: 'Codex', installed: false },
      ],
      null,
    ],
    ['an empty list', () => [], null],
    ['a failing detection', fail('login shell missing'), null],
  ])('with %s shows the right agents or the notice', async (_case, detect, items) => {
    installFakeBridge({ get_vault_config: null, detect_agents: detect });
    const { container } = renderApp();
    await waitFor(() =>
      expect(container.querySelector('.requirements, .req-warn')).not.toBeNull(),
    );
    if (items === null) {
      expect(container.querySelector('.requirements')).toBeNull();
      expect(container.querySelector('.req-warn').textContent).toBe(NOTICE);
    } else {
      expect(container.querySelector('.req-warn')).toBeNull();
      expect(container.querySelector('.req-label').textContent).toBe('Detected on your Mac');
      const shown = [...container.querySelectorAll('.req-item')].map((el) => [
        el.textContent,
        el.className,
        el.title,
      ]);
      expect(shown).toEqual(items);
      expect(container.querySelector('.req-dot').getAttribute('aria-hidden')).toBe('true');
    }
  });
});

describe('setting up a vault', () => {
  const PICKED = '/home/ada/New Vault';

  function setupBridge(overrides = {}) {
    return installFakeBridge({
      get_vault_config: null,
      detect_agents: [{ name: 'Claude Code', installed: true }],
      'plugin:dialog|open': PICKED,
      create_vault: 'Vault created',
      adopt_vault: 'Vault adopted',
      set_vault_config: null,
      read_vault_tree: vaultTree(PICKED, [], 3, 3),
      mcp_status: connected,
      connect_mcp: connected,
      ...overrides,
    });
  }

  it.each([
    ['Create new vault', 'create_vault', 'Choose where to create your vault'],
    ['or use an existing folder', 'adopt_vault', 'Choose an existing folder to use as your vault'],
  ])('"%s" picks a folder, runs %s, remembers it and connects the agents', async (label, command, title) => {
    const bridge = setupBridge();
    const { container } = renderApp();
    await userEvent.click(await screen.findByText(label));
    await screen.findByText('RECOLLECTAR', { selector: '.wordmark' });
    await settle();
    expect(bridge.calls.slice(2)).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { directory: true, title } } },
      { cmd: command, args: { path: PICKED } },
      { cmd: 'set_vault_config', args: { path: PICKED } },
      { cmd: 'connect_mcp', args: { vault: PICKED } },
      { cmd: 'read_vault_tree', args: { root: PICKED } },
      { cmd: 'mcp_status', args: {} },
    ]);
    // The setup's message holds the status bar, not the counts.
    const message = `Vault ready at ${PICKED}. Drop notes or files into the raw/ folder, then click Consolidate to fold them in.`;
    expect(container.querySelector('.statusbar').textContent).toBe(message);
    expect(container.querySelector('.consolidate-msg').title).toBe(message);
    expect(container.querySelector('.vault-path').textContent).toBe(PICKED);
  });

  it('disables both buttons and shows "Setting up…" while the picker is open', async () => {
    const picker = deferred();
    setupBridge({ 'plugin:dialog|open': () => picker.promise });
    const { container } = renderApp();
    await userEvent.click(await screen.findByText('Create new vault'));
    const buttons = [...container.querySelectorAll('.onboarding-actions button')];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    expect(container.querySelector('.hint').textContent).toBe('Setting up…');
    expect(container.querySelector('.reassure')).toBeNull();
    await act(async () => picker.resolve(null));
    expect(buttons.map((b) => b.disabled)).toEqual([false, false]);
    expect(container.querySelector('.reassure').textContent).toBe('LOCAL · PLAIN MARKDOWN · YOURS');
  });

  it('shows a failing create_vault text word for word and stays on onboarding', async () => {
    const refusal = 'Refusing to touch the canonical vault: /home/ada/Zorvik/inner';
    const bridge = setupBridge({ create_vault: fail(refusal) });
    const { container } = renderApp();
    await userEvent.click(await screen.findByText('Create new vault'));
    await waitFor(() => expect(container.querySelector('.error')).not.toBeNull());
    expect(container.querySelector('.onboarding-card .error').textContent).toBe(refusal);
    expect(container.querySelector('.onboarding')).not.toBeNull();
    expect(bridge.count('set_vault_config')).toBe(0);
    expect(container.querySelector('.onboarding-actions button').disabled).toBe(false);
  });

  it.each([
    ['the picker', { 'plugin:dialog|open': fail('dialog failed') }, 'dialog failed'],
    ['set_vault_config', { set_vault_config: fail('Permission denied (os error 13)') }, 'Permission denied (os error 13)'],
  ])('shows the error of %s and connects nothing', async (_case, overrides, text) => {
    const bridge = setupBridge(overrides);
    const { container } = renderApp();
    await userEvent.click(await screen.findByText('Create new vault'));
    await waitFor(() => expect(container.querySelector('.error')?.textContent).toBe(text));
    await settle();
    expect(bridge.count('connect_mcp')).toBe(0);
    expect(bridge.count('read_vault_tree')).toBe(0);
  });

  it.each([
    ['null', null],
    ['an empty text', ''],
    ['a list', [PICKED]],
  ])('a picker answering %s clears an earlier error and changes nothing else', async (_case, cancel) => {
    let answer = PICKED;
    const bridge = setupBridge({
      'plugin:dialog|open': () => answer,
      adopt_vault: fail('Not a directory: /home/ada/New Vault'),
    });
    const { container } = renderApp();
    await userEvent.click(await screen.findByText('or use an existing folder'));
    await screen.findByText('Not a directory: /home/ada/New Vault');
    answer = cancel;
    await userEvent.click(screen.getByText('Create new vault'));
    await settle();
    expect(container.querySelector('.error')).toBeNull();
    expect(container.querySelector('.onboarding')).not.toBeNull();
    expect(bridge.count('create_vault')).toBe(0);
    expect(container.querySelector('.onboarding-actions button').disabled).toBe(false);
  });

  it.each([
    ['a cancelled picker', 'Create new vault', null, null],
    ['a cancelled picker', 'or use an existing folder', null, null],
    ['a failed setup', 'Create new vault', PICKED, 'Refusing to touch the canonical vault'],
  ])('after %s the focus goes back to "%s"', async (_case, label, picked, refusal) => {
    const picker = deferred();
    setupBridge({
      'plugin:dialog|open': () => picker.promise,
      create_vault: refusal === null ? 'Vault created' : fail(refusal),
    });
    const { container } = renderApp();
    const button = await screen.findByText(label);
    await userEvent.click(button);
    expect(document.activeElement).toBe(button);
    // The web view drops the focus to the page's body as the button is disabled.
    const elsewhere = document.body.appendChild(document.createElement('input'));
    elsewhere.focus();
    elsewhere.remove();
    expect(document.activeElement).toBe(document.body);
    await act(async () => picker.resolve(picked));
    await settle();
    expect(container.querySelector('.error')?.textContent ?? null).toBe(refusal);
    expect(document.activeElement).toBe(button);
  });

  it('keeps the config error in the sidebar until the first tree answer clears it', async () => {
    const tree = deferred();
    setupBridge({
      get_vault_config: fail('config.json: expected value at line 1 column 1'),
      read_vault_tree: () => tree.promise,
    });
    const { container } = renderApp();
    await userEvent.click(await screen.findByText('Create new vault'));
    await waitFor(() => expect(container.querySelector('.sidebar')).not.toBeNull());
    expect(container.querySelector('.sidebar .error').textContent).toBe(
      'config.json: expected value at line 1 column 1',
    );
    await act(async () => tree.resolve(vaultTree(PICKED, [], 0, 0)));
    expect(container.querySelector('.sidebar .error')).toBeNull();
  });
});
