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

const make = () => (broken ? null : realWorker());

// Starts the worker for the next note, unless it is there or none can run.
export function warmUp() {
  worker ??= make();
  if (worker === null) broken = true;
}

function pageWorker() {
  onPage ??= new PageWorker();
  return onPage;
}

// Parses `text` (a string, or the pieces it arrived in) and hands over the pieces to draw as they
// come, `done` with the last. Answers a function that stops the hand-over.
export function parseNote(text, deliver) {
  if (busy && worker !== null) {
    worker.terminate();
    worker = spare;
    spare = null;
  }
  worker ??= make();
  const id = (nextId += 1);
  let stopped = false;
  // Messages handed over, and seen from the parse now running: one started again after a failure
  // hands over only what the failed one had not.
  let delivered = 0;
  let seen = 0;
  const own = worker ?? pageWorker();
  const receive = (event) => {
    if (event.data.id !== id) return;
    if (own === worker && event.data.done) busy = false;
    if (stopped) return;
    // A long note: the next one chosen may come before its parse ends.
    if (own === worker && event.data.more) spare ??= make();
    seen += 1;
    if (seen <= delivered) return;
    delivered = seen;
    deliver(event.data.pieces, event.data.done);
  };
  own.onmessage = receive;
  if (own !== onPage) {
    busy = true;
    // A worker that cannot start or fails still leaves the note readable: parsed on the page.
    own.onerror = (event) => {
      event.preventDefault?.();
      own.terminate();
      if (worker === own) worker = null;
      spare?.terminate();
      spare = null;
      busy = false;
      broken = true;
      if (stopped) return;
      seen = 0;
      const page = pageWorker();
      page.onmessage = receive;
      page.postMessage({ id, text });
    };
  }
  own.postMessage({ id, text });
  return () => {
    stopped = true;
  };
}
