// SPDX-License-Identifier: Apache-2.0
// The panel: the JSON protocol of `tarvex serve` over the WebSocket at /ws
// (docs/serve.md), a held move for every press, and a stop for every way
// of letting go. No library: the page is what the server builds in.
'use strict';

// A held move is repeated three times within its hold, so that one late
// repeat does not stop it; a page that goes quiet stops within HOLD_MS.
const HOLD_MS = 400;
const REPEAT_MS = 130;
const DEAD_ZONE = 0.2;
const SPEED_STEP = 10; // as `tarvex jog`'s + and -
const FRAME_LINES = 200;
const BACKOFF_FIRST_MS = 500;
const BACKOFF_LAST_MS = 10000;

const LENS = ['zoom-in', 'zoom-out', 'focus-far', 'focus-near', 'iris-open', 'iris-close'];
const KEYS = {
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
  Home: 'up-left', PageUp: 'up-right', End: 'down-left', PageDown: 'down-right',
};
// The stick's eight ways, counter-clockwise from the right.
const WAYS = ['right', 'up-right', 'up', 'up-left', 'left', 'down-left', 'down', 'down-right'];

const $ = (id) => document.getElementById(id);
const st = {
  ws: null, open: false, nextId: 1, waiting: new Map(), backoff: BACKOFF_FIRST_MS,
  loggedOut: false, session: { user: null, view_only: false },
  cameras: [], camera: '', states: {}, lineUp: true, lineReason: '',
  presets: [], frames: [], clients: new Map(), gamepad: { seen: false, buttons: [], looping: false },
};
// What this page holds: a source (a pointer, a key, the stick) to its move.
const holds = new Map();

const groupOf = (move) => (LENS.includes(move) ? 'lens' : 'move');
const clamp = (n, low, high) => Math.min(high, Math.max(low, n));
const speedPercent = () => Number($('speed').value);
// The speed word: pan in the low byte, tilt (and the lens) in the high,
// each the percentage of the head's top speed.
const speedWord = (percent) => {
  const p = clamp(Math.round(percent), 1, 100);
  return p | (p << 8);
};
const hex4 = (word) => '0x' + word.toString(16).toUpperCase().padStart(4, '0');

function say(text) {
  $('message').textContent = text;
}

function call(op, fields = {}) {
  if (!st.open) return Promise.resolve({ type: 'error', error: 'offline', message: 'not connected' });
  const id = st.nextId++;
  return new Promise((resolve) => {
    st.waiting.set(id, resolve);
    st.ws.send(JSON.stringify({ id, op, ...fields }));
  });
}

// An error record's words for the operator; null for an answer.
function complaint(record) {
  if (record.type !== 'error') return null;
  if (record.error === 'forbidden') return 'View only: this user moves nothing.';
  if (record.error === 'line_lost') return 'The line is lost: nothing was sent.';
  return record.message || record.error;
}

async function ask(op, fields) {
  const record = await call(op, fields);
  const problem = complaint(record);
  if (problem && record.error !== 'offline') say(problem);
  return problem ? null : record;
}

// --- held moves ------------------------------------------------------------

function sendHold(hold) {
  call('hold', {
    camera: hold.camera, command: hold.move, hold_ms: HOLD_MS,
    speed: speedWord(hold.percent ?? speedPercent()),
  }).then((record) => {
    const problem = complaint(record);
    if (problem && record.error !== 'offline') say(problem);
  });
}

function canMove() {
  return st.open && st.camera !== '' && !st.session.view_only;
}

// `percent`: the source's own speed (the stick's); none: the slider's.
function press(source, move, percent = null) {
  const old = holds.get(source);
  if (old && old.move === move && old.camera === st.camera) {
    if (old.percent !== percent) {
      old.percent = percent;
      sendHold(old);
    }
    return;
  }
  if (old) release(source, groupOf(old.move) !== groupOf(move));
  if (!canMove()) return;
  const hold = { camera: st.camera, move, percent };
  hold.timer = setInterval(() => sendHold(hold), REPEAT_MS);
  holds.set(source, hold);
  sendHold(hold);
}

// Lets go of `source`'s move: its group stops, unless another source of
// this page still holds that group; the page's other moves go on untouched.
function release(source, stop = true) {
  const hold = holds.get(source);
  if (!hold) return;
  clearInterval(hold.timer);
  holds.delete(source);
  if (!stop || !st.open) return;
  const group = groupOf(hold.move);
  const others = [...holds.values()].filter((h) => h.camera === hold.camera);
  if (others.some((h) => groupOf(h.move) === group)) return;
  call('stop', { camera: hold.camera, groups: [group] });
}

// The groups this page held, each camera's stopped in one request.
function releaseAll(stop = true) {
  const held = new Map();
  for (const hold of holds.values()) {
    clearInterval(hold.timer);
    if (!held.has(hold.camera)) held.set(hold.camera, new Set());
    held.get(hold.camera).add(groupOf(hold.move));
  }
  holds.clear();
  for (const button of document.querySelectorAll('.held')) button.classList.remove('held');
  if (!stop || !st.open) return;
  for (const [camera, groups] of held) call('stop', { camera, groups: [...groups] });
}

function stopCamera() {
  releaseAll(false);
  if (st.camera) ask('stop', { camera: st.camera });
}

function stopAll() {
  releaseAll(false);
  for (const camera of st.cameras) ask('stop', { camera: camera.camera });
}

function wireHoldButtons() {
  for (const button of document.querySelectorAll('button.hold')) {
    const move = button.dataset.move;
    button.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      e.preventDefault();
      button.setPointerCapture(e.pointerId);
      button.classList.add('held');
      press('pointer' + e.pointerId, move);
    });
    const end = (e) => {
      button.classList.remove('held');
      release('pointer' + e.pointerId);
    };
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
      button.addEventListener(type, end);
    button.addEventListener('contextmenu', (e) => e.preventDefault());
    button.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (!e.repeat) press('enter', move);
    });
    button.addEventListener('keyup', (e) => {
      if (e.key === 'Enter') release('enter');
    });
    button.addEventListener('blur', () => release('enter'));
  }
}

// --- keyboard --------------------------------------------------------------

// Where keys are the field's own: text, numbers, the chooser, the slider.
function typing(target) {
  return target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLInputElement && target.type !== 'button' && target.type !== 'submit');
}

function stepSpeed(step) {
  $('speed').value = clamp(speedPercent() + step, 1, 100);
  showSpeed();
}

function onKeyDown(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'Escape') {
    stopCamera();
    return;
  }
  if (typing(e.target) || $('panel').hidden) return;
  if (e.key === ' ') {
    e.preventDefault();
    stopCamera();
  } else if (KEYS[e.key]) {
    e.preventDefault();
    if (!e.repeat) press('key' + e.key, KEYS[e.key]);
  } else if (e.key === '+' || e.key === '=') {
    stepSpeed(SPEED_STEP);
  } else if (e.key === '-') {
    stepSpeed(-SPEED_STEP);
  } else if (/^[0-9]$/.test(e.key) && !e.repeat) {
    recall(Number(e.key));
  }
}

function onKeyUp(e) {
  if (KEYS[e.key]) release('key' + e.key);
  if (e.key === ' ' && !typing(e.target)) e.preventDefault();
}

// --- gamepad ---------------------------------------------------------------

function padButton(pad, index) {
  const button = pad.buttons[index];
  return !!button && (button.pressed || button.value > 0.5);
}

function pollGamepad() {
  if (document.hidden) return;
  const pads = navigator.getGamepads ? [...navigator.getGamepads()] : [];
  const pad = pads.find((p) => p && p.connected !== false);
  const gp = st.gamepad;
  if (!pad) {
    if (gp.seen) {
      gp.seen = false;
      release('stick');
      release('zoom');
      $('gamepad').textContent = 'No gamepad.';
    }
    return;
  }
  if (!gp.seen) {
    gp.seen = true;
    $('gamepad').textContent = 'Gamepad: ' + (pad.id || 'connected') + '.';
    if (!gp.looping) loopGamepad();
  }
  const x = pad.axes[0] || 0;
  const y = pad.axes[1] || 0;
  const deflection = Math.min(1, Math.hypot(x, y));
  if (deflection < DEAD_ZONE) {
    release('stick');
  } else {
    const way = WAYS[(Math.round(Math.atan2(-y, x) / (Math.PI / 4)) + 8) % 8];
    // The deflection beyond the dead zone is its share of the slider's
    // speed, in steps of 5 %: a still hand sends nothing new.
    const share = (deflection - DEAD_ZONE) / (1 - DEAD_ZONE);
    const percent = Math.max(1, Math.round((share * speedPercent()) / 5) * 5);
    press('stick', way, percent);
  }
  const zoomAxis = pad.axes[3] || 0;
  const zoom = zoomAxis < -0.5 || padButton(pad, 7) ? 'zoom-in'
    : zoomAxis > 0.5 || padButton(pad, 6) ? 'zoom-out' : null;
  if (zoom) press('zoom', zoom);
  else release('zoom');
  for (let i = 0; i < 4; ++i) {
    const down = padButton(pad, i);
    if (down && !gp.buttons[i]) recall(i + 1);
    gp.buttons[i] = down;
  }
}

// Every frame while a gamepad is there; the timer finds one that comes.
function loopGamepad() {
  st.gamepad.looping = st.gamepad.seen;
  if (!st.gamepad.looping) return;
  pollGamepad();
  requestAnimationFrame(loopGamepad);
}

// --- presets and tours -----------------------------------------------------

function recall(number) {
  if (canMove()) ask('command', { camera: st.camera, command: 'recall:' + number });
}

function cameraEntry() {
  return st.cameras.find((c) => c.camera === st.camera) || {};
}

function renderPresets() {
  const list = $('presets');
  list.replaceChildren();
  const home = cameraEntry().home;
  for (const preset of st.presets) {
    const item = document.createElement('li');
    const go = document.createElement('button');
    go.type = 'button';
    go.className = 'write';
    go.setAttribute('aria-label', 'preset ' + preset.preset);
    go.textContent = [preset.preset, preset.name, preset.preset === home ? '(home)' : '']
      .filter((part) => part !== undefined && part !== '').join(' ');
    go.addEventListener('click', () => recall(preset.preset));
    const forget = document.createElement('button');
    forget.type = 'button';
    forget.className = 'write forget';
    forget.setAttribute('aria-label', 'forget preset ' + preset.preset);
    forget.textContent = '✕';
    forget.addEventListener('click', async () => {
      if (await ask('command', { camera: st.camera, command: 'forget:' + preset.preset })) loadPresets();
    });
    item.append(go, forget);
    list.append(item);
  }
  if (st.presets.length === 0) {
    const none = document.createElement('li');
    none.textContent = 'No presets stored.';
    list.append(none);
  }
  setWritable();
}

async function loadPresets() {
  if (!st.camera) return;
  const answer = await ask('presets', { camera: st.camera });
  if (answer && answer.camera === st.camera) {
    st.presets = answer.presets;
    renderPresets();
  }
}

async function storePreset() {
  const number = Number($('preset-number').value);
  if (!Number.isInteger(number) || number < 0 || number > 255) {
    say('A preset number is 0 to 255.');
    return;
  }
  const fields = { camera: st.camera, command: 'store:' + number };
  const name = $('preset-name').value.trim();
  if (name) fields.name = name;
  if (await ask('command', fields)) {
    say('Stored preset ' + number + '.');
    loadPresets();
  }
}

async function startEditedTour() {
  const numbers = $('tour-presets').value.split(/[\s,]+/).filter(Boolean).map(Number);
  const dwell = Number($('tour-dwell').value);
  if (numbers.length === 0 || !numbers.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) {
    say('List the tour\'s presets as numbers 0 to 255, separated by blanks.');
    return;
  }
  if (!Number.isInteger(dwell) || dwell < 0 || dwell > 255) {
    say('The dwell is 0 to 255 seconds.');
    return;
  }
  const word = hex4(speedWord(speedPercent()));
  const entries = numbers.map((n) => n + ':' + word + ':' + dwell);
  if (await ask('tour_start', { camera: st.camera, entries })) say('Touring ' + numbers.join(', ') + '.');
}

// --- state -----------------------------------------------------------------

function renderState() {
  const s = st.states[st.camera];
  if (!s) {
    $('state').textContent = st.camera ? st.camera + ': state unknown.' : 'No camera yet.';
    return;
  }
  const why = s.why ? ' (' + s.why.replace('_', ' ') + ')' : '';
  const parts = [
    s.moving.length ? 'Moving: ' + s.moving.join(', ') + why : 'Still' + why,
    s.motion_known === false ? 'motion unknown' : '',
    s.touring ? 'touring' : 'not touring',
    st.lineUp ? 'line up' : 'line lost' + (st.lineReason ? ': ' + st.lineReason : ''),
  ];
  $('state').textContent = st.camera + ': ' + parts.filter(Boolean).join('; ') + '.';
}

function renderCameras() {
  const select = $('camera');
  const names = st.cameras.map((c) => c.camera);
  if (!names.includes(st.camera)) st.camera = names[0] || '';
  select.replaceChildren(...names.map((name) => new Option(name, name, false, name === st.camera)));
  select.value = st.camera;
}

async function chooseCamera(name) {
  releaseAll();
  st.camera = name;
  st.presets = [];
  renderPresets();
  renderState();
  const info = await ask('info', { camera: name });
  if (info && info.camera === st.camera && typeof info.speed === 'number') {
    $('speed').value = clamp(info.speed & 0xFF, 1, 100);
    showSpeed();
  }
  loadPresets();
}

function renderClients() {
  $('operators').replaceChildren(...[...st.clients.values()].map((c) => {
    const item = document.createElement('li');
    const where = c.peer === c.transport ? c.transport : c.transport + ' from ' + c.peer;
    item.textContent = '#' + c.client + ' ' + (c.user || 'no login') + ', ' + where +
      (c.self ? ' (this page)' : '');
    return item;
  }));
}

// Asked once a connection; kept up from the `client` events after, so that
// many panels joining do not each ask every other.
async function loadClients() {
  const answer = await ask('clients');
  if (!answer) return;
  st.clients = new Map(answer.clients.map((c) => [c.client, c]));
  renderClients();
}

function onClientEvent(event) {
  if (event.joined) st.clients.set(event.client, { ...event, self: false });
  else st.clients.delete(event.client);
  renderClients();
}

async function loadCameras() {
  const record = await call('cameras');
  const answer = complaint(record) ? null : record;
  // A server that wants a token the page cannot give (--token-file) says
  // so, and asking again would be refused again.
  if (record.error === 'unauthorized') st.refused = 'Refused: ' + complaint(record);
  if (!answer && record.error !== 'offline') showConnection('Refused: ' + complaint(record));
  if (!answer) return false;
  st.cameras = answer.cameras;
  st.lineUp = answer.line_up;
  for (const c of st.cameras) st.states[c.camera] = { ...c, why: '' };
  renderCameras();
  renderState();
  return true;
}

function logFrame(text) {
  st.frames.push(text);
  if (st.frames.length > FRAME_LINES) st.frames.shift();
  if (!$('frames').hidden) $('frames').textContent = st.frames.join('\n');
}

function onEvent(event) {
  const time = event.time.toFixed(3).padStart(10);
  if (event.event === 'state') {
    st.states[event.camera] = event;
    const entry = st.cameras.find((c) => c.camera === event.camera);
    if (entry) Object.assign(entry, { moving: event.moving, touring: event.touring });
    if (event.camera === st.camera) renderState();
  } else if (event.event === 'frame') {
    logFrame(time + '  ' + event.camera + '  ' + event.bytes);
    // A store or forget from anyone changes the book this page shows.
    const command = event.bytes.split(' ')[2];
    if (event.camera === st.camera && (command === '83' || command === '84')) loadPresets();
  } else if (event.event === 'line') {
    st.lineUp = event.up;
    st.lineReason = event.reason || '';
    renderState();
    showConnection();
  } else if (event.event === 'client') {
    onClientEvent(event);
  } else if (event.event === 'dropped') {
    logFrame(time + '  ' + event.camera + '  ' + event.count + ' frames dropped');
  } else if (event.event === 'lagged') {
    // What was missed is asked again rather than guessed.
    logFrame(time + '  ' + event.skipped + ' events missed');
    loadCameras();
    loadClients();
  }
}

function onRecord(record) {
  if (record.type === 'event') {
    onEvent(record);
    return;
  }
  const resolve = st.waiting.get(record.id);
  st.waiting.delete(record.id);
  if (resolve) resolve(record);
}

// --- connection and login --------------------------------------------------

function showConnection(text) {
  if (text) st.connectionText = text;
  const line = st.open && !st.lineUp ? ' The line is lost.' : '';
  $('connection').textContent = st.connectionText + line;
}

function setWritable() {
  const writable = st.open && !st.session.view_only;
  for (const control of document.querySelectorAll('.hold, .write, .stop'))
    control.disabled = !writable;
  document.body.classList.toggle('offline', !st.open);
}

function showSession() {
  const { user, view_only: viewOnly } = st.session;
  $('who').hidden = !user;
  $('user-name').textContent = user ? 'Logged in as ' + user + '.' : '';
  $('view-only').hidden = !viewOnly;
  $('logout').hidden = !user;
  setWritable();
}

function showLogin() {
  $('panel').hidden = true;
  $('who').hidden = true;
  $('login').hidden = false;
  $('login-user').focus();
  showConnection('Log in to use the panel.');
}

// 'ok', 'login' (a form to fill) or 'down' (try again later).
async function checkSession() {
  let response;
  try {
    response = await fetch('session', { cache: 'no-store', credentials: 'same-origin' });
  } catch {
    return 'down';
  }
  // A server without logins at all has no /session.
  if (response.status === 404) {
    st.session = { user: null, view_only: false };
    return 'ok';
  }
  if (response.status === 401) return 'login';
  if (!response.ok) return 'down';
  st.session = await response.json();
  return 'ok';
}

// /session and the WebSocket's opening go out together. A server that
// needs a login refuses the WebSocket of a page without a session; that
// socket is dropped once /session answers, which alone decides what the
// page shows.
function begin() {
  const session = checkSession();
  const ws = connect(session);
  session.then((answer) => {
    if (st.ws !== ws) return;
    if (answer === 'ok') {
      showSession();
      return;
    }
    st.ws = null;
    ws.close();
    if (answer === 'login') showLogin();
    else retryLater();
  });
}

function retryLater() {
  const wait = st.backoff * (0.75 + Math.random() / 2);
  st.backoff = Math.min(st.backoff * 2, BACKOFF_LAST_MS);
  showConnection('Connection lost: trying again in ' + Math.ceil(wait / 1000) + ' s.');
  setTimeout(begin, wait);
}

// subscribe, clients and cameras go at once. One connection keeps their
// order: a change before the cameras answer is in it, one after comes as
// an event after it, so nothing falls between the two.
function load() {
  call('subscribe');
  loadClients();
  return loadCameras();
}

function connect(session) {
  // Beside the page, so that a proxy may serve it under a path of its own.
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url.href);
  st.ws = ws;
  ws.onopen = async () => {
    st.open = true;
    st.backoff = BACKOFF_FIRST_MS;
    showConnection('Connected.');
    const loaded = load();
    // The session says whether this user may move anything.
    if ((await session) !== 'ok' || st.ws !== ws) return;
    setWritable();
    if (!(await loaded)) return;
    $('login').hidden = true;
    $('panel').hidden = false;
    chooseCamera(st.camera);
  };
  ws.onmessage = (message) => onRecord(JSON.parse(message.data));
  ws.onclose = async () => {
    if (st.ws !== ws) return;
    st.open = false;
    // The server stops what this page set moving; nothing more is sent.
    releaseAll(false);
    for (const resolve of st.waiting.values())
      resolve({ type: 'error', error: 'offline', message: 'not connected' });
    st.waiting.clear();
    setWritable();
    if (st.refused) showConnection(st.refused);
    if (st.loggedOut || st.refused) return;
    // Refused before /session answered: its answer decides.
    if ((await session) !== 'ok' || st.ws !== ws) return;
    retryLater();
  };
  return ws;
}

async function logIn(e) {
  e.preventDefault();
  const body = new URLSearchParams({ user: $('login-user').value, password: $('login-password').value });
  $('login-refused').textContent = '';
  let response;
  try {
    response = await fetch('login', { method: 'POST', body, credentials: 'same-origin' });
  } catch {
    $('login-refused').textContent = 'The server cannot be reached.';
    return;
  }
  if (!response.ok) {
    $('login-refused').textContent = response.status === 401
      ? 'Wrong user name or password.' : 'Not logged in (' + response.status + ').';
    return;
  }
  $('login-password').value = '';
  st.loggedOut = false;
  st.backoff = BACKOFF_FIRST_MS;
  begin();
}

async function logOut() {
  releaseAll();
  st.loggedOut = true;
  try {
    await fetch('logout', { method: 'POST', credentials: 'same-origin' });
  } catch {
    // The session ends on the server by its expiry.
  }
  if (st.ws) st.ws.close();
  st.session = { user: null, view_only: false };
  showLogin();
}

// --- wiring ----------------------------------------------------------------

function showSpeed() {
  $('speed-value').textContent = speedPercent();
}

function wire() {
  wireHoldButtons();
  $('stop').addEventListener('click', stopCamera);
  $('stop-all').addEventListener('click', stopAll);
  $('camera').addEventListener('change', (e) => chooseCamera(e.target.value));
  $('speed').addEventListener('input', showSpeed);
  // Arrows move the head again once the slider has been dragged.
  $('speed').addEventListener('pointerup', () => $('speed').blur());
  $('keep-speed').addEventListener('click', async () => {
    const answer = await ask('speed', { camera: st.camera, speed: speedWord(speedPercent()) });
    if (answer) say('Speed kept' + (answer.saved ? '.' : ' until the server restarts: ' + answer.reason));
  });
  $('store-preset').addEventListener('click', storePreset);
  $('start-tour').addEventListener('click', () => ask('tour_start', { camera: st.camera }));
  $('stop-tour').addEventListener('click', () => ask('tour_stop', { camera: st.camera }));
  $('start-edited-tour').addEventListener('click', startEditedTour);
  $('frame-log').addEventListener('click', () => {
    const frames = $('frames');
    frames.hidden = !frames.hidden;
    $('frame-log').setAttribute('aria-expanded', String(!frames.hidden));
    frames.textContent = st.frames.join('\n');
  });
  $('login').addEventListener('submit', logIn);
  $('logout').addEventListener('click', logOut);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', onKeyUp);
  // Every way of leaving the page lets go of every move.
  window.addEventListener('blur', () => releaseAll());
  window.addEventListener('pagehide', () => releaseAll());
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      releaseAll();
      st.gamepad.seen = false;
    }
  });
  window.addEventListener('gamepaddisconnected', () => pollGamepad());
  setInterval(pollGamepad, 100);
  setWritable();
  begin();
}

wire();
