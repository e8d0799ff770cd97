// A permission request's line in the reader's language: the kind of tool in words, joined to what
// it is given as the language writes it (French puts a space before the colon).
import { checkNeeding } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const scenario = {
  handlers: [
    when('list', [
      {
        permission: {
          toolCall: { toolCallId: 'p-ls', title: 'ls -la', kind: 'execute', rawInput: { command: 'ls -la' } },
          options: [
            { optionId: 'no', name: 'Reject', kind: 'reject_once' },
            { optionId: 'once', name: 'Allow once', kind: 'allow_once' },
          ],
        },
        as: 'p-ls',
      },
      { chunk: 'Listed.', messageId: 'm-ls' },
    ]),
  ],
};

const CASES = [
  { locale: 'fr', summary: 'Exécuter une commande : ls -la', deny: 'Refuser' },
  { locale: 'en', summary: 'Run a command: ls -la', deny: 'Deny' },
];

export default async function ({ check: run, startHost, openPage, expectEqual, shot }) {
  const check = checkNeeding(run);
  for (const c of CASES) {
    await check(`permissions: the request's line joins the tool and its command as ${c.locale} writes it`, ['session_send'], async () => {
      const host = await startHost({ settings: { ...readySettings, locale: c.locale }, prepare: seeding([chat('s-perm', 'Listing')]), scenario });
      try {
        const { page, assertClean, close } = await openPage(host, { locale: c.locale });
        await page.getByTestId('sidebar').getByRole('button', { name: 'Listing' }).click();
        await page.getByTestId('composer-input').fill('list the files');
        await page.getByTestId('composer-input').press('Enter');
        const bar = page.getByTestId('permission-bar');
        await bar.waitFor({ timeout: 30_000 });
        expectEqual((await bar.locator('.summary').innerText()).trim(), c.summary, 'the line under the title');
        await shot(page, `permission-words-${c.locale}`);
        await bar.getByRole('button', { name: c.deny, exact: true }).click();
        await bar.waitFor({ state: 'detached', timeout: 10_000 });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
