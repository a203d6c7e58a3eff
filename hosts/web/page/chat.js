// Murmo chat page. It talks to its own chat control inside the gateway over one WebSocket, with the
// control's JSON commands ({"put"}, {"get"}, {"call": "Send"}) and events (OnReceive, OnUserListHTML).
// Every piece of HTML from the control goes through DOMPurify with an allow-list of the markup the
// control writes before it reaches the document.
'use strict';

(function () {
  const ICON_COUNT = 10;
  const MAX_ENTRIES = 500;
  const MAX_HISTORY = 100;
  const SEND_SPACING_MS = 300;          // the control drops lines typed less than 250 ms apart
  const CONNECT_TIMEOUT_MS = 15000;     // a refused or silent chat server gives no notice of its own
  const RETRY_DELAYS_MS = [2000, 4000, 8000, 15000, 30000];
  const MAX_AUTO_RETRIES = 6;

  const TAGS = ['span', 'a', 'img', 'b', 'i', 'u', 'hr', 'br', 'table', 'tbody', 'tr', 'td'];
  const ATTRS = ['class', 'href', 'target', 'src', 'height', 'align', 'border', 'bordercolor', 'bgcolor', 'width'];
  const CLASSES = new Set(['server', 'private', 'action', 'regular', 'url', 'chatname', 'user', 'useraway', 'usericon']);

  const $ = (id) => document.getElementById(id);
  const ui = {
    state: $('state'), stateText: $('state-text'), reconnect: $('reconnect'),
    joinView: $('join-view'), joinForm: $('join-form'), joinName: $('join-name'), joinRoom: $('join-room'),
    joinError: $('join-error'), chatView: $('chat-view'), roomLabel: $('room-label'),
    chat: $('chat'), newMessages: $('new-messages'), users: $('users'),
    sendForm: $('send-form'), line: $('line'),
  };
  const baseTitle = document.title;

  // ---- sanitising -------------------------------------------------------------------------------

  let purifier = null;
  if (window.DOMPurify && window.DOMPurify.isSupported) {
    purifier = window.DOMPurify;
    purifier.addHook('uponSanitizeAttribute', (node, data) => {
      if (data.attrName === 'class') {
        const kept = data.attrValue.split(/\s+/).filter((c) => CLASSES.has(c));
        if (kept.length === 0) data.keepAttr = false; else data.attrValue = kept.join(' ');
      } else if (data.attrName === 'href') {
        if (!/^(?:https?:|mailto:)/i.test(data.attrValue)) data.keepAttr = false;
      } else if (data.attrName === 'src') {
        if (!/^(?:https?:\/\/|\/(?!\/))/i.test(data.attrValue)) data.keepAttr = false;
      }
    });
    purifier.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer nofollow');
      }
    });
  }

  // Returns a DocumentFragment holding only allowed markup.
  function sanitize(html) {
    if (!purifier) {
      const frag = document.createDocumentFragment();
      frag.append(document.createTextNode(html));
      return frag;
    }
    return purifier.sanitize(html, {
      ALLOWED_TAGS: TAGS, ALLOWED_ATTR: ATTRS, ALLOW_DATA_ATTR: false, ALLOW_ARIA_ATTR: false,
      RETURN_DOM_FRAGMENT: true,
    });
  }

  // ---- connection state -------------------------------------------------------------------------

  const session = {
    joined: null,          // {name, room, launcher}
    ws: null,
    pending: [],           // replies arrive in command order: {resolve, name} per command sent
    chatState: 'idle',
    connectTimer: 0, retryTimer: 0, retries: 0, socketRetries: 0,
  };

  const STATE_TEXT = { idle: 'Not joined', connecting: 'Connecting…', connected: 'Connected', disconnected: 'Disconnected' };

  function setState(state, detail) {
    session.chatState = state;
    ui.state.dataset.state = state;
    ui.stateText.textContent = STATE_TEXT[state] + (detail ? ` (${detail})` : '');
    ui.reconnect.hidden = !session.joined;
    clearTimeout(session.connectTimer);
    if (state === 'connecting') {
      session.connectTimer = setTimeout(() => {
        if (session.chatState === 'connecting') {
          setState('disconnected', 'the chat server does not answer');
          scheduleRetry();
        }
      }, CONNECT_TIMEOUT_MS);
    }
    if (state === 'connected') {
      session.retries = 0;
      clearTimeout(session.retryTimer);
    }
  }

  // The control's own notices tell where its connection stands; only lines made entirely of
  // server-class text count, so a player cannot fake them.
  function stateFromEntry(frag) {
    const all = frag.textContent.trim();
    if (!all) return;
    const server = Array.from(frag.querySelectorAll('span.server')).map((s) => s.textContent).join('').trim();
    if (server !== all) return;
    if (all.endsWith('Connecting to chat...')) setState('connecting');
    else if (all === 'Connected.') setState('connected');
    else if (all === 'disconnected.') { setState('disconnected'); scheduleRetry(); }
  }

  function scheduleRetry() {
    clearTimeout(session.retryTimer);
    if (!session.joined || session.retries >= MAX_AUTO_RETRIES) return;
    const delay = RETRY_DELAYS_MS[Math.min(session.retries, RETRY_DELAYS_MS.length - 1)];
    session.retries += 1;
    session.retryTimer = setTimeout(() => {
      if (session.chatState === 'disconnected') reconnect(false);
    }, delay);
  }

  function reconnect(byUser) {
    if (!session.joined) return;
    if (byUser) session.retries = 0;
    clearTimeout(session.retryTimer);
    if (session.ws && session.ws.readyState === WebSocket.OPEN) startControl();
    else openSocket();
  }

  // ---- WebSocket and commands -------------------------------------------------------------------

  function openSocket() {
    if (session.ws) { session.ws.onclose = null; session.ws.close(); }
    failPending('connection closed');
    const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/control';
    const ws = new WebSocket(url);
    session.ws = ws;
    setState('connecting', 'gateway');
    ws.onopen = () => { session.socketRetries = 0; startControl(); };
    ws.onmessage = (e) => {
      let msg;
      try { msg = JSON.parse(e.data); } catch (err) { return; }
      onGatewayMessage(msg);
    };
    ws.onclose = (e) => {
      if (session.ws !== ws) return;
      session.ws = null;
      failPending('connection closed');
      setState('disconnected', e.reason ? `gateway: ${e.reason}` : 'gateway closed');
      if (session.socketRetries < MAX_AUTO_RETRIES) {
        const delay = RETRY_DELAYS_MS[Math.min(session.socketRetries, RETRY_DELAYS_MS.length - 1)];
        session.socketRetries += 1;
        clearTimeout(session.retryTimer);
        session.retryTimer = setTimeout(() => { if (!session.ws) openSocket(); }, delay);
      }
    };
  }

  function failPending(reason) {
    const pending = session.pending;
    session.pending = [];
    pending.forEach((p) => p.resolve({ error: p.name, message: reason }));
  }

  // Sends one command; resolves with its reply.
  function command(cmd) {
    return new Promise((resolve) => {
      const ws = session.ws;
      if (!ws || ws.readyState !== WebSocket.OPEN) {
        resolve({ error: cmd.put || cmd.get || cmd.call, message: 'not connected' });
        return;
      }
      session.pending.push({ resolve, name: cmd.put || cmd.get || cmd.call });
      ws.send(JSON.stringify(cmd));
    });
  }

  function onGatewayMessage(msg) {
    if (typeof msg.event === 'string') { onEvent(msg); return; }
    const waiting = session.pending.shift();
    if (waiting) waiting.resolve(msg);
    else if (msg.error !== undefined) localNotice(`The gateway says: ${msg.message}`);
  }

  function onEvent(msg) {
    if (msg.event === 'OnReceive') {
      if (msg.ReceiveBuffer) appendEntry(msg.ReceiveBuffer);
    } else if (msg.event === 'OnUserListHTML') {
      ui.users.replaceChildren(sanitize(msg.UserListHTML || ''));
      refreshUserNamesSoon();
    }
  }

  async function startControl() {
    const j = session.joined;
    const icons = Array.from({ length: ICON_COUNT }, (_, i) => `/icons/${i}.svg`).join('\n');
    const r1 = await command({ put: 'ImageIconURL', value: icons });
    if (r1.error !== undefined) return;
    setState('connecting');
    const r2 = await command({ put: 'Inputs', value: j.launcher });
    if (r2.error !== undefined) {
      localNotice(`Could not join: ${r2.message}`);
      setState('disconnected', 'join refused');
    }
  }

  // ---- chat pane --------------------------------------------------------------------------------

  let unread = 0;

  function atBottom() {
    return ui.chat.scrollHeight - ui.chat.scrollTop - ui.chat.clientHeight < 40;
  }

  function addEntry(body, kind) {
    const stick = atBottom();
    const now = new Date();
    const entry = document.createElement('div');
    entry.className = 'entry' + (kind ? ` ${kind}` : '');
    const time = document.createElement('time');
    time.dateTime = now.toISOString();
    time.textContent = now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    const content = document.createElement('div');
    content.className = 'body';
    content.append(body);
    entry.append(time, content);
    ui.chat.append(entry);
    while (ui.chat.childElementCount > MAX_ENTRIES) ui.chat.firstElementChild.remove();
    if (stick) ui.chat.scrollTop = ui.chat.scrollHeight;
    else ui.newMessages.hidden = false;
    if (document.hidden) {
      unread += 1;
      document.title = `(${unread}) ${baseTitle}`;
    }
  }

  function appendEntry(html) {
    const frag = sanitize(html.replace(/<br>\s*$/i, ''));
    stateFromEntry(frag);
    addEntry(frag);
  }

  function localNotice(text) {
    const span = document.createElement('span');
    span.className = 'server';
    span.textContent = text;
    addEntry(span, 'local');
  }

  ui.chat.addEventListener('scroll', () => { if (atBottom()) ui.newMessages.hidden = true; });
  ui.newMessages.addEventListener('click', () => {
    ui.chat.scrollTop = ui.chat.scrollHeight;
    ui.newMessages.hidden = true;
    ui.line.focus();
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) { unread = 0; document.title = baseTitle; }
  });

  // ---- user names for Tab completion ------------------------------------------------------------

  let userNames = [];
  let namesTimer = 0;

  function refreshUserNamesSoon() {
    clearTimeout(namesTimer);
    namesTimer = setTimeout(async () => {
      const reply = await command({ get: 'UserListString' });
      if (typeof reply.value !== 'string') return;
      // Records "icon,away,display name,label,name" joined by ";".
      userNames = reply.value.split(';').map((r) => r.split(',')[2]).filter((n) => n);
    }, 200);
  }

  let completion = null;   // {start, prefix, index, text}: repeated Tab cycles through the matches

  function completeName(e) {
    const input = ui.line;
    const caret = input.selectionStart;
    let start, prefix, index;
    if (completion && completion.text === input.value && completion.caret === caret) {
      ({ start, prefix } = completion);
      index = completion.index + 1;
    } else {
      start = input.value.lastIndexOf(' ', caret - 1) + 1;
      prefix = input.value.slice(start, caret);
      index = 0;
    }
    if (!prefix) return;
    const lower = prefix.toLowerCase();
    const matches = userNames.filter((n) => n.toLowerCase().startsWith(lower));
    if (matches.length === 0) return;
    e.preventDefault();
    const name = matches[index % matches.length];
    const value = input.value.slice(0, start) + name + ' ' + input.value.slice(caret).replace(/^ /, '');
    input.value = value;
    const newCaret = start + name.length + 1;
    input.setSelectionRange(newCaret, newCaret);
    completion = { start, prefix, index, text: value, caret: newCaret };
  }

  // ---- typed lines ------------------------------------------------------------------------------

  const history = [];
  let historyIndex = 0;
  let draft = '';
  const outbox = [];
  let lastSent = 0;
  let outboxTimer = 0;

  function flushOutbox() {
    outboxTimer = 0;
    if (outbox.length === 0) return;
    const wait = lastSent + SEND_SPACING_MS - Date.now();
    if (wait > 0) { outboxTimer = setTimeout(flushOutbox, wait); return; }
    lastSent = Date.now();
    command({ call: 'Send', value: outbox.shift() });
    if (outbox.length) outboxTimer = setTimeout(flushOutbox, SEND_SPACING_MS);
  }

  ui.sendForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = ui.line.value;
    if (!text.trim()) return;
    if (history[history.length - 1] !== text) history.push(text);
    if (history.length > MAX_HISTORY) history.shift();
    historyIndex = history.length;
    draft = '';
    ui.line.value = '';
    completion = null;
    outbox.push(text);
    if (!outboxTimer) flushOutbox();
    ui.chat.scrollTop = ui.chat.scrollHeight;
  });

  ui.line.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.shiftKey && !e.altKey && !e.ctrlKey) { completeName(e); return; }
    if (e.key === 'ArrowUp' && history.length && historyIndex > 0) {
      e.preventDefault();
      if (historyIndex === history.length) draft = ui.line.value;
      historyIndex -= 1;
      ui.line.value = history[historyIndex];
    } else if (e.key === 'ArrowDown' && historyIndex < history.length) {
      e.preventDefault();
      historyIndex += 1;
      ui.line.value = historyIndex === history.length ? draft : history[historyIndex];
    } else {
      return;
    }
    const end = ui.line.value.length;
    ui.line.setSelectionRange(end, end);
  });

  // ---- joining ----------------------------------------------------------------------------------

  const NAME_RE = /^[\p{L}\p{N} _.\-]{1,24}$/u;

  function userId() {
    let id = sessionStorage.getItem('murmo.userId');
    if (!id) {
      const bytes = new Uint8Array(5);
      crypto.getRandomValues(bytes);
      id = 'web-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      sessionStorage.setItem('murmo.userId', id);
    }
    return id;
  }

  function iconFor(name) {
    let h = 0;
    for (const ch of name) h = (h * 31 + ch.codePointAt(0)) >>> 0;
    return h % ICON_COUNT;
  }

  let chatServer = '127.0.0.1';
  const config = fetch('/config.json', { cache: 'no-store' })
    .then((r) => (r.ok ? r.json() : {}))
    .then((c) => { if (typeof c.chatServer === 'string' && c.chatServer) chatServer = c.chatServer; })
    .catch(() => {});

  // The plain launcher string: UserName;UserID;ServerHost;RoomID;Rank;RoleTag;IconIndex;ListCaption.
  function launcherString(name, room) {
    return [name, userId(), chatServer, String(room), '0', '', String(iconFor(name)), 'Player'].join(';');
  }

  ui.joinForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = ui.joinName.value.trim().replace(/\s+/g, ' ');
    const room = Number(ui.joinRoom.value);
    if (!NAME_RE.test(name)) {
      ui.joinError.textContent = 'Choose a display name of letters, digits, spaces, "-", "_" or ".".';
      ui.joinName.focus();
      return;
    }
    if (!Number.isInteger(room) || room < 0 || room > 2147483647 || ui.joinRoom.value.trim() === '') {
      ui.joinError.textContent = 'The room is a whole number, 0 or more.';
      ui.joinRoom.focus();
      return;
    }
    ui.joinError.textContent = '';
    await config;
    session.joined = { name, room, launcher: launcherString(name, room) };
    sessionStorage.setItem('murmo.name', name);
    sessionStorage.setItem('murmo.room', String(room));
    ui.roomLabel.textContent = `(room ${room})`;
    ui.joinView.hidden = true;
    ui.chatView.hidden = false;
    ui.line.focus();
    openSocket();
  });

  ui.reconnect.addEventListener('click', () => reconnect(true));

  ui.joinName.value = sessionStorage.getItem('murmo.name') || '';
  if (sessionStorage.getItem('murmo.room')) ui.joinRoom.value = sessionStorage.getItem('murmo.room');
  if (!purifier) localNotice('The page could not load its HTML sanitiser; chat lines are shown as plain text.');
  setState('idle');
})();
