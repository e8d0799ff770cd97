import { errorText, readableJson } from '../host/errors';
import { useCallback, useEffect, useRef, useState } from 'react';

import { readSettings } from '../api/settings';
import { listen } from '../host';
import { useT } from '../i18n/react';
import { bytesToBase64, PcmPlayer, startPcmCapture, type PcmCapture } from './audio';
import { VOICE_TOOLS, type VoiceState } from './voiceApi';
import { micFailure, voiceToolName, voiceToolStatus } from './voiceWords';
import { voiceInvokeTool, voicePushPcm, voiceStart, voiceState, voiceStop } from '../api/voice';

interface TranscriptRow {
  id: number;
  role: 'user' | 'assistant' | 'system';
  text: string;
  final: boolean;
}

interface ToolRow {
  id: number;
  name: string;
  status: string;
  detail: string;
  /** What the tool answered, as its "voice://tool_result" gave it. */
  result?: string;
}

/** A result shown beside its tool: compact JSON, cut to a few lines' worth. */
export function resultText(result: unknown, limit = 400): string {
  const text = typeof result === 'string' ? result : readableJson(result);
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text;
}

/** Puts a tool's result beside the tool's latest row when that has none yet, else on a row of its own. */
export function addToolResult(rows: ToolRow[], next: { name: string; status: string; result: unknown }, id: number): ToolRow[] {
  const text = resultText(next.result);
  let at = rows.length - 1;
  while (at >= 0 && rows[at]!.name !== next.name) at--;
  if (at >= 0 && rows[at]!.result === undefined) return rows.map((row, i) => (i === at ? { ...row, result: text } : row));
  return [...rows, { id, name: next.name, status: next.status, detail: '', result: text }];
}

export interface VoiceProject {
  path: string | null;
  id: string | null;
  name: string | null;
}

/** Joins a streamed assistant delta to the open row; a final text closes or replaces it. */
export function addTranscript(rows: TranscriptRow[], next: Omit<TranscriptRow, 'id'>, id: number): TranscriptRow[] {
  const last = rows[rows.length - 1];
  if (last && !last.final && last.role === next.role) {
    const text = next.final ? next.text : last.text + next.text;
    return [...rows.slice(0, -1), { ...last, text, final: next.final }];
  }
  return [...rows, { ...next, id }];
}

function phaseKey(state: VoiceState | null): string {
  if (!state || !state.active) return 'idle';
  if (state.activeTool) return 'tool';
  if (state.speaking) return 'speaking';
  if (state.thinking) return 'thinking';
  return 'listening';
}

/** The live voice panel: start and stop, phase, both sides of the talk, tool runs and errors. */
export function VoicePanel(props: { project?: VoiceProject | null }) {
  const t = useT();
  const [state, setState] = useState<VoiceState | null>(null);
  const [rows, setRows] = useState<TranscriptRow[]>([]);
  const [tools, setTools] = useState<ToolRow[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [toolName, setToolName] = useState<string>(VOICE_TOOLS[0]);
  // empty until the tool needs some: a call with none sends an empty object
  const [toolArgs, setToolArgs] = useState('');
  const [toolResult, setToolResult] = useState<string | null>(null);
  const counter = useRef(0);
  const capture = useRef<PcmCapture | null>(null);
  const player = useRef<PcmPlayer | null>(null);

  const stopMic = useCallback(() => {
    capture.current?.stop();
    capture.current = null;
    player.current?.close();
    player.current = null;
  }, []);

  useEffect(() => {
    void voiceState().then(setState, () => undefined);
    const offs = [
      listen('voice://state', (s) => {
        setState(s);
        if (!s.active) stopMic();
      }),
      listen('voice://transcript', (p) =>
        setRows((r) => addTranscript(r, p, ++counter.current)),
      ),
      listen('voice://audio', (p) => {
        player.current ??= new PcmPlayer();
        player.current.play(p.delta);
      }),
      listen('voice://tool', (p) =>
        setTools((r) => [...r, { id: ++counter.current, name: p.name, status: p.status, detail: p.message ?? p.reason ?? '' }]),
      ),
      listen('voice://tool_result', (p) =>
        setTools((r) => addToolResult(r, p, ++counter.current)),
      ),
      listen('voice://error', (p) => setErrors((e) => [...e, p.message])),
    ];
    return () => {
      offs.forEach((off) => off());
      stopMic();
    };
  }, [stopMic]);

  const start = async () => {
    setBusy(true);
    setErrors([]);
    try {
      const settings = await readSettings();
      const project = props.project ?? null;
      const started = await voiceStart({
        projectPath: project?.path ?? null,
        projectId: project?.id ?? null,
        projectName: project?.name ?? null,
        keepAgentsOnEnd: settings.voiceKeepAgentsOnEnd !== false,
      });
      setState(started);
      try {
        capture.current = await startPcmCapture((pcm) => {
          void voicePushPcm(bytesToBase64(pcm)).catch(() => undefined);
        });
      } catch (error) {
        setErrors((e) => [...e, t('voice.live.micFailed', { error: micFailure(t, error) })]);
      }
    } catch (error) {
      setErrors((e) => [...e, errorText(error)]);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    stopMic();
    try {
      setState(await voiceStop());
    } catch (error) {
      setErrors((e) => [...e, errorText(error)]);
    }
  };

  const runTool = async () => {
    setToolResult(null);
    try {
      setToolResult(await voiceInvokeTool(toolName, toolArgs.trim() || '{}'));
    } catch (error) {
      setToolResult(errorText(error));
    }
  };

  const phase = phaseKey(state);
  return (
    <section className="voice-panel" data-testid="voice-panel">
      <h3>{t('voice.live.title')}</h3>
      <div className="settings-row">
        {state?.active ? (
          <button type="button" className="secondary" data-testid="voice-stop" onClick={() => void stop()}>
            {t('voice.live.stop')}
          </button>
        ) : (
          <button type="button" className="primary" data-testid="voice-start" disabled={busy} onClick={() => void start()}>
            {t('voice.live.start')}
          </button>
        )}
        <span data-testid="voice-phase" data-phase={phase} data-mode={state?.mode ?? 'idle'}>
          {phase === 'tool'
            ? t('voice.live.phase.tool', { tool: voiceToolName(t, state?.activeTool ?? '') })
            : t(`voice.live.phase.${phase}` as 'voice.live.phase.idle')}
          {state?.active && state.mock ? ` (${t('voice.live.mock')})` : ''}
        </span>
      </div>
      {errors.map((message, i) => (
        <p key={i} className="error" role="alert" data-testid="voice-error">
          {message}
        </p>
      ))}
      <ol className="voice-transcript" data-testid="voice-transcript">
        {rows.map((row) => (
          <li key={row.id} data-testid="voice-transcript-row" data-role={row.role}>
            <strong>{t(`voice.live.role.${row.role}` as 'voice.live.role.user')}:</strong> {row.text}
          </li>
        ))}
      </ol>
      <h4>{t('voice.live.tools')}</h4>
      <ul className="voice-tools" data-testid="voice-tools">
        {tools.map((row) => (
          <li key={row.id} data-testid="voice-tool-row" data-name={row.name} data-status={row.status}>
            <strong title={row.name}>{voiceToolName(t, row.name)}</strong> · {voiceToolStatus(t, row.status)}
            {row.detail && ` · ${row.detail}`}
            {row.result !== undefined && (
              <pre className="voice-tool-result" data-testid="voice-tool-row-result">
                {row.result}
              </pre>
            )}
          </li>
        ))}
      </ul>
      <fieldset className="voice-try-tool">
        <legend>{t('voice.live.tryTool')}</legend>
        <select data-testid="voice-tool-name" value={toolName} onChange={(e) => setToolName(e.currentTarget.value)}>
          {VOICE_TOOLS.map((name) => (
            <option key={name} value={name}>
              {voiceToolName(t, name)}
            </option>
          ))}
        </select>
        <input
          data-testid="voice-tool-args"
          aria-label={t('voice.live.toolArgs')}
          placeholder={t('voice.live.toolArgs')}
          title={t('voice.live.toolArgsNone')}
          spellCheck={false}
          value={toolArgs}
          onChange={(e) => setToolArgs(e.currentTarget.value)}
        />
        <button type="button" className="secondary" data-testid="voice-tool-run" onClick={() => void runTool()}>
          {t('voice.live.runTool')}
        </button>
        {toolResult !== null && (
          <pre className="voice-tool-result" data-testid="voice-tool-result">
            {toolResult}
          </pre>
        )}
      </fieldset>
    </section>
  );
}
