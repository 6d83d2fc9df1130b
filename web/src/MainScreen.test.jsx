import { StrictMode } from 'react';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import App from './App.jsx';
import {
  connected,
  deferred,
  fail,
  installFakeBridge,
  node,
  notConnected,
  queued,
  vaultTree,
} from './fakeBridge.js';

const VAULT = '/home/ada/Vault';

const nestedTree = vaultTree(
  VAULT,
  [
    node('daily', [node('daily/2026', [node('daily/2026/12', [node('daily/2026/12/16.md')])]), node('daily/x.md')]),
    node('notes', [node('notes/plan.md'), node('notes/todo.txt')]),
    node('current-state.md'),
  ],
  4,
  4,
);

async function startMain(handlers) {
  const bridge = installFakeBridge({
    get_vault_config: VAULT,
    read_vault_tree: nestedTree,
    mcp_status: connected,
    connect_mcp: connected,
    ...handlers,
  });
  const view = render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await waitFor(() => expect(view.container.querySelector('.tree')).not.toBeNull());
  await act(async () => {});
  return { bridge, container: view.container };
}

// The name a row shows: its label.
function labelOf(r) {
  return (r.querySelector('.label') ?? r).textContent;
}

function row(container, label) {
  return [...container.querySelectorAll('.row')].find((r) => labelOf(r) === label);
}

function rowLabels(container) {
  return [...container.querySelectorAll('.row')].map(labelOf);
}

describe('tree', () => {
  it('keeps the plural words whatever the counts', async () => {
    const { container } = await startMain({
      read_vault_tree: vaultTree(VAULT, [node('notes', [node('notes/a.md')])], 1, 1),
    });
    expect(container.querySelector('.statusbar').textContent).toBe('1 folders · 1 files');
  });

  it('opens top-level folders only, pads rows by depth and keeps the answer order', async () => {
    const { container } = await startMain();
    expect(rowLabels(container)).toEqual(['daily', '2026', 'x.md', 'notes', 'plan.md', 'todo.txt', 'current-state.md']);
    expect(row(container, 'daily').className).toBe('row dir');
    expect(row(container, 'daily').querySelector('.twisty').textContent).toBe('▾');
    expect(row(container, '2026').querySelector('.twisty').textContent).toBe('▸');
    expect(row(container, 'x.md').className).toBe('row file');
    // A note's row: an empty twisty, which keeps the names of notes and folders aligned, and the label.
    expect(row(container, 'x.md').querySelector('.twisty').textContent).toBe('');
    expect(row(container, 'x.md').querySelector('.label').textContent).toBe('x.md');
    await userEvent.click(row(container, '2026'));
    await userEvent.click(row(container, '12'));
    // Each list carries its depth; the stylesheet turns it into 8, 22, 36, 50 px (measured in the
    // real window by the e2e tree test).
    expect(
      ['daily', '2026', '12', '16.md'].map(
        (label) => row(container, label).closest('ul').style.getPropertyValue('--depth') || '0',
      ),
    ).toEqual(['0', '1', '2', '3']);
  });

  it('reopening a folder shows its subfolders collapsed again', async () => {
    const { container, bridge } = await startMain();
    await userEvent.click(row(container, '2026'));
    expect(row(container, '12')).toBeDefined();
    await userEvent.click(row(container, 'daily'));
    expect(rowLabels(container)).toEqual(['daily', 'notes', 'plan.md', 'todo.txt', 'current-state.md']);
    expect(row(container, 'daily').querySelector('.twisty').textContent).toBe('▸');
    await userEvent.click(row(container, 'daily'));
    expect(row(container, '2026').querySelector('.twisty').textContent).toBe('▸');
    expect(row(container, '12')).toBeUndefined();
    expect(bridge.count('read_vault_file')).toBe(0);
  });
});

describe('opening a file', () => {
  it('shows "Loading…" and marks the row at once, then the text', async () => {
    const read = deferred();
    const { container, bridge } = await startMain({ read_vault_file: () => read.promise });
    expect(container.querySelector('.viewer.empty').textContent).toBe('Select a note to read it.');
    await userEvent.click(row(container, 'todo.txt'));
    expect(container.querySelector('.viewer.empty').textContent).toBe('Loading…');
    expect(row(container, 'todo.txt').className).toBe('row file selected');
    await act(async () => read.resolve('buy  milk\n\tand bread'));
    expect(container.querySelector('.viewer-path').textContent).toBe('notes/todo.txt');
    expect(container.querySelector('pre.raw').textContent).toBe('buy  milk\n\tand bread');
    expect(bridge.argsOf('read_vault_file')).toEqual([{ root: VAULT, path: 'notes/todo.txt' }]);
    // Clicking the selected file again reads it again.
    await userEvent.click(row(container, 'todo.txt'));
    expect(bridge.count('read_vault_file')).toBe(2);
  });

  it('two quick clicks end with the second file', async () => {
    const reads = queued();
    const { container } = await startMain({ read_vault_file: reads.handler });
    await userEvent.click(row(container, 'plan.md'));
    await userEvent.click(row(container, 'current-state.md'));
    expect(row(container, 'plan.md').className).toBe('row file');
    expect(row(container, 'current-state.md').className).toBe('row file selected');
    await act(async () => reads.pending[0].resolve('# Plan'));
    // The first answer shows under the second path until the second arrives.
    expect(container.querySelector('.viewer-path').textContent).toBe('current-state.md');
    await waitFor(() => expect(container.querySelector('.markdown h1').textContent).toBe('Plan'));
    await act(async () => reads.pending[1].resolve('# Current state'));
    await waitFor(() => expect(container.querySelector('.markdown h1').textContent).toBe('Current state'));
  });

  it.each([
    ['a Markdown note', 'plan.md', (c) => [...c.querySelectorAll('.markdown p')].map((p) => p.textContent)],
    ['a text file', 'todo.txt', (c) => [c.querySelector('pre.raw').textContent]],
  ])('a failing read of %s shows the lead-in and the error', async (_case, label, shown) => {
    const error = 'Path escapes the vault: ../secret.md';
    const { container } = await startMain({ read_vault_file: fail(error) });
    await userEvent.click(row(container, label));
    await waitFor(() => expect(container.querySelector('.viewer-path')).not.toBeNull());
    const expected = label.endsWith('.md') ? ['Could not read file:', error] : [`Could not read file:\n\n${error}`];
    await waitFor(() => expect(shown(container)).toEqual(expected));
  });
});

describe('consolidation', () => {
  it('shows progress, then the answer, and re-reads the tree keeping open folders and the open note', async () => {
    const run = deferred();
    let treeAnswer = nestedTree;
    const { container, bridge } = await startMain({
      run_consolidation: () => run.promise,
      read_vault_tree: () => treeAnswer,
      read_vault_file: 'plan text',
    });
    await userEvent.click(row(container, 'notes'));
    await userEvent.click(row(container, '2026'));
    await userEvent.click(row(container, 'x.md'));
    await userEvent.click(container.querySelector('.consolidate-btn'));
    const button = container.querySelector('.consolidate-btn');
    expect([button.textContent, button.disabled]).toEqual(['Consolidating…', true]);
    expect(container.querySelector('.statusbar').textContent).toBe('Consolidating the vault…');
    treeAnswer = vaultTree(
      VAULT,
      [node('daily', [node('daily/2026', [node('daily/2026/12', [])])]), node('notes', [node('notes/new.md')])],
      4,
      1,
    );
    await act(async () => run.resolve('Folded 2 raw files\nRewrote current-state.md'));
    expect([button.textContent, button.disabled]).toEqual(['Consolidate now', false]);
    const msg = container.querySelector('.consolidate-msg');
    expect(msg.textContent).toBe('Folded 2 raw files\nRewrote current-state.md');
    expect(msg.title).toBe('Folded 2 raw files\nRewrote current-state.md');
    expect(bridge.argsOf('run_consolidation')).toEqual([{ vault: VAULT }]);
    expect(bridge.argsOf('read_vault_tree')).toEqual([{ root: VAULT }, { root: VAULT }]);
    await waitFor(() => expect(rowLabels(container)).toEqual(['daily', '2026', '12', 'notes']));
    expect(row(container, '2026').querySelector('.twisty').textContent).toBe('▾');
    expect(row(container, 'notes').querySelector('.twisty').textContent).toBe('▸');
    // The removed note stays on show; the message keeps the bar instead of the new counts.
    expect(container.querySelector('.viewer-path').textContent).toBe('daily/x.md');
    expect(container.querySelector('.markdown').textContent).toBe('plan text');
    expect(bridge.count('read_vault_file')).toBe(1);
  });

  it('on failure shows the error and does not re-read the tree', async () => {
    const { container, bridge } = await startMain({ run_consolidation: fail('consolidate.sh exited with status 2') });
    await userEvent.click(container.querySelector('.consolidate-btn'));
    await waitFor(() =>
      expect(container.querySelector('.statusbar').textContent).toBe(
        'Consolidation failed: consolidate.sh exited with status 2',
      ),
    );
    expect(bridge.count('read_vault_tree')).toBe(1);
    expect(container.querySelector('.consolidate-btn').disabled).toBe(false);
  });

  it('a failing re-read leaves the tree and shows no error', async () => {
    let second = false;
    const { container } = await startMain({
      run_consolidation: 'done',
      read_vault_tree: () => (second ? Promise.reject('gone') : ((second = true), nestedTree)),
    });
    await userEvent.click(container.querySelector('.consolidate-btn'));
    await act(async () => {});
    expect(container.querySelector('.statusbar').textContent).toBe('done');
    expect(container.querySelector('.sidebar .error')).toBeNull();
    expect(rowLabels(container)).toContain('current-state.md');
  });
});

describe('agent button', () => {
  it('reads "Checking…" and is disabled while connecting, with the previous status as tooltip', async () => {
    const connects = queued();
    const { container, bridge } = await startMain({ mcp_status: notConnected, connect_mcp: connects.handler });
    const button = container.querySelector('.mcp-status');
    expect([button.textContent, button.disabled]).toEqual(['Checking…', true]);
    expect(button.title).toBe('Connect this vault to your AI agents (Claude Code, Codex).');
    await act(async () => connects.pending[0].resolve(notConnected));
    expect(button.disabled).toBe(false);
    expect([...button.querySelectorAll('.mcp-agent')].map((a) => a.className)).toEqual(['mcp-agent', 'mcp-agent']);
    expect(button.title).toBe('Claude Code: not connected\nCodex: not installed');

    await userEvent.click(button);
    expect([button.textContent, button.disabled]).toEqual(['Checking…', true]);
    expect(button.title).toBe('Claude Code: not connected\nCodex: not installed');
    expect(bridge.argsOf('connect_mcp')).toEqual([{ vault: VAULT }, { vault: VAULT }]);
    await act(async () => connects.pending[1].resolve(connected));
    expect(button.textContent).toBe('Claude CodeCodex');
    expect(button.title).toBe('Claude Code: connected (user scope)\nCodex: not installed\nClick to re-check.');
  });

  it('has a name that says the state, as its tooltip does', async () => {
    const connects = queued();
    await startMain({ mcp_status: notConnected, connect_mcp: connects.handler });
    const name = () => screen.getByRole('button', { name: /Agents|Checking|Claude Code/ }).getAttribute('aria-label');
    const cases = [
      ['checking, nothing known', null, 'Checking… Connect this vault to your AI agents (Claude Code, Codex).'],
      ['none connected', notConnected, 'Claude Code: not connected, Codex: not installed.'],
      ['checking again', 'click', 'Checking… Claude Code: not connected, Codex: not installed.'],
      ['one connected', connected, 'Claude Code: connected (user scope), Codex: not installed. Click to re-check.'],
      ['connect failed', 'click', null],
      ['no status', 'fail', 'Agents Connect this vault to your AI agents (Claude Code, Codex).'],
    ];
    let pending = 0;
    for (const [what, step, expected] of cases) {
      if (step === 'click') await userEvent.click(screen.getByRole('button', { name: /Agents|Checking|Claude Code/ }));
      else if (step === 'fail') await act(async () => connects.pending[pending++].reject('No AI agent installed'));
      else if (step !== null) await act(async () => connects.pending[pending++].resolve(step));
      if (expected !== null) expect([what, name()]).toEqual([what, expected]);
    }
    expect(screen.getByRole('button', { name: /^Agents Connect this vault/ }).textContent).toBe('Agents');
  });
});

describe('keyboard and screen readers', () => {
  it('makes the status bar a polite live region and the note pane a stop of Tab after the tree', async () => {
    const { container } = await startMain();
    const bar = screen.getByRole('status');
    expect(bar).toBe(container.querySelector('footer.statusbar'));
    expect(bar.getAttribute('aria-live')).toBe('polite');
    expect(bar.textContent).toBe('4 folders · 4 files');

    await userEvent.click(row(container, 'plan.md'));
    const user = userEvent.setup();
    await user.tab();
    expect(document.activeElement).toBe(container.querySelector('main.content'));
    await user.tab({ shift: true });
    expect(labelOf(document.activeElement)).toBe('plan.md');
  });

  it('goes back to "Agents" with the neutral tooltip when a connect fails', async () => {
    let fails = false;
    const { container } = await startMain({
      connect_mcp: () => (fails ? Promise.reject('No AI agent installed') : connected),
    });
    const button = container.querySelector('.mcp-status');
    expect(button.querySelector('.mcp-agent.ok')).not.toBeNull();
    fails = true;
    await userEvent.click(button);
    await waitFor(() => expect(button.textContent).toBe('Agents'));
    expect(button.title).toBe('Connect this vault to your AI agents (Claude Code, Codex).');
    expect(container.textContent).not.toContain('No AI agent installed');
    expect(button.querySelector('.mcp-dot').getAttribute('aria-hidden')).toBe('true');
  });
});
