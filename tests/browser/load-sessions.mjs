// Load run of murmo-web (not part of the tests): starts murmo-server and murmo-web on 127.0.0.72, opens
// N page sessions (default 200, the gateway's limit) that all join one room, checks that one more is
// refused, has every session say one line, and reports sessions held, time to connect, delivery of the
// lines and the gateway's memory. Bounded: every wait has a time-out and the run ends by itself.
//   node load-sessions.mjs [SESSIONS [ROOMS]]   (MURMO_BIN_DIR / MURMO_BUILD_DIR as for the tests)
// Sessions are spread over ROOMS rooms (default 1: everybody in one room).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import crypto from 'node:crypto';
import path from 'node:path';
import { buildDir } from './harness.mjs';

const SESSIONS = Number(process.argv[2] || 200);
const ROOMS = Number(process.argv[3] || 1);
const ADDRESS = '127.0.0.72';
const PORT = 8080;
const binDir = process.env.MURMO_BIN_DIR || path.join(buildDir, 'bin');

// A minimal WebSocket client: text frames only, masked as a browser does.
class Socket {
  constructor() { this.buffer = Buffer.alloc(0); this.messages = []; this.waiters = []; this.closed = null; }

  open() {
    return new Promise((resolve, reject) => {
      const key = crypto.randomBytes(16).toString('base64');
      this.sock = net.connect(PORT, ADDRESS, () => {
        this.sock.write(`GET /control HTTP/1.1\r\nHost: ${ADDRESS}:${PORT}\r\nOrigin: http://${ADDRESS}:${PORT}\r\n`
          + `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
      });
      let upgraded = false;
      this.sock.on('data', (chunk) => {
        this.buffer = Buffer.concat([this.buffer, chunk]);
        if (!upgraded) {
          const end = this.buffer.indexOf('\r\n\r\n');
          if (end < 0) return;
          const head = this.buffer.subarray(0, end).toString();
          this.buffer = this.buffer.subarray(end + 4);
          upgraded = true;
          if (!head.startsWith('HTTP/1.1 101')) { reject(new Error(head.split('\r\n')[0])); return; }
          resolve();
        }
        this.parse();
      });
      this.sock.on('error', (err) => { this.closed = this.closed || String(err); this.wake(); reject(err); });
      this.sock.on('close', () => { this.closed = this.closed || 'closed'; this.wake(); });
    });
  }

  parse() {
    for (;;) {
      if (this.buffer.length < 2) return;
      const opcode = this.buffer[0] & 0x0f;
      let len = this.buffer[1] & 0x7f;
      let offset = 2;
      if (len === 126) { if (this.buffer.length < 4) return; len = this.buffer.readUInt16BE(2); offset = 4; }
      else if (len === 127) { if (this.buffer.length < 10) return; len = Number(this.buffer.readBigUInt64BE(2)); offset = 10; }
      if (this.buffer.length < offset + len) return;
      const payload = this.buffer.subarray(offset, offset + len);
      this.buffer = this.buffer.subarray(offset + len);
      if (opcode === 1) {
        const message = JSON.parse(payload.toString());
        // The user list is rebuilt whole on every change; keep only its size.
        if (message.UserListHTML !== undefined) message.UserListHTML = message.UserListHTML.length;
        this.messages.push(message);
      }
      else if (opcode === 9) this.frame(10, payload);
      else if (opcode === 8) { this.closed = `close ${payload.length >= 2 ? payload.readUInt16BE(0) : ''}`; this.sock.end(); }
      this.wake();
    }
  }

  frame(opcode, payload) {
    const mask = crypto.randomBytes(4);
    const len = payload.length;
    const head = len < 126 ? Buffer.from([0x80 | opcode, 0x80 | len])
      : Buffer.from([0x80 | opcode, 0x80 | 126, len >> 8, len & 0xff]);
    const body = Buffer.from(payload);
    for (let i = 0; i < body.length; i += 1) body[i] ^= mask[i % 4];
    this.sock.write(Buffer.concat([head, mask, body]));
  }

  send(obj) { this.frame(1, Buffer.from(JSON.stringify(obj))); }
  close() { this.sock.destroy(); }
  wake() { const w = this.waiters; this.waiters = []; w.forEach((f) => f()); }

  // Resolves true once test(message) has been true for `count` received messages (false when the
  // socket closed or timeoutMs passed). Each message is looked at once.
  async until(test, timeoutMs, count = 1) {
    const deadline = Date.now() + timeoutMs;
    let seen = 0;
    let matched = 0;
    const scan = () => {
      for (; seen < this.messages.length; seen += 1) if (test(this.messages[seen])) matched += 1;
      return matched >= count;
    };
    while (!scan()) {
      if (this.closed || Date.now() > deadline) return false;
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, Math.max(1, deadline - Date.now()));
      });
    }
    return true;
  }
}

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Math.round(((Number(fields[11]) + Number(fields[12])) * 1000) / 100);
}

function start(name, args, ready) {
  const child = spawn(path.join(binDir, name), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${name} did not start:\n${out}`)); },
      15000);
    const watch = (c) => { out += c; if (ready.test(out)) { clearTimeout(timer); resolve(child); } };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
  });
}

const text = (m) => (m.event === 'OnReceive' ? m.ReceiveBuffer : '');

const server = await start('murmo-server', ['--listen', ADDRESS, '--flood-limit', '0'], /listening/);
let web;
try {
  web = await start('murmo-web', ['--listen', `${ADDRESS}:${PORT}`, '--allow-server', ADDRESS], /serving/);
  const idle = rssKiB(web.pid);
  const t0 = Date.now();
  const pages = [];
  for (let i = 0; i < SESSIONS; i += 1) {
    const page = new Socket();
    await page.open();
    page.send({ put: 'ImageIconURL', value: '/icons/0.svg' });
    page.send({ put: 'Inputs', value: `Load${i};load-${i};${ADDRESS};${1 + (i % ROOMS)};0;;0;Load` });
    pages.push(page);
  }
  const joined = await Promise.all(pages.map((p) => p.until((m) => text(m).includes('Connected.'), 60000)));
  const connectMs = Date.now() - t0;
  const held = joined.filter(Boolean).length;

  const extra = new Socket();
  await extra.open();
  await extra.until(() => false, 2000);
  const refused = extra.messages.some((m) => m.error !== undefined && /full/.test(m.message)) && /1013/.test(extra.closed);

  const afterJoin = rssKiB(web.pid);
  const t1 = Date.now();
  pages.forEach((p, i) => p.send({ call: 'Send', value: `loadline${i}` }));
  const roomSize = Math.ceil(SESSIONS / ROOMS);
  const heard = await Promise.all(pages.map((p, i) => p.until((m) => text(m).includes('loadline'), 60000,
    Math.floor(SESSIONS / ROOMS) + (i % ROOMS < SESSIONS % ROOMS ? 1 : 0))));
  const chatMs = Date.now() - t1;
  const afterChat = rssKiB(web.pid);

  console.log(`sessions opened: ${SESSIONS}; connected to the chat: ${held} in ${connectMs} ms`);
  console.log(`session ${SESSIONS + 1} refused with an error and close 1013: ${refused}`);
  console.log(`rooms: ${ROOMS} of about ${roomSize}; every session heard every line of its room: `
    + `${heard.filter(Boolean).length}/${SESSIONS} in ${chatMs} ms`);
  console.log(`CPU time: murmo-web ${cpuMs(web.pid)} ms, murmo-server ${cpuMs(server.pid)} ms, `
    + `this client ${Math.round(process.cpuUsage().user / 1000)} ms`);
  console.log(`murmo-web RSS: idle ${idle} KiB, ${SESSIONS} sessions joined ${afterJoin} KiB `
    + `(${((afterJoin - idle) / SESSIONS).toFixed(1)} KiB a session), after the chat ${afterChat} KiB`);
  pages.forEach((p) => p.close());
  extra.close();
} finally {
  if (web) web.kill('SIGTERM');
  server.kill('SIGTERM');
}
