// Loads the page the headless shell serves in Chromium and reports, as one JSON line on standard
// output, what the page could do through the host: invokes answered (results or error texts),
// an event emitted by the page and delivered back to it, the zoom applied to the document, the
// stylesheet applied; and what a browser gets from the bare address without the link's secret.
// usage: node headless_page_check.mjs <link> <chromium> <playwright-core dir> <screenshot.png>
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [url, executablePath, playwrightDir, screenshot] = process.argv.slice(2);
const require = createRequire(join(playwrightDir, "package.json"));
const { chromium } = require(playwrightDir);

const profile = mkdtempSync(join(tmpdir(), "vorrel-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath,
  headless: true,
  args: [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
});
const consoleErrors = [];
let report;
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  const bare = await context.newPage();
  const refused = await bare.goto(new URL("/", url).href.replace("localhost", "127.0.0.1"));
  const bareReport = { status: refused.status(), internals: await bare.evaluate(() => typeof window.__VORREL_INTERNALS__) };
  await bare.close();
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__ === "object");
  report = await page.evaluate(async () => {
    const host = window.__VORREL_INTERNALS__;
    const out = {};
    const call = async (command, args) => {
      try {
        return { ok: true, value: await host.invoke(command, args) };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    };
    out.settings = await call("settings_get", {});
    out.shellVersion = await call("plugin:app|shell_version", {});
    out.zoom = await call("plugin:webview|set_webview_zoom", { value: 1.25 });
    for (let i = 0; i < 100 && document.documentElement.style.zoom !== "1.25"; i++)
      await new Promise((r) => setTimeout(r, 50));
    out.documentZoom = document.documentElement.style.zoom;
    out.location = location.href;
    try {
      out.unknown = { ok: true, value: await host.invoke("no_such_command", {}) };
    } catch (e) {
      out.unknown = { ok: false, error: String(e) };
    }
    const heard = new Promise((resolve) => {
      const stop = host.listen("vorrel://e2e-ping", (payload) => { stop(); resolve(payload); });
    });
    await host.emit("vorrel://e2e-ping", { n: 7 });
    out.event = await Promise.race([heard, new Promise((r) => setTimeout(() => r("no event"), 10000))]);
    const linked = Array.from(document.styleSheets).filter((s) => s.href);
    out.stylesheets = linked.length;
    out.styledRules = linked.reduce((n, s) => n + s.cssRules.length, 0);
    return out;
  });
  report.bare = bareReport;
  // What a user is left with once the start-up check has answered (the set-up screen of a fresh
  // data root, or the workbench): not the "Checking" gate.
  report.gateDecided = await page
    .waitForFunction(() => !document.querySelector('[data-testid="setup-booting"]') && document.querySelector('#root')?.childElementCount > 0, null, { timeout: 60000 })
    .then(() => true, () => false);
  // At the zoom asked for above the set-up screen is taller than the window: it scrolls, and
  // nothing in it is squeezed.
  report.logoSquare = await page.evaluate(() => {
    const box = document.querySelector(".setup-column > .boot-logo")?.getBoundingClientRect();
    return box ? Math.round(box.width) === Math.round(box.height) : "no logo";
  });
  await page.screenshot({ path: screenshot });
} catch (e) {
  report = { failure: String(e) };
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
report.consoleErrors = consoleErrors;
process.stdout.write(JSON.stringify(report) + "\n");
