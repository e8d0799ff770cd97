// The sidebar as a drawer on a narrow page slides in and out. A check that looks at the page, or
// takes its picture, after the drawer moved waits for where the slide ends, not for a time.

/**
 * Waits until the drawer is `state` ('shut' or 'open') and its slide has ended: the sidebar wholly
 * off the page, or wholly on it. Where the sidebar is no drawer (a wide page), for the state alone.
 */
export async function drawerSettled(page, state = 'shut', { timeout = 10_000 } = {}) {
  await page.waitForFunction(
    (open) => {
      const workbench = document.querySelector('.workbench');
      const sidebar = workbench?.querySelector(':scope > .sidebar');
      if (!workbench || !sidebar || workbench.classList.contains('drawer-open') !== open) return false;
      if (getComputedStyle(sidebar).position !== 'fixed') return true;
      if (sidebar.getAnimations().some((a) => a.playState !== 'finished')) return false;
      const box = sidebar.getBoundingClientRect();
      return open ? box.left >= -0.5 : box.right <= 0.5;
    },
    state === 'open',
    { timeout },
  );
}
