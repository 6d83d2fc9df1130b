import { useEffect, useRef, useState } from 'react';
import { errorText, invoke, invokeText, pickFolder } from './bridge.js';
import Loopmark from './Loopmark.jsx';
import TreeView from './TreeView.jsx';
import Viewer from './Viewer.jsx';

const PICKER_TITLES = {
  create: 'Choose where to create your vault',
  adopt: 'Choose an existing folder to use as your vault',
};

const NEUTRAL_AGENT_TOOLTIP = 'Connect this vault to your AI agents (Claude Code, Codex).';

const agentLines = (agentStatus) => agentStatus.agents.map((agent) => `${agent.name}: ${agent.message}`);

export function agentTooltip(agentStatus) {
  if (!agentStatus) return NEUTRAL_AGENT_TOOLTIP;
  const lines = agentLines(agentStatus);
  if (agentStatus.any_connected) lines.push('Click to re-check.');
  return lines.join('\n');
}

// What a screen reader says for the agent button: the word it shows while checking or with no status,
// then the state as its tooltip gives it, the agents' lines read as one sentence.
export function agentButtonName(agentStatus, checking) {
  const shown = checking ? 'Checking…' : agentStatus ? null : 'Agents';
  let state = NEUTRAL_AGENT_TOOLTIP;
  if (agentStatus) {
    state = `${agentLines(agentStatus).join(', ')}.`;
    if (agentStatus.any_connected) state += ' Click to re-check.';
  }
  return shown ? `${shown} ${state}` : state;
}

function readyMessage(path) {
  return `Vault ready at ${path}. Drop notes or files into the raw/ folder, then click Consolidate to fold them in.`;
}

export default function App() {
  const [phase, setPhase] = useState('loading');
  const [vault, setVault] = useState(null);
  const [tree, setTree] = useState(null);
  const [treeError, setTreeError] = useState(null);
  const [selectedPath, setSelectedPath] = useState(null);
  const [content, setContent] = useState('');
  const [contentLoading, setContentLoading] = useState(false);
  const [consolidating, setConsolidating] = useState(false);
  const [statusMessage, setStatusMessage] = useState(null);
  const [settingUp, setSettingUp] = useState(false);
  const [setupError, setSetupError] = useState(null);
  const [agentStatus, setAgentStatus] = useState(null);
  const [agentsChecking, setAgentsChecking] = useState(false);
  const [detectedAgents, setDetectedAgents] = useState(null);
  const autoConnectTried = useRef(false);

  // Strict mode runs every effect twice on mount; these keep each start-up command to the one call
  // a run makes.
  const configAsked = useRef(false);
  const treeReadFor = useRef(null);
  const agentsDetected = useRef(false);

  async function connectAgents(target) {
    const toConnect = target ?? vault;
    if (!toConnect) return;
    setAgentsChecking(true);
    try {
      setAgentStatus(await invoke('connect_mcp', { vault: toConnect }));
    } catch {
      setAgentStatus(null);
    } finally {
      setAgentsChecking(false);
    }
  }

  useEffect(() => {
    if (configAsked.current) return;
    configAsked.current = true;
    invoke('get_vault_config', {}).then(
      (remembered) => {
        if (typeof remembered === 'string' && remembered !== '') {
          setVault(remembered);
          setPhase('ready');
        } else {
          setPhase('onboarding');
        }
      },
      (err) => {
        setTreeError(errorText(err));
        setPhase('onboarding');
      },
    );
  }, []);

  useEffect(() => {
    if (vault === null || treeReadFor.current === vault) return;
    treeReadFor.current = vault;
    invoke('read_vault_tree', { root: vault }).then(
      (answer) => {
        setTree(answer);
        setTreeError(null);
      },
      (err) => setTreeError(errorText(err)),
    );
  }, [vault]);

  useEffect(() => {
    if (phase !== 'onboarding' || detectedAgents !== null || agentsDetected.current) return;
    agentsDetected.current = true;
    invoke('detect_agents', {}).then(
      (agents) => setDetectedAgents(Array.isArray(agents) ? agents : []),
      () => setDetectedAgents([]),
    );
  }, [phase, detectedAgents]);

  useEffect(() => {
    if (phase !== 'ready' || !vault || autoConnectTried.current) return;
    autoConnectTried.current = true;
    invoke('mcp_status', {}).then(
      (status) => {
        if (status && status.any_connected === true) setAgentStatus(status);
        else connectAgents();
      },
      () => connectAgents(),
    );
    // connectAgents reads the vault of this render, which is the one this check is for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, vault]);

  async function setupVault(mode) {
    setSettingUp(true);
    setSetupError(null);
    try {
      const picked = await pickFolder(PICKER_TITLES[mode]);
      if (typeof picked !== 'string' || picked === '') return;
      await invoke(mode === 'create' ? 'create_vault' : 'adopt_vault', { path: picked });
      await invoke('set_vault_config', { path: picked });
      setVault(picked);
      setPhase('ready');
      setStatusMessage(readyMessage(picked));
      connectAgents(picked);
    } catch (err) {
      setSetupError(errorText(err));
    } finally {
      setSettingUp(false);
    }
  }

  async function openFile(path) {
    if (!vault) return;
    setSelectedPath(path);
    setContentLoading(true);
    try {
      setContent(await invokeText('read_vault_file', { root: vault, path }));
    } catch (err) {
      setContent(`Could not read file:\n\n${errorText(err)}`);
    } finally {
      setContentLoading(false);
    }
  }

  async function consolidateVault() {
    if (!vault) return;
    setConsolidating(true);
    setStatusMessage('Consolidating the vault…');
    try {
      setStatusMessage(await invoke('run_consolidation', { vault }));
      invoke('read_vault_tree', { root: vault }).then(setTree, () => {});
    } catch (err) {
      setStatusMessage(`Consolidation failed: ${errorText(err)}`);
    } finally {
      setConsolidating(false);
    }
  }

  if (phase === 'loading') return <div className="splash">Loading…</div>;

  if (phase === 'onboarding') {
    return (
      <Onboarding
        detectedAgents={detectedAgents}
        settingUp={settingUp}
        setupError={setupError}
        onSetup={setupVault}
      />
    );
  }

  return (
    <div className="app">
      <header className="header">
        <div className="brand">
          <Loopmark size={22} />
          <span className="wordmark">RECOLLECTAR</span>
        </div>
        <span className="vault-path" title={vault ?? ''}>
          {vault ?? ''}
        </span>
        <button
          type="button"
          className="mcp-status"
          title={agentTooltip(agentStatus)}
          aria-label={agentButtonName(agentStatus, agentsChecking)}
          disabled={agentsChecking}
          onClick={() => connectAgents()}
        >
          {agentsChecking || agentStatus === null ? (
            <span className="mcp-agent">
              <span className="mcp-dot" aria-hidden="true" />
              {agentsChecking ? 'Checking…' : 'Agents'}
            </span>
          ) : (
            agentStatus.agents.map((agent) => (
              <span key={agent.name} className={agent.connected ? 'mcp-agent ok' : 'mcp-agent'}>
                <span className="mcp-dot" aria-hidden="true" />
                {agent.name}
              </span>
            ))
          )}
        </button>
        <button
          type="button"
          className="consolidate-btn"
          title="Run a consolidation pass: fold raw/ files and daily logs into current-state.md."
          disabled={consolidating}
          onClick={consolidateVault}
        >
          {consolidating ? 'Consolidating…' : 'Consolidate now'}
        </button>
      </header>
      <div className="body">
        <aside className="sidebar">
          {treeError && <div className="error">{treeError}</div>}
          {tree && <TreeView nodes={tree.nodes} selected={selectedPath} onSelect={openFile} />}
        </aside>
        {/* The note pane takes the focus, so that a note is read and scrolled from the keyboard. */}
        <main className="content" tabIndex={0}>
          <Viewer path={selectedPath} content={content} loading={contentLoading} />
        </main>
      </div>
      {/* Consolidation reports its result here: said to a screen reader once it is idle. */}
      <footer className="statusbar" role="status" aria-live="polite">
        <StatusLine statusMessage={statusMessage} tree={tree} treeError={treeError} />
      </footer>
    </div>
  );
}

function StatusLine({ statusMessage, tree, treeError }) {
  if (statusMessage) {
    return (
      <span className="consolidate-msg" title={statusMessage}>
        {statusMessage}
      </span>
    );
  }
  if (tree) return `${tree.stats.folders} folders · ${tree.stats.files} files`;
  if (treeError) return 'vault unavailable';
  return 'loading…';
}

function Onboarding({ detectedAgents, settingUp, setupError, onSetup }) {
  // The buttons are disabled while the picker is open, which takes the focus from the one that was
  // pressed; when the setup ends on this screen (a cancel or an error) the focus goes back to it.
  const opener = useRef(null);
  useEffect(() => {
    if (settingUp || opener.current === null) return;
    opener.current.focus();
    opener.current = null;
  }, [settingUp]);

  function start(event, mode) {
    opener.current = event.currentTarget;
    onSetup(mode);
  }

  return (
    <div className="onboarding">
      <div className="onboarding-card">
        <div className="brand-lg">
          <Loopmark size={34} />
          <span className="wordmark-lg">RECOLLECTAR</span>
        </div>
        <h1>
          Give your AI a memory
          <br />
          that lasts.
        </h1>
        <p>
          A vault of plain markdown your agent reads and keeps up to date. It lives on your Mac and stays
          yours.
        </p>
        {detectedAgents !== null && <DetectedAgents agents={detectedAgents} />}
        <div className="onboarding-actions">
          <button type="button" disabled={settingUp} onClick={(event) => start(event, 'create')}>
            Create new vault
          </button>
          <button type="button" className="link" disabled={settingUp} onClick={(event) => start(event, 'adopt')}>
            or use an existing folder
          </button>
        </div>
        {settingUp ? (
          <div className="hint">Setting up…</div>
        ) : (
          <div className="reassure">LOCAL · PLAIN MARKDOWN · YOURS</div>
        )}
        {setupError && <div className="error">{setupError}</div>}
      </div>
    </div>
  );
}

function DetectedAgents({ agents }) {
  if (!agents.some((agent) => agent.installed)) {
    return (
      <div className="req-warn">
        No AI agent detected on your Mac. Install Claude Code or Codex and sign in, then reopen Recollectar so
        it can connect.
      </div>
    );
  }
  return (
    <div className="requirements">
      <span className="req-label">Detected on your Mac</span>
      <div className="req-agents">
        {agents.map((agent) => (
          <span
            key={agent.name}
            className={agent.installed ? 'req-item ok' : 'req-item'}
            title={agent.installed ? `${agent.name} detected` : `${agent.name} not found`}
          >
            <span className="req-dot" aria-hidden="true" />
            {agent.name}
          </span>
        ))}
      </div>
    </div>
  );
}
