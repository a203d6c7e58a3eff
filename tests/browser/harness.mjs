// Test harness of the browser tests: starts the real murmo-server and murmo-web on a loopback address
// of their own, drives Debian's chromium with playwright-core, and stops everything it started.
// Every wait is bounded; processes are ended by their own id.
import { spawn } from 'node:child_process';
import { mkdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.MURMO_BUILD_DIR || path.join(repoRoot, 'build');
const binDir = process.env.MURMO_BIN_DIR || path.join(buildDir, 'bin');
export const screenshotDir = path.join(buildDir, 'browser-screenshots');

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// Starts a program and resolves once a line of its output matches ready (bounded by timeoutMs).
function startProgram(name, args, ready, timeoutMs = 15000) {
  const file = path.join(binDir, name);
  if (!existsSync(file)) throw new Error(`${file} is missing: build first (make build)`);
  const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const output = [];
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start in ${timeoutMs} ms:\n${output.join('')}`)),
      timeoutMs);
    const watch = (chunk) => {
      output.push(chunk.toString());
      if (ready.test(output.join(''))) {
        clearTimeout(timer);
        resolve({ child, output, exited });
      }
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
    child.once('error', (err) => { clearTimeout(timer); reject(err); });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended early (${code ?? signal}):\n${output.join('')}`));
    });
  });
}

// Ends a started program by its id: SIGTERM, then SIGKILL after graceMs. Resolves with its exit.
async function stopProgram(proc, graceMs = 5000) {
  if (!proc) return null;
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return proc.exited;
  proc.child.kill('SIGTERM');
  let timer;
  const killed = new Promise((resolve) => {
    timer = setTimeout(() => { proc.child.kill('SIGKILL'); resolve(null); }, graceMs);
  });
  const result = await Promise.race([proc.exited, killed]);
  clearTimeout(timer);
  return result ?? proc.exited;
}

// One chat server and one gateway on `address` (a 127.0.0.x of the test's own), and a browser.
export async function startStack(address) {
  const stack = { address, url: `http://${address}:8080/` };
  stack.server = await startProgram('murmo-server', ['--listen', address, '--log-level', 'info'], /listen/i);
  stack.web = await startProgram('murmo-web', ['--listen', `${address}:8080`, '--allow-server', address],
    /serving http/);
  stack.browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
  });
  mkdirSync(screenshotDir, { recursive: true });
  return stack;
}

// Stops the browser and both programs; resolves with the gateway's exit.
export async function stopStack(stack) {
  if (!stack) return null;
  if (stack.browser) await stack.browser.close().catch(() => {});
  const web = await stopProgram(stack.web);
  await stopProgram(stack.server);
  return web;
}

// An operator command on the chat server's standard input ("reset NAME", "notice ROOM TEXT", ...).
export function operator(stack, line) {
  stack.server.child.stdin.write(`${line}\n`);
}

// A new page (own browser context, so its own session storage) that records page errors and the
// console. viewport: e.g. {width: 390, height: 844} for a phone.
export async function openPage(stack, viewport) {
  const context = await stack.browser.newContext(viewport ? { viewport } : {});
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  page.on('console', (msg) => { if (msg.type() === 'error') page.errors.push(msg.text()); });
  await page.goto(stack.url);
  return page;
}

// Fills in the join form and waits until the control reports "Connected.".
export async function join(page, name, room) {
  await page.getByLabel('Display name').fill(name);
  await page.getByLabel('Room number').fill(String(room));
  await page.getByRole('button', { name: 'Join' }).click();
  await page.locator('#state[data-state="connected"]').waitFor({ timeout: 15000 });
}

export async function say(page, text) {
  await page.getByLabel('Message', { exact: true }).fill(text);
  await page.getByLabel('Message', { exact: true }).press('Enter');
}

// Waits until the chat pane has an entry whose text contains `text`; returns that entry's locator.
export async function waitForLine(page, text, timeout = 10000) {
  const entry = page.locator('#chat .entry', { hasText: text }).last();
  await entry.waitFor({ timeout });
  return entry;
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

export async function userId(page) {
  return page.evaluate(() => sessionStorage.getItem('murmo.userId'));
}
