import { english, translate, type Translate } from '../i18n/catalogue';
import korean from '../i18n/locales/ko';
import { describe, expect, it } from 'vitest';
import { appendProgress, formatBytes, kindText, reasonText, type WorkflowRunProgress } from './memoryWorkflows';

const line = (workflowName: string, mode: string, text: string): WorkflowRunProgress => ({
  workflowName,
  mode,
  kind: 'stdout',
  line: text,
  elapsedMs: 1,
});

describe('memory and workflow pages', () => {
  it('keeps only the progress of the run it shows, newest last and bounded', () => {
    const run = { workflowName: 'deploy', mode: 'validate' };
    let lines: WorkflowRunProgress[] = [];
    for (const event of [line('deploy', 'validate', 'a'), line('other', 'validate', 'x'), line('deploy', 'launch', 'y'), line('deploy', 'validate', 'b')])
      lines = appendProgress(lines, event, run);
    expect(lines.map((l) => l.line)).toEqual(['a', 'b']);
    for (let i = 0; i < 5; i++) lines = appendProgress(lines, line('deploy', 'validate', String(i)), run, 3);
    expect(lines.map((l) => l.line)).toEqual(['2', '3', '4']);
  });

  it('explains run reasons and shows unknown ones as they are', () => {
    expect(reasonText(english, 'untrusted_project')).toMatch(/trusted project/);
    expect(reasonText(english, 'timeout')).toMatch(/stopped/);
    expect(reasonText(english, null)).toBe('Finished.');
    expect(reasonText(english, 'brand_new')).toBe('brand_new');
  });

  it('shows sizes in readable units', () => {
    const cases: [number, string][] = [[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [5 * 1024 * 1024, '5.0 MB']];
    for (const [bytes, text] of cases) expect(formatBytes(bytes)).toBe(text);
  });
});

describe('kindText', () => {
  const t: Translate = (key, params) => translate(korean, key, params, 'ko');
  it.each([
    ['global', '전역'],
    ['workspace', '작업 공간'],
    ['index', '색인'],
    ['session', '세션'],
    ['other', '기타'],
    ['archive', 'archive'],
  ])('says the kind %j in the reader’s words where it knows it', (kind, said) => {
    expect(kindText(t, kind)).toBe(said);
  });
});
