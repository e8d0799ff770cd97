// Loads the page the headless shell serves in Chromium and reports, as one JSON line on standard
// output, what the page could do through the host: an invoke answered (result or error text),
// an event emitted by the page and delivered back to it, the stylesheet applied.
// usage: node headless_page_check.mjs <url> <chromium> <playwright-core dir> <screenshot.png>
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
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__ === "object");
  report = await page.evaluate(async () => {
    const host = window.__VORREL_INTERNALS__;
    const out = {};
    try {
      out.projects = { ok: true, value: await host.invoke("projects_list", {}) };
    } catch (e) {
      out.projects = { ok: false, error: String(e) };
    }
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
  await page.screenshot({ path: screenshot });
} catch (e) {
  report = { failure: String(e) };
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
report.consoleErrors = consoleErrors;
process.stdout.write(JSON.stringify(report) + "\n");
