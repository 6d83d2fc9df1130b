// The page's side of the Markdown parse. The parser's code is in the page once, as the source of the
// worker (built by vite.config.js), and is evaluated only when a note is first parsed: in a worker,
// or, where no worker can run, on the page itself, where it works the same way in timer tasks.
import { source } from 'virtual:markdown-worker';

let sourceUrl = null;

function realWorker() {
  if (typeof Worker === 'undefined') return null;
  try {
    sourceUrl ??= URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    return new Worker(sourceUrl);
  } catch {
    return null;
  }
}

// The worker's own code, run on the page: the same messages, handed over in tasks of their own.
class PageWorker {
  constructor() {
    const scope = {
      inPage: true,
      postMessage: (data) => setTimeout(() => this.onmessage?.({ data }), 0),
    };
    // eslint-disable-next-line no-new-func
    new Function('self', source)(scope);
    this.scope = scope;
    this.onmessage = null;
  }

  postMessage(data) {
    setTimeout(() => this.scope.onmessage({ data }), 0);
  }

  terminate() {
    this.scope.onmessage({ data: {} });
    this.onmessage = null;
  }
}

// One worker parses at a time. While a long note is parsed a second one waits, started, for the next
// note: a note chosen while another is still being parsed ends that worker and goes to the waiting
// one, so a click never waits behind a parse nobody wants any more, nor for a worker to start.
let worker = null;
let spare = null;
let busy = false;
let broken = false;
let onPage = null;
let nextId = 0;

// A long note's stretches are shared between the worker and these helpers, each parsing its part at
// the same time, and drawn in order as they come: a note of a few pages is then drawn in the time its
// longest part takes. A core is left to the page and one to the web view's own work.
const cores = typeof navigator === 'undefined' ? 1 : (navigator.hardwareConcurrency ?? 1);
const HELPERS = Math.max(0, Math.min(3, cores - 2));
// A note shorter than the first is parsed by the worker alone, its first stretch being most of it; so
// is one longer than the second, whose text each helper would have to be sent and to cut again, which
// held the page up more than the shared start saved.
const SHARED_FROM = 12_288;
const SHARED_UNTIL = 1_048_576;
const helpers = [];

const make = () => (broken ? null : realWorker());
const lengthOf = (text) => (typeof text === 'string' ? text.length : text.reduce((sum, piece) => sum + piece.length, 0));

// Starts the worker for the next note, unless it is there or none can run.
export function warmUp() {
  worker ??= make();
  if (worker === null) broken = true;
}

function pageWorker() {
  onPage ??= new PageWorker();
  return onPage;
}

// The helpers there are, started where there are fewer than there may be.
function team() {
  while (helpers.length < HELPERS) {
    const helper = make();
    if (helper === null) break;
    helpers.push({ worker: helper, busy: false });
  }
  return helpers;
}

// Ends the helpers still parsing a note that nobody waits for any more.
function endBusyHelpers() {
  for (let at = helpers.length - 1; at >= 0; at -= 1) {
    if (!helpers[at].busy) continue;
    helpers[at].worker.terminate();
    helpers.splice(at, 1);
  }
}

// Parses `text` (a string, or the pieces it arrived in) and hands over the pieces to draw as they
// come, `done` with the last. Answers a function that stops the hand-over.
export function parseNote(text, deliver) {
  if (busy && worker !== null) {
    worker.terminate();
    worker = spare;
    spare = null;
  }
  endBusyHelpers();
  worker ??= make();
  const id = (nextId += 1);
  let stopped = false;
  let finished = false;
  // The stretches come in any order from the parsers sharing them, and are handed over in order:
  // `next` is the next one's place. A parse started again after a failure hands over only those
  // not handed over before.
  const received = new Map();
  let next = 0;
  let parsers = [];
  let idle = 0;
  const handOver = () => {
    while (!finished && received.has(next)) {
      const { pieces, last } = received.get(next);
      received.delete(next);
      next += 1;
      finished = last;
      deliver(pieces, last);
    }
    // An empty note has no stretch, and the last one of a note may come before the others end.
    if (!finished && idle === parsers.length) {
      finished = true;
      deliver([], true);
    }
  };
  const receive = (member) => (event) => {
    const { data } = event;
    if (data.id !== id) return;
    if (data.idle) {
      if (member.worker === worker) busy = false;
      member.busy = false;
      idle += 1;
    }
    if (stopped) return;
    // A long note: the next one chosen may come before its parse ends.
    if (member.worker === worker && data.more) spare ??= make();
    if (!data.idle && data.index >= next) received.set(data.index, data);
    handOver();
  };
  const start = (members) => {
    parsers = members;
    idle = 0;
    members.forEach((member, part) => {
      member.busy = true;
      member.worker.onmessage = receive(member);
      member.worker.postMessage({ id, text, part, of: members.length });
    });
  };
  const own = worker ?? pageWorker();
  const length = lengthOf(text);
  const shared = own !== onPage && length >= SHARED_FROM && length <= SHARED_UNTIL ? team() : [];
  const members = [{ worker: own, busy: false }, ...shared];
  if (own !== onPage) {
    busy = true;
    // A worker that cannot start or fails still leaves the note readable: parsed on the page.
    const fail = (event) => {
      event.preventDefault?.();
      for (const member of members) member.worker.terminate();
      if (worker === own) worker = null;
      helpers.length = 0;
      spare?.terminate();
      spare = null;
      busy = false;
      broken = true;
      if (stopped) return;
      received.clear();
      start([{ worker: pageWorker(), busy: false }]);
    };
    for (const member of members) member.worker.onerror = fail;
  }
  start(members);
  return () => {
    stopped = true;
  };
}
