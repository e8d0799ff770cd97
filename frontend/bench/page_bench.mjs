// What the workbench page costs on a long chat: a journal of 10,000 messages written into the
// data root of the real host (headless shell, agent stand-in on PATH), opened in Chromium.
//
// Prints
//   - the time to the first paint of the transcript, once from a click in the sidebar and once
//     from a cold load of the session link;
//   - from a cold load of a message link to the chat's top (its first message) or its middle, the
//     time from the navigation (the page's time origin) until a frame shows that message, against
//     a goal of 250 ms for each set's median: min / median / max of each of VORREL_BENCH_LINK_SETS
//     (3) sets of VORREL_BENCH_SCROLL_RUNS (3) cold loads, with the load average, the longest task
//     of the page before it and the journal read the page asked for first; and from a cold load of
//     the session link scrolled to the top or the middle as soon as its first rows are painted,
//     the time from the navigation until a frame shows the rows there (and from the scroll): min /
//     median / max of VORREL_BENCH_SCROLL_RUNS (3) cold loads, with the load average
//     (the rows above the chat's last page are read in pages as they come into view; where the
//     page reads the whole journal, the time its message came is printed too);
//   - the frame time (mean, p95, max of the intervals between animation frames) while a turn
//     streams at 100 chunks a second, with the long animation frames Chromium reports. The turn
//     is an agent's: short replies between tool steps, so that the view shows the chat's rows
//     around the reply that grows (a single reply taller than the view would leave one row
//     mounted and measure nothing but that row);
//   - how many transcript rows are mounted and in view while the turn streams (sampled during the
//     stream, not after it), and how many DOM updates the transcript takes per second;
//   - the longest frame while a turn streams: min / median / max over the turns, with the load
//     average;
//   - the main thread's own time per stream event in each turn (its tasks, and the scripts, layout
//     and style among them, as Chromium counts them): what a chunk costs the page, which the frame
//     times show only once a frame misses its beat;
//   - the longest frame in the 2 s after a turn's end (the journal is read back then): min /
//     median / max over VORREL_BENCH_TURNS (3) turns, with the load average; and how much the host
//     sent the page from the send to then (its largest message: the read-back).
//
// Run after `make build` (or set VORREL_APP_BIN): `npm run bench:page` in frontend/. Options by
// environment: VORREL_BENCH_MESSAGES (10000), VORREL_BENCH_CHUNKS (600), VORREL_BENCH_CPU_SLOWDOWN
// (a Chromium CPU throttling rate, e.g. 4 for a slow laptop), VORREL_BENCH_PROFILE (a file: the
// page's CPU profile while the reply streams is written there and its busiest functions are
// printed; build the front end with `vite build --minify false` for readable names),
// VORREL_BENCH_ONLY=links (only the cold message links, in about a minute), VORREL_BENCH_ONLY=load
// (only the cold session links scrolled at first paint with VORREL_BENCH_BUSY (10) busy loops
// beside the page, each loop a process that stops by itself; the full run ends with them too),
// VORREL_BENCH_ONLY=stream (only VORREL_BENCH_LOADED_TURNS (3) streaming turns with those busy
// loops beside the page, their longest frames against a goal of 20 ms; the full run streams them
// after its quiet turns), VORREL_BENCH_DIST (a folder built by `npm run build`: the page served
// from it in place of the one the host embeds, so that a change to the page is measured without
// building the host),
// VORREL_BENCH_TRACE (a folder: Chromium performance traces of the cold loads, one more of each
// message link after the counted ones, one more of each cold session link scrolled at first paint
// under the busy loops (its tasks from the first rows' paint on, and each frame over 20 ms in the
// second after them with the tasks in it; VORREL_BENCH_TRACED_LOADS of each, 1), and of the turn's
// end are written there, with the main thread's longest tasks printed and, for each, the
// functions sampled most often in it; with VORREL_BENCH_CPU_SLOWDOWN=3 the work after a turn
// shows as it does on a slow machine), VORREL_BENCH_BREAKDOWN=1 (prints the cold load's requests and
// the commands the page sent the host before the paint, each with its answer's time). It only prints figures:
// a frame budget of 50 ms is reported as kept or missed, never asserted.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startHost, waitFor } from '../e2e/host/harness.mjs';
import { DIST_BROWSER_ARGS, servePageFrom } from './distPage.mjs';

const MESSAGES = Number(process.env.VORREL_BENCH_MESSAGES ?? 10_000);
const CHUNKS = Number(process.env.VORREL_BENCH_CHUNKS ?? 600);
const SLOWDOWN = Number(process.env.VORREL_BENCH_CPU_SLOWDOWN ?? 1);
const PROFILE = process.env.VORREL_BENCH_PROFILE ?? '';
const TRACE = process.env.VORREL_BENCH_TRACE ?? '';
const BREAKDOWN = process.env.VORREL_BENCH_BREAKDOWN === '1';
/** Chunks of one reply between two tool steps: a few lines, so that earlier rows stay in view. */
const SEGMENT = 60;
const BUDGET_MS = 50;
/** Frames longer than this are counted per turn, while streaming and after its end. */
const GOAL_MS = 20;
const SESSION = 's-bench';
const NOW = '2026-03-01T10:00:00Z';

const CODE = ['```ts', 'export function sum(values: number[]): number {', '  let total = 0;',
  '  for (const v of values) total += v;', '  return total;', '}', '```'].join('\n');

/** The n-th stored message: questions and answers with paragraphs, lists, code and tool steps. */
function message(n) {
  const id = `m${n}`;
  const base = { id, thought: null, createdAt: NOW, isError: false };
  if (n % 2 === 0) return { ...base, role: 'user', content: `Question ${n / 2}: how does part ${n % 97} of the parser handle \`${n}\`?` };
  if (n % 23 === 0) return { ...base, role: 'tool', marker: 'tool_step', content: `tool_step|completed|read_file|Read src/part${n % 97}.ts\nsrc/part${n % 97}.ts` };
  const lines = [`Answer ${n}: the **parser** reads the input once and keeps *one* buffer.`];
  if (n % 7 === 1) lines.push('', '- the lexer splits tokens', '- the reader builds nodes', '- the writer prints them');
  if (n % 10 === 3) lines.push('', CODE);
  if (n % 13 === 5) lines.push('', 'A longer paragraph follows so that rows differ in height: '.repeat(4).trim());
  return { ...base, role: 'assistant', content: lines.join('\n') };
}

function seed(host) {
  const projectDir = join(host.base, 'bench-project');
  mkdirSync(projectDir, { recursive: true });
  const project = { id: 'p-bench', name: 'bench', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const row = {
    id: SESSION, projectId: 'p-bench', title: 'Long chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW,
    modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project]));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([row]));
  mkdirSync(join(host.dataRoot, 'sessions', SESSION), { recursive: true });
  const messages = Array.from({ length: MESSAGES }, (_, i) => message(i));
  writeFileSync(join(host.dataRoot, 'sessions', SESSION, 'messages.json'), JSON.stringify(messages));
}

/** The streamed replies: words, a list and a code block, cut into CHUNKS pieces. */
function replyChunks() {
  const words = [];
  for (let i = 0; words.length < CHUNKS; i += 1) {
    if (i % 80 === 40) words.push('\n\n```js\n', `const step${i} = ${i};\n`, '```\n\n');
    else if (i % 50 === 20) words.push('\n- item ', `${i} `);
    else words.push(i % 9 === 0 ? `**word${i}** ` : `word${i} `);
  }
  return words.slice(0, CHUNKS);
}

/** One turn: replies of SEGMENT chunks, each one followed by a tool step that runs and ends. */
function turnSteps() {
  const chunks = replyChunks();
  const steps = [];
  for (let at = 0, k = 0; at < chunks.length; at += SEGMENT, k += 1) {
    steps.push({ chunks: chunks.slice(at, at + SEGMENT), chunkInterval: 0.01, messageId: `reply-${k}` });
    if (at + SEGMENT < chunks.length) {
      steps.push({ toolCall: { toolCallId: `step-${k}`, title: `Read src/part${k}.ts`, kind: 'read' } });
      steps.push({ toolCallUpdate: { toolCallId: `step-${k}`, status: 'completed' } });
    }
  }
  return steps;
}

/** Turns streamed one after another: the frame after a turn's end is taken from each. */
const TURNS = Number(process.env.VORREL_BENCH_TURNS ?? 3);
/** Cold loads of the session link per scroll target (the top, the middle), and of a message link per set. */
const SCROLL_RUNS = Number(process.env.VORREL_BENCH_SCROLL_RUNS ?? 3);
/** Sets of cold message-link loads: the goal is each set's median. */
const LINK_SETS = Number(process.env.VORREL_BENCH_LINK_SETS ?? 3);
/** Only the cold message links (VORREL_BENCH_ONLY=links): the figure the start-up work moves. */
const LINKS_ONLY = process.env.VORREL_BENCH_ONLY === 'links';
const LOADED_ONLY = process.env.VORREL_BENCH_ONLY === 'load';
/** Only the streaming turns under the busy loops (VORREL_BENCH_ONLY=stream). */
const STREAM_ONLY = process.env.VORREL_BENCH_ONLY === 'stream';
/** Turns streamed with the busy loops beside the page, after the quiet ones. */
const LOADED_TURNS = Number(process.env.VORREL_BENCH_LOADED_TURNS ?? 3);
/** A front end built in this tree, served in place of the one the host embeds (bench/distPage.mjs). */
const DIST = process.env.VORREL_BENCH_DIST ?? '';

const scenario = {
  steps: Array.from({ length: (STREAM_ONLY ? 0 : TURNS) + LOADED_TURNS }, (_, t) => [
    { expect: 'session/prompt', noReply: true, as: `turn-${t}` },
    ...turnSteps().map((step) => (step.messageId ? { ...step, messageId: `t${t}-${step.messageId}` } : step.toolCall
      ? { toolCall: { ...step.toolCall, toolCallId: `t${t}-${step.toolCall.toolCallId}` } }
      : step.toolCallUpdate ? { toolCallUpdate: { ...step.toolCallUpdate, toolCallId: `t${t}-${step.toolCallUpdate.toolCallId}` } } : step)),
    { respond: `turn-${t}`, result: { stopReason: 'end_turn' } },
  ]).flat(),
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

function stats(values) {
  if (values.length === 0) return { n: 0, mean: 0, p95: 0, max: 0 };
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return { n: sorted.length, mean, p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))], max: sorted[sorted.length - 1] };
}

/** Writes the profile and prints the functions that took the most time of their own. */
function printProfile(profile) {
  writeFileSync(PROFILE, JSON.stringify(profile));
  const self = new Map();
  const dt = new Map();
  profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000));
  for (const node of profile.nodes) {
    const f = node.callFrame;
    if (['(idle)', '(program)', '(root)'].includes(f.functionName)) continue;
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (dt.get(node.id) ?? 0));
  }
  console.log(`  CPU profile written to ${PROFILE}; most time of their own:`);
  for (const [name, t] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${t.toFixed(1).padStart(8)} ms  ${name}`);
}

const ms = (v) => `${v.toFixed(1)} ms`;

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading',
  'disabled-by-default-v8.cpu_profiler'];
const TRACE_PARTS = ['ParseHTML', 'EvaluateScript', 'v8.compileModule', 'v8.evaluateModule', 'FunctionCall', 'TimerFire', 'FireAnimationFrame',
  'EventDispatch', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'MajorGC', 'MinorGC', 'ResourceReceivedData'];

/**
 * The JavaScript samples of one thread in a trace: each sample's time (trace microseconds) and
 * its stack, innermost function first, each named with its file and line.
 */
function traceSamples(events, thread) {
  const nodes = new Map();
  const samples = [];
  // the profile starts on the thread it samples; its chunks come from the sampler's thread
  const clock = new Map();
  for (const e of events) {
    if (e.ph !== 'P') continue;
    if (e.name === 'Profile' && `${e.pid}:${e.tid}` === thread) clock.set(`${e.pid}:${e.id}`, e.args?.data?.startTime ?? e.ts);
    if (e.name !== 'ProfileChunk' || !clock.has(`${e.pid}:${e.id}`)) continue;
    const profile = e.args?.data?.cpuProfile ?? {};
    for (const node of profile.nodes ?? []) {
      const f = node.callFrame ?? {};
      nodes.set(node.id, { parent: node.parent, name: `${f.functionName || '(anonymous)'} ${(f.url ?? '').split('/').pop()}:${(f.lineNumber ?? 0) + 1}` });
    }
    let at = clock.get(`${e.pid}:${e.id}`);
    (profile.samples ?? []).forEach((id, i) => {
      at += e.args.data.timeDeltas?.[i] ?? 0;
      samples.push([at, id]);
    });
    clock.set(`${e.pid}:${e.id}`, at);
  }
  const stack = (id) => {
    const out = [];
    for (let n = nodes.get(id); n; n = nodes.get(n.parent)) out.push(n.name);
    return out;
  };
  return samples.map(([at, id]) => [at, stack(id)]).filter(([, names]) => names.length && !/^\((idle|program|root)\)/.test(names[0]));
}

/**
 * Writes a Chromium trace and prints the page's main-thread tasks that took longest (after the
 * user timing mark `since`, when given), each with the time it spent in scripts, style, layout
 * and paint (nested parts count in each of theirs).
 */
function printTrace(name, buffer, since = null, until = null) {
  const file = join(TRACE, `${name}.json`);
  writeFileSync(file, buffer);
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`);
  const busy = new Map();
  for (const e of events) if (e.ph === 'X' && e.name === 'RunTask' && mains.includes(`${e.pid}:${e.tid}`)) busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + e.dur);
  // the page's renderer is the one that ran its modules (a spare renderer may be busier)
  const ran = new Map();
  for (const e of events) if ((e.name === 'v8.evaluateModule' || e.name === 'EvaluateScript') && busy.has(`${e.pid}:${e.tid}`)) ran.set(`${e.pid}:${e.tid}`, (ran.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = [...(ran.size ? ran : busy).entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === main && (e.ph === 'X' || e.ph === 'R' || e.ph === 'I' || e.ph === 'b'));
  const mark = since ? onMain.find((e) => e.name === since) : null;
  const end = until ? onMain.find((e) => e.name === until) : null;
  const start = Math.min(...onMain.filter((e) => e.ph === 'X').map((e) => e.ts));
  const all = onMain.filter((e) => e.ph === 'X' && e.name === 'RunTask' && (!mark || e.ts >= mark.ts) && (!end || e.ts < end.ts));
  const tasks = [...all].sort((a, b) => b.dur - a.dur).slice(0, 6);
  const samples = traceSamples(events, main);
  // thread time (CPU) counts what the page did, whatever else the machine was running
  const cpu = (e) => (e.tdur ?? e.dur) / 1000;
  const longest = Math.max(0, ...all.map(cpu));
  const sum = all.reduce((n, e) => n + cpu(e), 0);
  const span = [mark && `after ${since}`, end && `before ${until}`].filter(Boolean).join(' and ');
  console.log(`  trace ${file}${span ? ` (tasks ${span})` : ''}: main thread busy ${ms(sum)} of CPU, the longest task ${ms(longest)}; longest tasks:`);
  if (mark) printLongFrames(onMain, mark, start);
  for (const t of tasks) {
    console.log(`    at ${((t.ts - start) / 1000).toFixed(0).padStart(6)} ms: ${ms(t.dur / 1000)}, CPU ${ms(cpu(t))} (${taskParts(onMain, t)})`);
    // the functions sampled most often inside the task: on their own, and with what they call
    const own = new Map();
    const under = new Map();
    const within = samples.filter(([at]) => at >= t.ts && at <= t.ts + t.dur);
    for (const [, names] of within) {
      own.set(names[0], (own.get(names[0]) ?? 0) + 1);
      for (const n of new Set(names)) if (!n.startsWith('(')) under.set(n, (under.get(n) ?? 0) + 1);
    }
    const top = (m, k) => [...m.entries()].sort((a, b) => b[1] - a[1]).slice(0, k).map(([n, c]) => `${n} ${Math.round((100 * c) / within.length)}%`).join(', ');
    if (within.length) console.log(`      ${within.length} samples; own time: ${top(own, 4)}\n      with callees: ${top(under, 10)}`);
  }
}

/** The time of each part of the task `t` (scripts, style, layout, paint...), its five largest; nested parts count in each of theirs. */
function taskParts(onMain, t) {
  const parts = new Map();
  for (const e of onMain) {
    if (e.ph !== 'X' || e === t || !TRACE_PARTS.includes(e.name) || e.ts < t.ts || e.ts + e.dur > t.ts + t.dur) continue;
    parts.set(e.name, (parts.get(e.name) ?? 0) + e.dur / 1000);
  }
  return [...parts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([n, d]) => `${n} ${d.toFixed(1)}`).join(', ');
}

/**
 * The frames over the goal in the second after the trace's mark (`mark`, a main-thread event):
 * each interval between two animation frames longer than GOAL_MS, with the tasks that ran in it
 * (their time and CPU, and the time of each part: scripts, style, layout, paint, collection).
 */
function printLongFrames(onMain, mark, start) {
  const frames = onMain.filter((e) => e.name === 'FireAnimationFrame' && e.ts >= mark.ts && e.ts < mark.ts + 1e6).map((e) => e.ts);
  const starts = [...new Set(frames)].sort((a, b) => a - b);
  const tasks = onMain.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.dur >= 1000);
  const at = (ts) => `${((ts - start) / 1000).toFixed(0)} ms`;
  let long = 0;
  for (let i = 1; i < starts.length; i += 1) {
    const [from, to] = [starts[i - 1], starts[i]];
    if ((to - from) / 1000 <= GOAL_MS) continue;
    long += 1;
    console.log(`    frame over ${GOAL_MS} ms: ${ms((to - from) / 1000)} from ${at(from)}; its tasks:`);
    for (const t of tasks.filter((x) => x.ts + x.dur > from && x.ts < to))
      console.log(`      at ${at(t.ts)}: ${ms(t.dur / 1000)}, CPU ${ms((t.tdur ?? t.dur) / 1000)} (${taskParts(onMain, t)})`);
  }
  if (!long) console.log(`    no frame over ${GOAL_MS} ms in the second after ${mark.name}`);
}

/**
 * Installed at document start: `__watchRows()` records in `__rowsAt` the time of the first
 * animation frame that has transcript rows (that frame paints them). It starts at once for a
 * cold load and again before a click. A frame's time is when its callbacks run, from the page's
 * time origin (the navigation): the timestamp a callback is handed is the display beat the frame
 * was due at, which comes before a long task that held the frame back (the first render of the
 * workbench is one), and would leave that task out.
 */
const watchRows = () => {
  window.__watchRows = () => {
    window.__rowsAt = null;
    const tick = () => {
      if (document.querySelector('[data-testid="transcript"] [data-testid="message"]')) window.__rowsAt = performance.now();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  window.__watchRows();
};


/**
 * Follows the cold load through the DevTools protocol: the requests of the page (the document,
 * its modules, styles and fonts) and each command the page sends the host over its socket with
 * the time its answer came, all in ms from the navigation's request.
 */
async function watchLoad(cdp) {
  const requests = new Map();
  const frames = [];
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', (e) => requests.set(e.requestId, { url: e.request.url, start: e.timestamp, end: null, size: 0 }));
  cdp.on('Network.loadingFinished', (e) => {
    const r = requests.get(e.requestId);
    if (r) Object.assign(r, { end: e.timestamp, size: e.encodedDataLength });
  });
  cdp.on('Network.webSocketCreated', (e) => requests.set(e.requestId, { url: e.url, start: null, end: null, size: 0, socket: true }));
  cdp.on('Network.webSocketWillSendHandshakeRequest', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.start = e.timestamp;
  });
  cdp.on('Network.webSocketHandshakeResponseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.end = e.timestamp;
  });
  cdp.on('Network.webSocketFrameSent', (e) => frames.push({ out: true, at: e.timestamp, data: e.response.payloadData }));
  cdp.on('Network.webSocketFrameReceived', (e) => frames.push({ out: false, at: e.timestamp, data: e.response.payloadData }));
  return { requests, frames };
}

/** Prints the cold load's steps until `paintedAt` (ms after the navigation, the page's clock). */
function printLoad({ requests, frames }, paintedAt, timing) {
  const all = [...requests.values()].filter((r) => r.start !== null);
  const origin = Math.min(...all.map((r) => r.start));
  const at = (t) => (t === null ? '   -  ' : `${((t - origin) * 1000).toFixed(0).padStart(4)}`);
  console.log('  the cold load, ms from the navigation\'s request (network clock):');
  console.log(`    page clock: responseEnd ${timing.responseEnd.toFixed(0)}, DOMContentLoaded ${timing.dcl.toFixed(0)}, rows painted ${paintedAt.toFixed(0)}`);
  for (const r of all.sort((a, b) => a.start - b.start)) {
    const name = r.url.replace(/^[a-z]+:\/\/[^/]+/, '').replace(/\?.*$/, '');
    console.log(`    ${at(r.start)} → ${at(r.end)}  ${r.socket ? 'socket ' : ''}${name}${r.size ? ` (${(r.size / 1024).toFixed(0)} kB)` : ''}`);
  }
  const asked = new Map();
  for (const f of frames) {
    let m;
    try {
      m = JSON.parse(f.data);
    } catch {
      continue;
    }
    if (f.out && m.type === 'req') asked.set(m.id, { method: m.method, sent: f.at, answered: null, size: 0 });
    else if (!f.out && m.type === 'res' && asked.has(m.id)) Object.assign(asked.get(m.id), { answered: f.at, size: f.data.length });
  }
  const painted = origin + paintedAt / 1000;
  // the journal's reads count whenever they were sent: the rows above the last page are read after the paint
  const shown = [...asked.values()].filter((a) => a.sent <= painted + 0.05 || a.method.startsWith('session_messages'));
  console.log(`    commands sent before the paint (+50 ms): ${shown.length} (an answer counts when the page's main thread took it)`);
  const lines = shown.map((a) => {
    const took = a.answered === null ? 'no answer yet' : `${((a.answered - a.sent) * 1000).toFixed(0)} ms`;
    return [a.sent, `    ${at(a.sent)} → ${at(a.answered)}  ${a.method} (${took}${a.size ? `, ${(a.size / 1024).toFixed(1)} kB` : ''})`];
  });
  for (const [, line] of lines.sort((a, b) => a[0] - b[0])) console.log(line);
}


/** The commands of the cold load as the host answers them to an idle page: median of 7 of each. */
async function printHostTimes(page) {
  const commands = [
    ['settings_get', {}],
    ['probe_cli', { manualPath: null }],
    ['projects_list', {}],
    ['sessions_list', {}],
    ['session_messages', { id: SESSION, reconcile: null, last: 120 }],
    ['session_messages', { id: SESSION, reconcile: null }],
    ['session_messages_page', { id: SESSION, start: null, count: 200 }],
    ['session_messages_page', { id: SESSION, start: 0, count: 200 }],
    ['session_messages_page', { id: SESSION, start: Math.floor(MESSAGES / 2), count: 200 }],
    ['session_get_state', {}],
    ['os_theme_current', {}],
  ];
  const times = await page.evaluate(async (list) => {
    const out = [];
    for (const [c, a] of list) {
      const each = [];
      for (let i = 0; i < 7; i += 1) {
        const t0 = performance.now();
        await window.__VORREL_INTERNALS__.invoke(c, a);
        each.push(performance.now() - t0);
      }
      out.push(each.sort((x, y) => x - y)[3]);
    }
    return out;
  }, commands);
  console.log('  the host\'s answers to an idle page (median of 7, with the socket\'s way):');
  commands.forEach(([c, a], i) => console.log(`    ${ms(times[i]).padStart(9)}  ${c} ${JSON.stringify(a)}`));
}

/**
 * Runs in the page in the frame that paints its first rows: the user takes the transcript's scroll bar to
 * `where` ('top' or 'middle') and holds it there, as one drags it at once; answers the time from
 * that scroll until a frame shows the rows of that place of the chat: its first message for the
 * top, a message of the middle fifth for the middle (ids are "m<index>").
 */
const scrollAndWait = ({ where, count }) =>
  new Promise((resolve) => {
    const list = document.querySelector('[data-testid="transcript"]');
    const started = performance.now();
    window.__scrolledAt = started;
    const place = () => {
      list.scrollTop = where === 'top' ? 0 : (list.scrollHeight - list.clientHeight) / 2;
    };
    const reached = () => {
      const box = list.getBoundingClientRect();
      return [...list.querySelectorAll('.vrow')].some((row) => {
        const b = row.getBoundingClientRect();
        if (b.bottom <= box.top || b.top >= box.bottom) return false;
        const index = Number(/^m(\d+)$/.exec(row.dataset.vkey ?? '')?.[1] ?? -1);
        return where === 'top' ? index === 0 : index >= count * 0.4 && index <= count * 0.6;
      });
    };
    place();
    // the height of the rows painted first: the list grows past it once the chat's whole length is known
    const firstHeight = list.scrollHeight;
    let grewAt = null;
    const tick = () => {
      const at = performance.now();
      if (grewAt === null && list.scrollHeight > firstHeight * 2) grewAt = at - started;
      if (reached()) return resolve({ at: at - started, grewAt, scrolledAt: started });
      if (at - started > 30_000) return resolve({ at: null, grewAt, scrolledAt: started });
      place();
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

/** min / median / max of a few runs, with the load average of each, as one line. */
function spread(values, loads) {
  const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
  if (sorted.length === 0) return 'not reached';
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `min ${ms(sorted[0])} / median ${ms(at(0.5))} / max ${ms(sorted[sorted.length - 1])} of ${values.length}` +
    `${sorted.length < values.length ? ` (${values.length - sorted.length} not reached in 30 s)` : ''}, load average ${loads.map((l) => l.toFixed(1)).join(' / ')}`;
}

const each = (runs, f) => runs.map((r) => f(r) ?? '-').join(' / ');
const fixed = (v) => (v === null || v === undefined ? null : v.toFixed(0));

/**
 * Prints the cold message links of each target: every set's min / median / max with its load,
 * whether its median kept the goal, and what came before the rows in each load.
 */
function printLinks(linked) {
  for (const where of ['top', 'middle']) {
    const runs = linked[where];
    const kept = runs.filter((r) => r.ms !== null && r.ms <= LINK_GOAL_MS).length;
    const sets = Array.from({ length: LINK_SETS }, (_, set) => runs.filter((r) => r.set === set));
    const medians = sets.map((set) => median(set.map((r) => r.ms ?? Infinity)));
    console.log(`  from a cold link to the chat's ${where} message (m${TARGET[where]}), from the navigation until a frame shows it:`);
    sets.forEach((set, i) => console.log(`    set ${i + 1}: ` + spread(set.map((r) => r.ms), set.map((r) => r.load))));
    console.log(`    set medians ${medians.map((m) => fixed(m)).join(' / ')} ms: the median within ${LINK_GOAL_MS} ms in ` +
      `${medians.filter((m) => m <= LINK_GOAL_MS).length} of ${sets.length} sets; single loads within it ${kept} of ${runs.length}` +
      ` (the chat's first rows painted at ${each(runs, (r) => fixed(r.firstRows))} ms;` +
      ` the longest task before: ${each(runs, (r) => r.longest && `${fixed(r.longest.ms)} ms at ${fixed(r.longest.start)}`)};` +
      ` the first journal read: ${each(runs, (r) => r.firstRead)})`);
  }
}

/** The message a link or a scroll goes to: the chat's first, or the one in its middle. */
const TARGET = { top: 0, middle: Math.floor(MESSAGES / 2) };
/** The time from the navigation by which the rows a link names are to be painted. */
const LINK_GOAL_MS = 250;

/**
 * Runs in the page from its start: `__link` answers the time of the first animation frame (from
 * the navigation, the page's time origin; see watchRows) that shows the message `key` read, in the
 * transcript's view, of the first frame with any of the chat's rows, and the longest task of the
 * main thread before it with its start.
 */
const watchLink = (key) => {
  let firstRows = null;
  const tasks = [];
  let observer = null;
  try {
    observer = new PerformanceObserver((list) => tasks.push(...list.getEntries()));
    observer.observe({ type: 'longtask', buffered: true });
  } catch {
    // no long task entries: the times still count
  }
  const done = (at) => {
    // the entries of a task that has just ended are handed to the observer only later
    tasks.push(...(observer?.takeRecords() ?? []));
    const longest = tasks.filter((t) => t.startTime < (at ?? Infinity)).sort((a, b) => b.duration - a.duration)[0];
    window.__link = { at, firstRows, longest: longest ? { start: longest.startTime, ms: longest.duration } : null };
  };
  const tick = () => {
    const now = performance.now();
    const list = document.querySelector('[data-testid="transcript"]');
    if (firstRows === null && list?.querySelector('[data-testid="message"]')) firstRows = now;
    const row = list?.querySelector(`.vrow[data-vkey="${key}"]`);
    if (row?.querySelector('[data-testid="message"]')) {
      const box = list.getBoundingClientRect();
      const b = row.getBoundingClientRect();
      if (b.bottom > box.top && b.top < box.bottom) return done(now);
    }
    if (now > 30_000) return done(null);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

/** The journal reads a page asks the host for, in the order it sends them. */
function journalReads(page) {
  const reads = [];
  page.on('websocket', (ws) =>
    ws.on('framesent', ({ payload }) => {
      try {
        const m = JSON.parse(typeof payload === 'string' ? payload : payload.toString());
        if (m?.type !== 'req' || !/^session_messages/.test(m.method)) return;
        const p = m.params ?? {};
        reads.push(p.messageId ? 'the message\'s page' : m.method === 'session_messages_page' ? `the page at ${p.start ?? 'the end'}` : 'the journal');
      } catch {
        // not a command
      }
    }),
  );
  return reads;
}

/**
 * A cold load of a message link to the chat's top or middle: when its row shows, from the
 * navigation. With `tracing` (the browser) the load is traced and its longest tasks printed.
 */
async function coldMessageLink(newPage, host, where, tracing = null) {
  const p = await newPage();
  const key = `m${TARGET[where]}`;
  await p.addInitScript({ content: `(${watchLink.toString()})(${JSON.stringify(key)});` });
  const reads = journalReads(p);
  if (tracing) {
    mkdirSync(TRACE, { recursive: true });
    await tracing.startTracing(p, { categories: TRACE_CATEGORIES });
  }
  await p.goto(`${host.url}#/session/${SESSION}/m/${key}`);
  const load = loadavg()[0];
  const { at, firstRows, longest } = await waitFor(() => p.evaluate(() => window.__link ?? null), { ms: 60_000, what: 'the linked message' });
  if (tracing) {
    console.log(`  cold link to the chat's ${where} traced: its row shown at ${fixed(at)} ms`);
    printTrace(`link-${where}`, await tracing.stopTracing());
  }
  await p.close();
  return { ms: at, firstRows, longest, firstRead: reads[0] ?? 'none', load };
}

/**
 * A cold load of the session link, scrolled to the chat's top or middle in the frame that paints
 * its first rows (a user's hand already on the bar): when a frame shows the rows there, from the
 * navigation and from the scroll.
 */
async function coldScroll(newPage, host, where, tracing = null, name = `scroll-${where}`) {
  const p = await newPage();
  if (tracing) {
    mkdirSync(TRACE, { recursive: true });
    await tracing.startTracing(p, { categories: TRACE_CATEGORIES });
  }
  await p.addInitScript({
    content: `(() => {
      // when the whole journal's message reached the page's main thread (the socket's event),
      // where the page reads it whole
      const Socket = window.WebSocket;
      window.WebSocket = class extends Socket {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => {
            if (typeof e.data === 'string' && e.data.length > 1000000) window.__journalMessageAt ??= performance.now();
          });
        }
      };
      const go = ${scrollAndWait.toString()};
      // the longest frame from the first rows' paint until a second after it: each interval
      // between the beats of two frames, from the beat the first rows' frame was due at (a task
      // that holds that frame back past the next beat, such as the first render, skips that beat)
      const frames = (from) => {
        let last = from;
        let longest = 0;
        const tick = (now) => {
          longest = Math.max(longest, now - last);
          last = now;
          if (now - from < 1000) requestAnimationFrame(tick);
          else window.__frames = { longest };
        };
        requestAnimationFrame(tick);
      };
      const wait = (beat) => {
        if (document.querySelector('[data-testid="transcript"] [data-testid="message"]')) {
          performance.mark('first-rows');
          // how long after its beat the first rows' frame ran
          window.__heldBack = performance.now() - beat;
          frames(beat);
          go(${JSON.stringify({ where, count: MESSAGES })}).then((r) => (window.__reach = r));
        } else requestAnimationFrame(wait);
      };
      requestAnimationFrame(wait);
    })();`,
  });
  await p.goto(`${host.url}#/session/${SESSION}`);
  const load = loadavg()[0];
  const { at, grewAt, scrolledAt } = await waitFor(() => p.evaluate(() => window.__reach ?? null), { ms: 60_000, what: 'the rows scrolled to' });
  const messageAt = await p.evaluate(() => (window.__journalMessageAt === undefined ? null : window.__journalMessageAt - window.__scrolledAt));
  const { longest } = await waitFor(() => p.evaluate(() => window.__frames ?? null), { ms: 60_000, what: 'the frames after the paint' });
  const heldBack = await p.evaluate(() => window.__heldBack);
  if (tracing) {
    console.log(`  cold session link scrolled to the chat's ${where} traced: its rows shown at ${fixed(scrolledAt + (at ?? 0))} ms, the longest frame after the first rows ${fixed(longest)} ms`);
    printTrace(name, await tracing.stopTracing(), 'first-rows');
  }
  await p.close();
  return { ms: at === null ? null : scrolledAt + at, fromScroll: at, scrolledAt, grewAt, messageAt, load, longestFrame: longest, heldBack };
}

/** Traced cold session links of each target under the busy loops, after the counted ones (VORREL_BENCH_TRACED_LOADS). */
const TRACED_LOADS = Number(process.env.VORREL_BENCH_TRACED_LOADS ?? 1);
/** Busy loops beside the page while the loaded cold links are measured: the machine under load. */
const BUSY = Number(process.env.VORREL_BENCH_BUSY ?? 10);
/** A cold link scrolled at first paint, under the busy loops: its goals. */
const LOADED_GOAL_MS = 250;
const LOADED_FRAME_GOAL_MS = 20;

/**
 * Starts `count` processes that spin for at most `seconds` (each stops by itself); answers a
 * function that stops them early.
 */
function startBusyLoops(count, seconds) {
  const loops = Array.from({ length: count }, () =>
    spawn(process.execPath, ['-e', `const end = Date.now() + ${seconds * 1000}; while (Date.now() < end) {}`], { stdio: 'ignore' }));
  return () => loops.forEach((l) => l.kill('SIGKILL'));
}

/**
 * Cold session links scrolled to the top or the middle at first paint, with BUSY loops beside the
 * page: LINK_SETS sets of SCROLL_RUNS loads of each target, every set's median against the goal and
 * the longest frame of each load (from the first rows' paint until a second after it).
 */
async function printLoadedScrolls(newPage, host, browser) {
  const stop = startBusyLoops(BUSY, 600);
  try {
    // the load average follows the loops after some seconds
    await new Promise((r) => setTimeout(r, 5000));
    const runs = { top: [], middle: [] };
    for (let set = 0; set < LINK_SETS; set += 1)
      for (let run = 0; run < SCROLL_RUNS; run += 1)
        for (const where of ['top', 'middle']) runs[where].push({ ...(await coldScroll(newPage, host, where)), set });
    console.log(`  under load (${BUSY} busy loops beside the page), a cold session link scrolled at first paint:`);
    for (const where of ['top', 'middle']) {
      const sets = Array.from({ length: LINK_SETS }, (_, set) => runs[where].filter((r) => r.set === set));
      const medians = sets.map((set) => median(set.map((r) => r.ms ?? Infinity)));
      const frames = runs[where].map((r) => r.longestFrame);
      sets.forEach((set, i) => console.log(`    ${where} set ${i + 1}: ` + spread(set.map((r) => r.ms), set.map((r) => r.load)) +
        `; longest frame after the first paint ${set.map((r) => fixed(r.longestFrame)).join(' / ')} ms` +
        `; the first rows' frame ran ${set.map((r) => fixed(r.heldBack)).join(' / ')} ms after its beat`));
      console.log(`    ${where}: set medians ${medians.map((m) => fixed(m)).join(' / ')} ms, goal ${LOADED_GOAL_MS} ms: ` +
        `${medians.every((m) => m < LOADED_GOAL_MS) ? 'met' : 'missed'} (${medians.filter((m) => m < LOADED_GOAL_MS).length} of ${sets.length} sets within it); ` +
        `longest frame ${fixed(Math.max(...frames))} ms, goal ${LOADED_FRAME_GOAL_MS} ms: ` +
        `${frames.every((f) => f <= LOADED_FRAME_GOAL_MS) ? 'met' : 'missed'} (${frames.filter((f) => f <= LOADED_FRAME_GOAL_MS).length} of ${frames.length} loads within it); ` +
        `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    }
    // one more of each, traced, after the counted ones: the tasks from the first rows' paint on
    for (let k = 0; TRACE && k < TRACED_LOADS; k += 1)
      for (const where of ['top', 'middle']) await coldScroll(newPage, host, where, browser, `scroll-${where}${k ? `-${k + 1}` : ''}`);
  } finally {
    stop();
  }
}

/**
 * The main thread's time from the send until the turn's end, per stream event, in each turn: its
 * tasks, and the scripts, layout and style among them.
 */
function printCost(turns) {
  const per = (t, name) => (t.cost[name] / Math.max(1, t.cost.chunks)).toFixed(2);
  console.log(`  main thread per stream event, over ${turns.length} turns (ms of its own time; tasks / scripts / layout / style): ` +
    turns.map((t) => `${per(t, 'task')} / ${per(t, 'script')} / ${per(t, 'layout')} / ${per(t, 'style')} of ${t.cost.chunks} events`).join('; '));
}

/**
 * LOADED_TURNS turns streamed with BUSY loops beside the page, from the scenario's turn `from`:
 * the longest frame while each streams against the goal, and the frames over it.
 */
async function printLoadedTurns(runTurns, from) {
  if (LOADED_TURNS <= 0) return;
  const stop = startBusyLoops(BUSY, 600);
  try {
    await new Promise((r) => setTimeout(r, 5000));
    const turns = await runTurns(from, LOADED_TURNS);
    const longest = turns.map((t) => t.longestStreaming);
    const frames = stats(turns.flatMap((t) => t.rec.frames.slice(1).map((at, i) => at - t.rec.frames[i])));
    console.log(`  under load (${BUSY} busy loops beside the page), the longest frame while a turn streams, over ${turns.length} turns: ` +
      spread(longest, turns.map((t) => t.load)) + `; frames over ${GOAL_MS} ms per turn: ${turns.map((t) => t.overStreaming).join(' / ')} ` +
      `(mean ${ms(frames.mean)}, p95 ${ms(frames.p95)} over ${frames.n} frames); goal ${GOAL_MS} ms: ` +
      `${longest.every((f) => f <= GOAL_MS) ? 'met' : 'missed'} (${longest.filter((f) => f <= GOAL_MS).length} of ${turns.length} turns within it); ` +
      `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    printCost(turns);
    for (const t of turns) {
      for (const e of [...t.rec.loaf].sort((a, b) => b.duration - a.duration).slice(0, 2)) {
        console.log(`    at +${(e.at / 1000).toFixed(2)} s: ${ms(e.duration)} (style, layout and paint ${ms(e.render)}; longest scripts: ${e.where})`);
      }
    }
  } finally {
    stop();
  }
}

const rowsPainted = (page) => waitFor(() => page.evaluate(() => window.__rowsAt), { ms: 60_000, what: 'the transcript rows' });

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding', ...(DIST ? DIST_BROWSER_ARGS : [])],
  });
  const host = await startHost({ scenario, prepare: seed });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
    if (DIST) await servePageFrom(context, DIST);
    const newPage = async () => {
      const p = await context.newPage();
      if (SLOWDOWN > 1) await (await context.newCDPSession(p)).send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });
      return p;
    };
    let page = await newPage();
    await context.addInitScript(watchRows);
    await page.goto(host.url);
    const row = page.getByTestId('sidebar').getByRole('button', { name: 'Long chat' });
    await row.waitFor();

    // 1. From a click in the sidebar to the first frame with transcript rows.
    const clickedAt = await page.evaluate(() => {
      const button = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((b) => b.textContent?.includes('Long chat'));
      window.__watchRows();
      const started = performance.now();
      button.click();
      return started;
    });
    const clickToPaint = (await rowsPainted(page)) - clickedAt;

    // 2. Cold loads, each counted from the navigation (the page's time origin) until a frame shows
    // the rows asked for: a message link to the chat's top or middle, and the session link
    // scrolled there as soon as its first rows are painted; the sets one after another.
    await page.close();
    const linked = { top: [], middle: [] };
    const reach = { top: [], middle: [] };
    for (let set = 0; set < (LOADED_ONLY || STREAM_ONLY ? 0 : LINK_SETS); set += 1) {
      for (let run = 0; run < SCROLL_RUNS; run += 1) {
        for (const where of ['top', 'middle']) {
          linked[where].push({ ...(await coldMessageLink(newPage, host, where)), set });
          if (!LINKS_ONLY && set === 0) reach[where].push(await coldScroll(newPage, host, where));
        }
      }
    }
    if (TRACE) for (const where of ['top', 'middle']) await coldMessageLink(newPage, host, where, browser);
    if (LOADED_ONLY) {
      console.log(`page bench: ${MESSAGES} messages, cold session links under load only`);
      await printLoadedScrolls(newPage, host, browser);
      await context.close();
      return;
    }
    if (LINKS_ONLY) {
      console.log(`page bench: ${MESSAGES} messages, cold message links only${SLOWDOWN > 1 ? `, CPU slowed ${SLOWDOWN}x` : ''}`);
      printLinks(linked);
      await context.close();
      return;
    }

    // 3. From a cold load of the session link (time origin: the navigation) to the first frame with rows.
    page = await newPage();
    if (TRACE) {
      mkdirSync(TRACE, { recursive: true });
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    }
    // the size of what the host sends the page, counted outside it (the page pays nothing for it)
    const received = { counting: false, largest: 0, bytes: 0, journalAt: null };
    const navigatedAt = Date.now();
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        const size = typeof payload === 'string' ? Buffer.byteLength(payload) : payload.length;
        // the whole journal is the one message of that size
        if (size > 1_000_000) received.journalAt ??= Date.now() - navigatedAt;
        if (!received.counting) return;
        received.bytes += size;
        received.largest = Math.max(received.largest, size);
      }),
    );
    const load = BREAKDOWN ? await watchLoad(await context.newCDPSession(page)) : null;
    await page.goto(`${host.url}#/session/${SESSION}`);
    const coldPaint = await rowsPainted(page);
    if (TRACE) printTrace('cold-load', await browser.stopTracing());
    if (load) {
      const timing = await page.evaluate(() => {
        const n = performance.getEntriesByType('navigation')[0];
        return { responseEnd: n.responseEnd, dcl: n.domContentLoadedEventStart };
      });
      printLoad(load, coldPaint, timing);
    }
    const mounted = await page.locator('[data-testid="transcript"] .vrow').count();
    // the turn starts once the chat has its whole length (its rows above the last page known, or
    // the whole journal in): what comes after it is the turn's
    await waitFor(
      () => received.journalAt ?? page.evaluate((n) => (document.querySelector('[data-testid="transcript"]')?.scrollHeight ?? 0) > n * 20 || null, MESSAGES),
      { ms: 30_000, what: "the chat's whole length" },
    );
    if (BREAKDOWN) await printHostTimes(page);

    // 4. Frame times while a reply streams, and after its end, over TURNS turns.
    page.on('pageerror', (e) => console.log('page error:', e.message));
    // the main thread's own time (tasks, scripts, layout, style) as Chromium counts it: what a
    // turn costs the page whatever else the machine runs, where the frame times only show a frame
    // that missed its beat
    const metrics = await context.newCDPSession(page);
    await metrics.send('Performance.enable');
    const work = async () => Object.fromEntries((await metrics.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const runTurns = async (from, count) => {
    const turns = [];
    for (let turn = from; turn < from + count; turn += 1) {
      await page.evaluate(() => {
        // the observers of the turn before stop
        window.__benchStop?.();
        const stops = [];
        window.__benchStop = () => stops.splice(0).forEach((stop) => void Promise.resolve(stop).then((f) => (typeof f === 'function' ? f() : f?.disconnect?.())));
        const rec = { frames: [], after: [], chunks: 0, firstChunk: null, lastChunk: null, done: false, settled: false, loaf: [], loafAfter: [], renders: 0, rows: [] };
        window.__bench = rec;
        stops.push(window.__VORREL_INTERNALS__.listen('session://stream', (p) => {
          if (p?.kind && p.kind !== 'assistant') return;
          const now = performance.now();
          rec.chunks += 1;
          if (rec.firstChunk === null) performance.mark('turn-start');
          rec.firstChunk ??= now;
          rec.lastChunk = now;
          if (p?.done && !rec.done) {
            rec.done = true;
            performance.mark('turn-end');
          }
        }));
        // the turn's end, whether or not a final chunk came
        stops.push(window.__VORREL_INTERNALS__.listen('session://state', (p) => {
          if (rec.firstChunk !== null && p?.state === 'ready' && !rec.done) {
            rec.done = true;
            performance.mark('turn-end');
          }
        }));
        try {
          const longFrames = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) {
              if (rec.firstChunk === null) continue;
              const scripts = [...(e.scripts ?? [])].sort((a, b) => b.duration - a.duration).slice(0, 3);
              const forced = (x) => (x.forcedStyleAndLayoutDuration >= 1 ? ` (${Math.round(x.forcedStyleAndLayoutDuration)} ms forced layout)` : '');
              const where = scripts.length
                ? scripts.map((x) => `${x.invoker || x.invokerType} ${Math.round(x.duration)} ms${forced(x)}`).join(', ')
                : 'no script';
              const entry = { at: e.startTime - rec.firstChunk, duration: e.duration, render: e.renderStart ? e.startTime + e.duration - e.renderStart : 0, where };
              (rec.done ? rec.loafAfter : rec.loaf).push(entry);
            }
          });
          longFrames.observe({ type: 'long-animation-frame', buffered: false });
          stops.push(longFrames);
        } catch {
          // an older Chromium without long-animation-frame entries: the rAF intervals still count
        }
        // every mutation batch of the transcript is one re-render that reached the DOM
        const updates = new MutationObserver(() => {
          if (rec.firstChunk !== null && !rec.done) rec.renders += 1;
        });
        stops.push(updates);
        updates.observe(document.querySelector('[data-testid="transcript"]'), { childList: true, subtree: true, characterData: true });
        // the rows the user sees while the turn streams: mounted ones and those inside the view,
        // sampled every 20th frame (reading the boxes costs a layout of its own)
        const sampleRows = () => {
          const list = document.querySelector('[data-testid="transcript"]');
          if (!list) return;
          const box = list.getBoundingClientRect();
          const mounted = [...list.querySelectorAll('.vrow')];
          const shown = mounted.filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > box.top && b.top < box.bottom;
          });
          rec.rows.push({ mounted: mounted.length, shown: shown.length });
        };
        // frames go on being recorded for 2 s after the turn's end: the journal is read back then
        const tick = (at) => {
          if (rec.firstChunk !== null && !rec.done) {
            rec.frames.push(at);
            if (rec.frames.length % 20 === 10) sampleRows();
          }
          if (rec.done) {
            rec.endedAt ??= at;
            rec.after.push(at);
          }
          if (!rec.done || at - rec.endedAt < 2000) requestAnimationFrame(tick);
          else rec.settled = true;
        };
        requestAnimationFrame(tick);
      });
      const profiler = PROFILE && turn === 0 ? await context.newCDPSession(page) : null;
      if (profiler) {
        await profiler.send('Profiler.enable');
        await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
        await profiler.send('Profiler.start');
      }
      if (TRACE && turn === 0) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      const input = page.getByTestId('composer-input');
      await input.fill('stream a long answer');
      received.counting = true;
      const before = await work();
      let streamed = null;
      await input.press('Enter');
      const rec = await waitFor(
        async () => {
          const r = await page.evaluate(() => window.__bench);
          if (r.done && !streamed) streamed = await work();
          return r.settled ? r : null;
        },
        { ms: Number(process.env.VORREL_BENCH_WAIT_MS ?? 120_000), what: 'the end of the streamed reply' },
      ).catch(async (error) => {
        const r = await page.evaluate(() => window.__bench);
        const events = host.transcript().filter((x) => x.program === 'vorrel').map((x) => x.message?.method ?? x.event);
        await page.screenshot({ path: '/tmp/page-bench-stuck.png' });
        console.log(`stuck: ${r.chunks} stream events seen; the agent saw ${JSON.stringify(events.slice(0, 30))}`);
        throw error;
      });
      received.counting = false;
      if (TRACE && turn === 0) {
        const buffer = await browser.stopTracing();
        printTrace('turn-streaming', buffer, 'turn-start', 'turn-end');
        printTrace('turn', buffer, 'turn-end');
      }
      if (profiler) printProfile((await profiler.send('Profiler.stop')).profile);
      const after = rec.after.slice(1).map((t, i) => t - rec.after[i]);
      const streaming = rec.frames.slice(1).map((t, i) => t - rec.frames[i]);
      const spent = (name) => ((streamed?.[name] ?? 0) - (before[name] ?? 0)) * 1000;
      const cost = { chunks: rec.chunks, task: spent('TaskDuration'), script: spent('ScriptDuration'), layout: spent('LayoutDuration'), style: spent('RecalcStyleDuration') };
      turns.push({ cost, rec, longest: Math.max(0, ...after), longestStreaming: Math.max(0, ...streaming), overStreaming: streaming.filter((d) => d > GOAL_MS).length,
        overAfter: after.filter((d) => d > GOAL_MS).length, load: loadavg()[0] });
    }
    return turns;
    };
    if (STREAM_ONLY) {
      console.log(`page bench: ${MESSAGES} messages, streaming turns under load only${SLOWDOWN > 1 ? `, CPU slowed ${SLOWDOWN}x` : ''}`);
      await printLoadedTurns(runTurns, 0);
      await context.close();
      return;
    }
    const turns = await runTurns(0, TURNS);
    const { rec } = turns[turns.length - 1];
    const intervals = rec.frames.slice(1).map((t, i) => t - rec.frames[i]);
    const afterEnd = stats(rec.after.slice(1).map((t, i) => t - rec.after[i]));
    const frame = stats(intervals);
    const loaf = stats(rec.loaf.map((e) => e.duration));
    const seconds = (rec.lastChunk - rec.firstChunk) / 1000;
    const shown = rec.rows.map((r) => r.shown);
    const mountedWhile = rec.rows.map((r) => r.mounted);

    const sent = host
      .transcript()
      .filter((r) => r.event === 'send' && r.message?.params?.update?.sessionUpdate === 'agent_message_chunk')
      .map((r) => r.t);
    const agentSeconds = sent.length > 1 ? sent[sent.length - 1] - sent[0] : 0;
    const rate = (n, s) => (n / Math.max(s, 0.001)).toFixed(0);
    console.log(`page bench: ${MESSAGES} messages, ${TURNS} turns (the streaming figures are the last turn's)${SLOWDOWN > 1 ? `, CPU slowed ${SLOWDOWN}x` : ''}`);
    console.log(`  the agent streamed ${sent.length} chunks in ${agentSeconds.toFixed(2)} s (${rate(sent.length, agentSeconds)} a second); ` +
      `the page received ${rec.chunks} stream events in ${seconds.toFixed(2)} s (${rate(rec.chunks, seconds)} a second)`);
    console.log(`  first paint of the transcript: ${ms(clickToPaint)} after the click in the sidebar, ${ms(coldPaint)} after a cold load of the session link`);
    console.log(received.journalAt === null
      ? "  the whole journal was not read: the rows above the last page are read in pages as they come into view"
      : `  the whole journal reached the page ${received.journalAt} ms after the cold load's navigation`);
    printLinks(linked);
    for (const where of ['top', 'middle']) {
      const runs = reach[where];
      console.log(`  from a cold link scrolled to the chat's ${where} at its first paint, from the navigation until its rows are painted: ` +
        spread(runs.map((r) => r.ms), runs.map((r) => r.load)) +
        ` (the scroll at ${each(runs, (r) => fixed(r.scrolledAt))} ms, its rows ${each(runs, (r) => fixed(r.fromScroll))} ms after it;` +
        ` after the scroll, the whole journal's message reached the page at ${each(runs, (r) => fixed(r.messageAt))} ms` +
        ` and its rows were in the list at ${each(runs, (r) => fixed(r.grewAt))} ms)`);
    }
    console.log(`  rows mounted: ${mounted} at open; while streaming (${rec.rows.length} samples) median ${median(mountedWhile)} mounted, ` +
      `${median(shown)} in view (min ${Math.min(...shown)}, max ${Math.max(...shown)}) of ${MESSAGES} stored`);
    if (Math.max(...shown) <= 1) console.log('  (one row in view: the streaming figures measure that row, not the chat)');
    console.log(`  frame time while streaming: mean ${ms(frame.mean)}, p95 ${ms(frame.p95)}, max ${ms(frame.max)} over ${frame.n} frames`);
    console.log(`  the longest frame while streaming, over ${turns.length} turns: ` + spread(turns.map((t) => t.longestStreaming), turns.map((t) => t.load)) +
      `; frames over ${GOAL_MS} ms per turn: ${turns.map((t) => t.overStreaming).join(' / ')}`);
    printCost(turns);
    console.log(`  long animation frames (> 50 ms of work): ${loaf.n}${loaf.n ? `, max ${ms(loaf.max)}` : ''}`);
    for (const e of [...rec.loaf].sort((a, b) => b.duration - a.duration).slice(0, 3)) {
      console.log(`    at +${(e.at / 1000).toFixed(2)} s: ${ms(e.duration)} (style, layout and paint ${ms(e.render)}; longest scripts: ${e.where})`);
    }
    // the longest frames after the turn's end, each at its start from the end
    const afterFrames = rec.after.slice(1).map((t, i) => ({ at: rec.after[i] - rec.endedAt, length: t - rec.after[i] }));
    const longestAfter = [...afterFrames].sort((a, b) => b.length - a.length).slice(0, 3);
    console.log(`  the longest frame in the 2 s after a turn's end, over ${turns.length} turns: ` + spread(turns.map((t) => t.longest), turns.map((t) => t.load)) +
      `; frames over ${GOAL_MS} ms per turn: ${turns.map((t) => t.overAfter).join(' / ')}`);
    console.log(`  after the last turn's end (the journal read back): longest frame ${ms(afterEnd.max)}; the longest: ` +
      `${longestAfter.map((f) => `${ms(f.length)} at +${f.at.toFixed(0)} ms`).join(', ')}` +
      `${TRACE ? '' : ' (VORREL_BENCH_TRACE prints the tasks behind them)'}`);
    console.log(`  the host sent ${(received.bytes / 1024).toFixed(0)} kB during the turn and after it, the largest message ${(received.largest / 1024).toFixed(1)} kB`);
    for (const e of [...rec.loafAfter].sort((a, b) => b.duration - a.duration).slice(0, 3)) {
      console.log(`    at +${(e.at / 1000).toFixed(2)} s: ${ms(e.duration)} (style, layout and paint ${ms(e.render)}; longest scripts: ${e.where})`);
    }
    console.log(`  transcript DOM updates while streaming: ${rec.renders} (${(rec.renders / Math.max(seconds, 0.001)).toFixed(1)} a second)`);
    console.log(`  ${frame.max <= BUDGET_MS ? 'kept' : 'missed'} the ${BUDGET_MS} ms frame budget`);
    await printLoadedTurns(runTurns, TURNS);
    await printLoadedScrolls(newPage, host, browser);
    await context.close();
  } finally {
    await host.stop();
    await browser.close();
  }
}

await main();
