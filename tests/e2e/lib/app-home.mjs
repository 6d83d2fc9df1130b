// A private home for one run of the desktop app: its configuration folder, a fake login shell that
// tells where the fake `claude` and `codex` programs lie, and those programs. Nothing outside the
// temporary folder is read or written, and the real agents are never started.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTempHome } from './webdriver.mjs';

function script(path, text) {
  writeFileSync(path, text);
  chmodSync(path, 0o755);
}

// `claude mcp add/remove` as far as the desktop core uses them: the registration lands in
// ~/.claude.json where the status check looks for it, and every call is logged.
const FAKE_CLAUDE = `#!/bin/sh
printf '%s\\n' "$*" >> "$HOME/claude-calls.log"
if [ "$1 $2" = "mcp add" ]; then
  vault=""
  for arg in "$@"; do
    case "$arg" in RECOLLECTAR_VAULT=*) vault="\${arg#RECOLLECTAR_VAULT=}" ;; esac
  done
  printf '{"mcpServers":{"recollectar":{"type":"stdio","env":{"RECOLLECTAR_VAULT":"%s"}}}}\\n' "$vault" > "$HOME/.claude.json"
  echo "Added stdio MCP server recollectar to user config"
  exit 0
fi
if [ "$1 $2" = "mcp remove" ]; then
  if [ "$5" = "user" ] && grep -q recollectar "$HOME/.claude.json" 2>/dev/null; then
    printf '{"mcpServers":{}}\\n' > "$HOME/.claude.json"
    exit 0
  fi
  echo "No MCP server named \\"recollectar\\" in $5 scope" >&2
  exit 1
fi
exit 0
`;

const FAKE_CODEX = `#!/bin/sh
printf '%s\\n' "$*" >> "$HOME/codex-calls.log"
exit 0
`;

// Answers exactly the desktop core's question, \`-lic "command -v NAME"\`; the programs found are the
// ones listed in agents.txt, so a test can hide them.
const FAKE_LOGIN_SHELL = `#!/bin/sh
printf '%s\\n' "$*" >> "$HOME/shell-calls.log"
[ "$1" = "-lic" ] || exit 2
name="\${2#command -v }"
grep -qx "$name" "$HOME/agents.txt" 2>/dev/null || exit 1
printf '%s\\n' "$HOME/agents/$name"
`;

// Stands in for the default browser and mail client: GIO finds it through mimeapps.list.
const FAKE_BROWSER = `#!/bin/sh
printf '%s\\n' "$1" >> "$HOME/browser-calls.log"
`;

function registerFakeBrowser(temp) {
  const apps = join(temp.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  script(join(temp.dir, 'fake-browser'), FAKE_BROWSER);
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${join(temp.dir, 'fake-browser')} %u\n` +
      `MimeType=${schemes.join(';')};\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(temp.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=fake-browser.desktop\n`).join('')}`,
  );
}

export function makeHome({ agents = ['claude', 'codex'] } = {}) {
  const temp = makeTempHome();
  const home = temp.dir;
  mkdirSync(join(home, 'agents'));
  script(join(home, 'agents', 'claude'), FAKE_CLAUDE);
  script(join(home, 'agents', 'codex'), FAKE_CODEX);
  script(join(home, 'login-shell'), FAKE_LOGIN_SHELL);
  writeFileSync(join(home, 'agents.txt'), agents.map((a) => `${a}\n`).join(''));
  registerFakeBrowser(temp);
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Test Owner\n\temail = owner@example.com\n');
  return {
    ...temp,
    env: {
      ...temp.env,
      SHELL: join(home, 'login-shell'),
      GIT_CONFIG_NOSYSTEM: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    },
    calls: (program) => {
      const log = join(home, `${program}-calls.log`);
      return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

// Writes the settings file as a finished setup leaves it, so the app starts on the main screen with
// `vault`.
export function rememberVault(home, vault) {
  const dir = join(home.env.XDG_CONFIG_HOME, 'com.recollectar.desktop');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'config.json'), `{\n  "vault": ${JSON.stringify(vault)}\n}`);
}
