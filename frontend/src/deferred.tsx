import { useEffect, useState, type ComponentType, type ReactNode } from 'react';

export type Deferred<P> = ComponentType<P> & {
  /** Starts loading the chunk (once); settles when it is there or failed. */
  preload(): Promise<void>;
};

/**
 * A component from a chunk of its own, shown by plain state rather than through Suspense. React
 * holds back a suspended boundary's content for up to 300 ms after its fallback appeared, so a
 * lazy page whose chunk is already there (or comes at once) would still wait behind its fallback.
 * Until the chunk is there this renders `fallback`; from then on the component itself, at once.
 * A chunk that does not load fails the render, as a lazy component's would.
 */
export function deferred<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { fallback = null }: { fallback?: ReactNode } = {},
): Deferred<P> {
  const held: { component: ComponentType<P> | null; failure: { error: unknown } | null } = { component: null, failure: null };
  let pending: Promise<void> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (component) => void (held.component = component),
      (error: unknown) => void (held.failure = { error }),
    ));

  function DeferredComponent(props: P) {
    const [, setSettled] = useState(0);
    const shown = held.component !== null;
    useEffect(() => {
      if (shown) return;
      let alive = true;
      void preload().then(() => alive && setSettled((n) => n + 1));
      return () => {
        alive = false;
      };
    }, [shown]);
    if (held.failure) throw held.failure.error;
    const Component = held.component;
    return Component ? <Component {...props} /> : fallback;
  }
  return Object.assign(DeferredComponent, { preload });
}
