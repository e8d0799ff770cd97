// A follow-up queued with a picture while a turn runs and then steered into that turn keeps the
// picture, against the real host: the journal holds it with the steered message, and the chat
// shows it there.
import { rgbPng } from './png.mjs';
import { chat, seeding } from './seed.mjs';

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('a queued message with a picture, steered into the running turn, keeps its picture', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-steer-pic', 'Steer picture chat')]),
      scenario: {
        steps: [
          { expect: 'session/prompt', noReply: true, as: 'turn' },
          { chunk: 'Working on it.' },
          { expect: '_zentari/interject', timeout: 30 },
          { chunk: 'Saw the note.' },
          { respond: 'turn', result: { stopReason: 'end_turn' } },
        ],
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Steer picture chat' }).click();
      const input = page.getByTestId('composer-input');
      await input.fill('start the work');
      await input.press('Enter');
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('Working on it.').waitFor({ timeout: 30_000 });

      // While the turn runs: a picture pasted, a line typed, Enter queues both.
      await input.click();
      await page.evaluate((data) => {
        const file = new File([new Uint8Array(data)], 'Sketch.png', { type: 'image/png' });
        const dt = new DataTransfer();
        dt.items.add(file);
        document
          .querySelector('[data-testid="composer-input"]')
          .dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      }, [...rgbPng(64, 48, (x, y) => [x * 4, y * 5, 90])]);
      await page.getByTestId('attachment-chip').getByText(/Sketch\.png/).waitFor();
      await input.fill('like this sketch');
      await input.press('Enter');
      const queue = page.getByTestId('queue-panel');
      await queue.getByText('like this sketch').waitFor();
      await queue.getByRole('button', { name: 'Steer' }).click();
      await transcript.getByText('Saw the note.').waitFor({ timeout: 30_000 });

      const stored = () => invoke('session_messages', { id: 's-steer-pic' });
      const steered = await waitFor(
        async () => (await stored()).find((m) => m.role === 'user' && m.marker === 'interjection'),
        { ms: 20_000, what: 'the steered message in the journal' },
      );
      const names = (steered.attachments ?? []).map((a) => a.name);
      expectEqual(names.length === 1 && /Sketch\.png$/.test(names[0]), true, `the journal keeps the picture (${JSON.stringify(steered)})`);
      // Once the turn is over the chat shows the journal's copy of the steered message.
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      const message = transcript.getByTestId('message').filter({ hasText: 'like this sketch' });
      await message.getByTestId('message-image').waitFor({ timeout: 20_000 });
      await shot(page, 'steer-attachments');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
