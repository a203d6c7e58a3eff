// The chat page in a real browser against the real gateway and chat server. Each test uses a room of
// its own on one server and gateway (127.0.0.71), and saves a screenshot under the build folder.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startStack, stopStack, operator, openPage, join, say, waitForLine, screenshot, userId,
} from './harness.mjs';

describe('chat page', () => {
  let stack;

  before(async () => { stack = await startStack('127.0.0.71'); });
  after(async () => {
    const web = await stopStack(stack);
    // murmo-web stops cleanly on SIGTERM (as make demo does on Ctrl-C).
    assert.deepEqual(web, { code: 0, signal: null });
  });

  it('two pages in one room see each other, and a line typed in one appears in both', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack);
    await join(ann, 'Ann', 11);
    await join(bob, 'Bob', 11);

    await ann.locator('#users td.user', { hasText: 'Bob' }).waitFor({ timeout: 10000 });
    await bob.locator('#users td.user', { hasText: 'Ann' }).waitFor({ timeout: 10000 });
    assert.ok(await bob.locator('#users img[src^="/icons/"]').count() >= 2);

    await say(ann, 'hello there :) see www.example.com');
    for (const page of [ann, bob]) {
      const line = await waitForLine(page, 'hello there');
      assert.equal(await line.locator('.chatname').textContent(), 'Ann');
      assert.equal(await line.locator('img[src$="emoticon.php?id=29"]').count(), 1);
      assert.equal(await line.locator('a.url').getAttribute('href'), 'http://www.example.com');
      assert.match(await line.locator('time').textContent(), /\d/);
    }
    assert.equal(await ann.locator('#chat').getAttribute('role'), 'log');
    assert.equal(await ann.locator('#chat').getAttribute('aria-live'), 'polite');
    await screenshot(ann, 'two-pages-ann');
    await screenshot(bob, 'two-pages-bob');
    assert.deepEqual([...ann.errors, ...bob.errors], []);
  });

  it('a private message reaches only its recipient and is echoed to its sender', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack);
    const cy = await openPage(stack);
    await join(ann, 'Ann', 12);
    await join(bob, 'Bob', 12);
    await join(cy, 'Cy', 12);
    await ann.locator('#users td.user', { hasText: 'Cy' }).waitFor({ timeout: 10000 });

    await say(ann, '/msg Bob the secret word');
    const received = await waitForLine(bob, 'the secret word');
    assert.match(await received.textContent(), /From Ann: the secret word/);
    assert.ok(await received.locator('span.private').count() > 0);
    const echo = await waitForLine(ann, 'the secret word');
    assert.match(await echo.textContent(), /To Bob: the secret word/);

    // Cy sees a later public line, but never the private one.
    await say(ann, 'public afterwards');
    await waitForLine(cy, 'public afterwards');
    assert.equal(await cy.locator('#chat .entry', { hasText: 'secret' }).count(), 0);
    await screenshot(bob, 'private-message');
  });

  it('/away and /back show in the other pages\' user list', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack);
    await join(ann, 'Ann', 13);
    await join(bob, 'Bob', 13);
    await ann.locator('#users td.user', { hasText: 'Bob' }).waitFor({ timeout: 10000 });

    await say(bob, '/away lunch');
    await ann.locator('#users td.useraway', { hasText: 'Bob' }).waitFor({ timeout: 10000 });
    await waitForLine(ann, 'is away.');
    await screenshot(ann, 'away');

    await say(bob, '/back');
    await ann.locator('#users td.user', { hasText: 'Bob' }).waitFor({ timeout: 10000 });
    assert.equal(await ann.locator('#users td.useraway').count(), 0);
  });

  it('markup typed into a line shows as text and runs nothing', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack);
    await join(ann, 'Ann', 14);
    await join(bob, 'Bob', 14);
    await ann.locator('#users td.user', { hasText: 'Bob' }).waitFor({ timeout: 10000 });

    const attack = '<HTML><img src=x onerror=window.pwned=1><b onmouseover=window.pwned=2>bold</b></HTML> tail';
    await say(ann, attack);
    for (const page of [ann, bob]) {
      const line = await waitForLine(page, 'tail');
      assert.match(await line.textContent(), /img src=x onerror=window\.pwned=1/);
      assert.equal(await line.locator('img[src="x"]').count(), 0);
      assert.equal(await page.locator('[onerror], [onmouseover]').count(), 0);
      await line.hover();
      assert.equal(await page.evaluate(() => window.pwned), undefined);
    }
    await screenshot(bob, 'markup-as-text');
  });

  it('a server RESET shows "disconnected." and the page connects again', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack);
    await join(ann, 'Ann', 15);
    await join(bob, 'Bob', 15);
    await bob.locator('#users td.user', { hasText: 'Ann' }).waitFor({ timeout: 10000 });

    const connectedBefore = await ann.locator('#chat .entry', { hasText: 'Connected.' }).count();
    operator(stack, `reset ${await userId(ann)}`);
    await waitForLine(ann, 'disconnected.');
    await ann.waitForFunction((n) => Array.from(document.querySelectorAll('#chat .entry'))
      .filter((e) => e.textContent.includes('Connected.')).length > n, connectedBefore, { timeout: 15000 });
    await ann.locator('#state[data-state="connected"]').waitFor({ timeout: 5000 });

    await say(ann, 'back after the reset');
    await waitForLine(bob, 'back after the reset');
    await screenshot(ann, 'after-reset');
  });

  it('Reconnect, Up/Down recall, Tab completion, unread count and the new-messages marker', async () => {
    const ann = await openPage(stack);
    const bob = await openPage(stack, { width: 390, height: 700 });
    await join(ann, 'Ann', 16);
    await join(bob, 'Bobby', 16);
    await ann.locator('#users td.user', { hasText: 'Bobby' }).waitFor({ timeout: 10000 });

    const input = ann.getByLabel('Message', { exact: true });
    await say(ann, 'first line');
    await say(ann, 'second line');
    await waitForLine(ann, 'second line');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'second line');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'first line');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    assert.equal(await input.inputValue(), '');

    await input.fill('hi bo');
    await input.press('Tab');
    assert.equal(await input.inputValue(), 'hi Bobby ');
    await input.fill('');

    // Bob scrolls up; new lines then raise the marker instead of moving his view.
    for (let i = 0; i < 25; i += 1) await say(ann, `filler ${i}`);
    await waitForLine(bob, 'filler 24', 20000);
    await bob.locator('#chat').evaluate((el) => { el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); });
    await say(ann, 'while scrolled up');
    await waitForLine(bob, 'while scrolled up');
    await bob.getByRole('button', { name: /New messages/ }).waitFor({ timeout: 5000 });
    assert.equal(await bob.locator('#chat').evaluate((el) => el.scrollTop), 0);
    await bob.getByRole('button', { name: /New messages/ }).click();
    assert.equal(await bob.locator('#new-messages').isHidden(), true);

    // The phone-sized page shows both panes inside the viewport.
    for (const selector of ['#chat', '#users', '#line', '#state']) {
      const box = await bob.locator(selector).boundingBox();
      assert.ok(box && box.width > 0 && box.x + box.width <= 390 + 1, `${selector} fits a phone screen`);
    }
    await screenshot(bob, 'phone');

    // Unread count in the title while the tab is hidden.
    await bob.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await say(ann, 'unseen one');
    await waitForLine(bob, 'unseen one');
    assert.match(await bob.title(), /^\(1\) /);
    await bob.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await bob.title(), 'Murmo chat');

    // Reconnect by hand: the control starts over and connects again.
    await ann.getByRole('button', { name: 'Reconnect' }).click();
    await waitForLine(ann, 'Connecting to chat...');
    await ann.locator('#state[data-state="connected"]').waitFor({ timeout: 15000 });
  });
});
