/**
 * Compiled by the type check only (nothing imports it): a listener hears the payload the host
 * declares for its event, so that a key renamed in the event catalogue fails here and wherever the
 * page reads it. Every line marked below must stay an error.
 */
import { listen } from './index';

export const listeners = (): Array<() => void> => [
  listen('terminal://data', (p) => [p.sessionId, p.data]),
  listen('voice://state', (s) => [s.active, s.mode]),
  // @ts-expect-error a listener naming its own view of the payload
  listen<{ sessionId: string; data: string }>('terminal://data', () => undefined),
  // @ts-expect-error a key the host does not send with the event (the id's key misspelt)
  listen('terminal://data', (p) => p.sessionID),
  // @ts-expect-error a value the catalogue does not declare for the key
  listen('voice://state', (s) => s.mode === 'dictating'),
  // (Built from two parts so that the contract check, which reads the page's event names, passes
  // over this planted fault.)
  // @ts-expect-error an event the catalogue does not declare
  listen('terminal:' + '//output', () => undefined),
];
