// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, settle } from '../testing/dom';
import { deferred } from '../testing/deferred';
import { useLoaded } from '../ui/useLoaded';
import { useOptionView } from './useOptionView';

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

/** What a hook handed its caller at the last render. */
let seen: { data?: unknown; error?: string | null; view?: unknown; reload?: () => void; update?: (patch: { on: boolean }) => Promise<boolean> } = {};

describe('useLoaded', () => {
  /** A pane loading by `load` for the project it is shown; `pick` shows another. */
  let pick: (project: string) => void = () => undefined;
  function Pane({ load }: { load: (args: { project: string }) => Promise<string> }) {
    const [project, setProject] = useState('a');
    // a wrapper made afresh each render, as a caller writing it inline would
    const loaded = useLoaded((args: { project: string }) => load(args), { project });
    useEffect(() => {
      pick = setProject;
    }, []);
    seen = loaded;
    return null;
  }

  it('shows no answer for other arguments while the new one loads, nor one that comes late', async () => {
    const answers = new Map(['a', 'b', 'c'].map((p) => [p, deferred<string>()]));
    const asked: string[] = [];
    view = render(h(Pane, { load: ({ project }) => (asked.push(project), answers.get(project)!.promise) }));
    answers.get('a')!.resolve('rows of a');
    await settle();
    expect(seen.data).toBe('rows of a');

    act(() => pick('b'));
    expect(seen.data).toBeNull();
    // another project picked before the second one answered: its late answer is not shown
    act(() => pick('c'));
    answers.get('b')!.resolve('rows of b');
    await settle();
    expect(seen.data).toBeNull();
    answers.get('c')!.resolve('rows of c');
    await settle();
    expect(seen.data).toBe('rows of c');
    expect(asked).toEqual(['a', 'b', 'c']);
  });

  it('loads again on reload, once per call however often the caller renders', async () => {
    let calls = 0;
    view = render(h(Pane, { load: async () => `answer ${++calls}` }));
    await settle();
    await settle();
    expect([seen.data, calls]).toEqual(['answer 1', 1]);
    act(() => seen.reload!());
    await settle();
    await settle();
    expect([seen.data, calls]).toEqual(['answer 2', 2]);
  });

  it('shows the error of a failed load and drops it once a load succeeds', async () => {
    let fail = true;
    view = render(h(Pane, { load: () => (fail ? Promise.reject(new Error('no such project')) : Promise.resolve('rows')) }));
    await settle();
    expect([seen.data, seen.error]).toEqual([null, 'no such project']);
    fail = false;
    act(() => seen.reload!());
    await settle();
    expect([seen.data, seen.error]).toEqual(['rows', null]);
  });
});

describe('useOptionView', () => {
  type View = { on: boolean; by: string };
  function Pane({ host }: { host: { get(): Promise<View>; set(patch: { on: boolean }): Promise<View> } }) {
    // functions made afresh each render, as a caller writing them inline would
    const options = useOptionView(
      () => host.get(),
      (patch: { on: boolean }) => host.set(patch),
    );
    seen = options;
    return null;
  }

  it('shows the setter’s answer as the view, and its error with the view kept', async () => {
    const asked: string[] = [];
    const host = {
      get: async () => (asked.push('get'), { on: false, by: 'get' }),
      set: async (patch: { on: boolean }) => {
        asked.push('set');
        if (!patch.on) throw new Error('locked by policy');
        return { on: patch.on, by: 'set' };
      },
    };
    view = render(h(Pane, { host }));
    await settle();
    expect(seen.view).toEqual({ on: false, by: 'get' });

    let done: boolean | undefined;
    await act(async () => {
      done = await seen.update!({ on: true });
    });
    expect([done, seen.view, seen.error]).toEqual([true, { on: true, by: 'set' }, null]);

    await act(async () => {
      done = await seen.update!({ on: false });
    });
    expect([done, seen.view, seen.error]).toEqual([false, { on: true, by: 'set' }, 'locked by policy']);
    // the renders the changes caused read the view no more
    expect(asked).toEqual(['get', 'set', 'set']);

    act(() => seen.reload!());
    await settle();
    expect(asked).toEqual(['get', 'set', 'set', 'get']);
    expect(seen.view).toEqual({ on: false, by: 'get' });
  });

  describe('when the host rewrote the file under the pane', () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    const tell = (event: string) => act(() => handlers.get(event)?.(null));
    beforeEach(() => {
      handlers.clear();
      window.__VORREL_INTERNALS__ = {
        invoke: async () => null,
        listen: (event, handler) => (handlers.set(event, handler), () => handlers.delete(event)),
      };
    });
    afterEach(() => {
      delete window.__VORREL_INTERNALS__;
    });

    it('reads the view again, so that an agent start’s write is shown', async () => {
      // the file as an agent start leaves it once the pane has read it
      let file: View = { on: false, by: 'get' };
      view = render(h(Pane, { host: { get: async () => file, set: async () => file } }));
      await settle();
      expect(seen.view).toEqual({ on: false, by: 'get' });
      file = { on: true, by: 'get' };
      tell('agent-home://config-changed');
      await settle();
      expect(seen.view).toEqual({ on: true, by: 'get' });
      view.unmount();
      view = null;
      expect(handlers.size).toBe(0);
    });

    it('shows the answer asked last, not a read that started before a change and ends after it', async () => {
      const reads = [deferred<View>(), deferred<View>()];
      let n = 0;
      view = render(h(Pane, { host: { get: () => reads[n++]!.promise, set: async (patch) => ({ on: patch.on, by: 'set' }) } }));
      reads[0]!.resolve({ on: false, by: 'get' });
      await settle();
      tell('agent-home://config-changed');
      // the user's change lands before the read the host's note started
      await act(async () => {
        await seen.update!({ on: true });
      });
      reads[1]!.resolve({ on: false, by: 'get' });
      await settle();
      expect(seen.view).toEqual({ on: true, by: 'set' });
    });

    it('reads again once a change under way has ended, not in the middle of it', async () => {
      const asked: string[] = [];
      const answer = deferred<View>();
      view = render(h(Pane, { host: { get: async () => (asked.push('get'), { on: true, by: 'get' }), set: () => (asked.push('set'), answer.promise) } }));
      await settle();
      let changed: Promise<boolean> | undefined;
      act(() => {
        changed = seen.update!({ on: true });
      });
      // the host's note of the change's own write comes before its answer
      tell('agent-home://config-changed');
      await settle();
      expect(asked).toEqual(['get', 'set']);
      answer.resolve({ on: true, by: 'set' });
      await act(async () => {
        await changed;
      });
      await settle();
      expect(asked).toEqual(['get', 'set', 'get']);
      expect(seen.view).toEqual({ on: true, by: 'get' });
    });
  });
});
