// For the suites in jsdom that look at what the page does where it runs: in the computer's window
// (the desktop shell's bridge is there) or on a mirror link (a page under "/t/<token>/" with no
// bridge). The host's answers come from the suite's own stand-in of `invoke`.

/** The page as the computer's window runs it. */
export function asDesktopWindow() {
  window.history.replaceState(null, '', '/');
  window.__VORREL_INTERNALS__ = { invoke: () => Promise.resolve(null), listen: () => () => undefined };
}

/** The page as a mirror link (a phone) runs it. */
export function asMirrorLink() {
  delete window.__VORREL_INTERNALS__;
  window.history.replaceState(null, '', '/t/phone-token/');
}

/** Neither: a page with no host, as jsdom starts. */
export function asNoHost() {
  delete window.__VORREL_INTERNALS__;
  window.history.replaceState(null, '', '/');
}
