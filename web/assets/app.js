// The throttle page: one WebSocket to the station. The station sends its whole state
// once, then only what changed ("delta"), and the decoded line; every change the user
// makes goes over the socket. The page shows a few throttles the user picks from the
// roster or by number (kept in this browser), the big STOP (every train stopped, track
// power kept) and track power apart. While there is no connection every control is off
// and says so; the page connects again by itself and then shows what the files hold.
// With the station's --extended (state.extended) a throttle may hold any locomotive
// 1..10239 with its speed steps and F0..F28, and the turnout and configuration panels
// show.
"use strict";

const FRONT_FUNCTIONS = 9;      // F0..F8: every locomotive of the speed and function files
const EXTENDED_FUNCTIONS = 29;  // F0..F28
const HIGHEST_LOCO = 99;
const HIGHEST_EXTENDED_LOCO = 10239;
const NEW_EXTENDED_STEPS = 128;  // what the station gives a new extended locomotive
const SPEED_EVERY_MS = 100;      // a moving slider sends at most this often
const RELEASE_PATIENCE_MS = 2000;  // a momentary release waits at most this for its press
const RECONNECT_MS = [500, 1000, 2000, 4000];
const STORE_KEY = "dccstation.throttles";
// Writes to these change the address or the way the decoder reads its packets.
const LISTENING_CVS = {
  1: "CV 1 is the short address",
  17: "CV 17 is the upper byte of the long address",
  18: "CV 18 is the lower byte of the long address",
  29: "CV 29 sets the speed steps and whether the short or the long address counts",
};
const LINE_ROWS = 30;

let socket = null;
let connected = false;   // open and the whole state received
let attempts = 0;
let state = null;        // the whole state with the deltas applied
let locos = new Map();   // number -> locomotive of the state
let roster = new Map();  // number -> roster entry
let paused = false;
let throttles = loadThrottles();  // numbers, in the order the user added them
const cards = new Map();          // number -> card element
const local = new Map();          // number -> {step, at}: a speed sent, not yet in the files
const linePackets = [];           // newest first
let wakeLock = null;

function $(id) { return document.getElementById(id); }

// Keeps a pointer's events on `element` while it is held (where the browser knows the pointer).
function capture(element, pointerId) {
  try { element.setPointerCapture(pointerId); } catch (e) { /* a pointer the browser does not track */ }
}

function loadThrottles() {
  try {
    const stored = JSON.parse(localStorage.getItem(STORE_KEY) || "[]");
    return Array.isArray(stored) ? stored.filter(Number.isInteger) : [];
  } catch (e) {
    return [];
  }
}

function saveThrottles() {
  try { localStorage.setItem(STORE_KEY, JSON.stringify(throttles)); } catch (e) { /* private mode */ }
}

// Speed codes of the files: 0 stop, 1 emergency stop, 2.. the steps 1..
function stepOf(code) { return code <= 1 ? 0 : code - 1; }
function codeOf(step) { return step === 0 ? 0 : step + 1; }
function highestStep(steps) { return steps === 128 ? 126 : steps; }

function send(message) {
  if (!connected || socket.readyState !== WebSocket.OPEN) return false;
  socket.send(JSON.stringify(message));
  return true;
}

// --- What a throttle shows --------------------------------------------------------

// The locomotive as the page knows it: the state's, or what a number without files
// becomes with its first command.
function locoOf(number) {
  const loco = locos.get(number);
  if (loco) return loco;
  const extended = !!(state && state.extended);
  const kind = extended ? "extended" : "specified";
  const functions = extended ? EXTENDED_FUNCTIONS : FRONT_FUNCTIONS;
  return {n: number, kind, steps: extended ? NEW_EXTENDED_STEPS : 14, form: number <= 127 ? "short" : "long",
          line: null, asked: null, pending: false, absent: true, functionCount: functions};
}

function isExtended(loco) { return loco.kind === "extended"; }
function stepsOf(loco) { return isExtended(loco) ? (loco.steps || NEW_EXTENDED_STEPS) : 14; }
function functionCount(loco) { return isExtended(loco) ? EXTENDED_FUNCTIONS : FRONT_FUNCTIONS; }
// What the files hold (the defaults of a locomotive without files).
function filesOf(loco) {
  return loco.asked || {speed: 0, forward: true, f: new Array(functionCount(loco)).fill(false)};
}

function nameOf(number) {
  const entry = roster.get(number);
  return entry ? entry.name : "Locomotive " + number;
}

function labelOf(entry, index) {
  const label = entry && entry.labels[index];
  return label ? label : "F" + index;
}

function isMomentary(entry, index) { return !!entry && entry.momentary.includes(index); }

function describe(loco, s) {
  const speed = s.speed === 1 ? "emergency stop" : s.speed === 0 ? "stopped" : "step " + stepOf(s.speed);
  const entry = roster.get(loco.n);
  const on = s.f.map((v, i) => v ? labelOf(entry, i) : null).filter(n => n);
  return (s.forward ? "forward, " : "reverse, ") + speed + (on.length ? " · " + on.join(", ") : "");
}

// --- Sending ----------------------------------------------------------------------

const speedTimers = new Map();  // number -> {timer, last}

// Sends a speed at most every SPEED_EVERY_MS per locomotive; the last one always goes.
function sendSpeed(number, step) {
  local.set(number, {step, at: Date.now()});
  const t = speedTimers.get(number) || {timer: null, last: 0, step};
  t.step = step;
  speedTimers.set(number, t);
  const go = () => {
    t.timer = null;
    t.last = Date.now();
    send({op: "loco", number, speed: codeOf(t.step)});
  };
  const wait = t.last + SPEED_EVERY_MS - Date.now();
  if (wait <= 0 && !t.timer) go();
  else if (!t.timer) t.timer = setTimeout(go, Math.max(0, wait));
}

function shownStep(number) {
  const loco = locoOf(number);
  const files = stepOf(filesOf(loco).speed);
  const sent = local.get(number);
  if (!sent) return files;
  if (sent.step === files || Date.now() - sent.at > 1500) {
    local.delete(number);
    return files;
  }
  return sent.step;
}

// A direction change while moving stops the train first: the speed goes to 0 with the
// new direction, and the user raises it again.
function changeDirection(card, number, dir) {
  const loco = locoOf(number);
  const files = filesOf(loco);
  if ((dir === "forward") === files.forward) return;
  const moving = shownStep(number) > 0;
  if (moving) {
    local.set(number, {step: 0, at: Date.now()});
    send({op: "loco", number, speed: 0, direction: dir});
    note(card, "Stopped first: raise the speed to start " + (dir === "forward" ? "forward." : "in reverse."));
  } else {
    send({op: "loco", number, direction: dir});
  }
}

function note(card, text) {
  const p = card.querySelector(".note");
  p.textContent = text;
  p.hidden = false;
  clearTimeout(p.timer);
  p.timer = setTimeout(() => { p.hidden = true; }, 6000);
}

// --- Cards ------------------------------------------------------------------------

function functionButton(card, number, index) {
  const b = document.createElement("button");
  b.type = "button";
  b.dataset.f = index;
  b.setAttribute("aria-pressed", "false");
  const entry = roster.get(number);
  if (isMomentary(entry, index)) {
    b.classList.add("momentary");
    holdable(b, number, index);
  } else {
    b.addEventListener("click", () => {
      const files = filesOf(locoOf(number));
      send({op: "loco", number, function: index, on: !files.f[index]});
    });
  }
  const label = labelOf(entry, index);
  b.textContent = label;
  if (label !== "F" + index) {
    const small = document.createElement("small");
    small.textContent = "F" + index;
    b.appendChild(small);
  }
  b.title = isMomentary(entry, index) ? label + ": on while held" : label;
  return b;
}

// A momentary function: on while the button is held. The release waits until the
// station has taken the press (bounded), so that a short tap still reaches the line.
function holdable(b, number, index) {
  let held = false;
  const press = event => {
    if (held || b.disabled) return;
    if (event) event.preventDefault();
    held = true;
    b.classList.add("held");
    b.dataset.pressedAt = String(Date.now());
    send({op: "loco", number, function: index, on: true});
  };
  const release = () => {
    if (!held) return;
    held = false;
    b.classList.remove("held");
    const since = Date.now();
    const go = () => {
      const loco = locos.get(number);
      const taken = loco && loco.asked && loco.asked.f[index] && !loco.pending;
      if (taken || Date.now() - since > RELEASE_PATIENCE_MS || !connected) send({op: "loco", number, function: index, on: false});
      else setTimeout(go, 50);
    };
    go();
  };
  b.addEventListener("pointerdown", event => {
    if (event.button !== 0) return;
    capture(b, event.pointerId);
    press(event);
  });
  b.addEventListener("pointerup", release);
  b.addEventListener("pointercancel", release);
  b.addEventListener("lostpointercapture", release);
  b.addEventListener("contextmenu", event => event.preventDefault());
  b.addEventListener("keydown", event => {
    if ((event.key === " " || event.key === "Enter") && !event.repeat) press(event);
  });
  b.addEventListener("keyup", event => { if (event.key === " " || event.key === "Enter") release(); });
  b.addEventListener("blur", release);
}

// The slider: moved by a horizontal drag (or a click of a mouse), never by a vertical
// swipe, which scrolls the page (touch-action: pan-y, and a drag counts only once it
// is more across than up or down).
function speedSlider(card, number) {
  const slider = card.querySelector(".slider");
  let drag = null;
  const stepAt = x => {
    const rect = slider.getBoundingClientRect();
    const max = Number(slider.getAttribute("aria-valuemax"));
    return Math.max(0, Math.min(max, Math.round((x - rect.left) / rect.width * max)));
  };
  const move = x => {
    const step = stepAt(x);
    showStep(card, step);
    if (step !== Number(slider.dataset.sentStep)) {
      slider.dataset.sentStep = String(step);
      sendSpeed(number, step);
    }
  };
  slider.addEventListener("pointerdown", event => {
    if (slider.getAttribute("aria-disabled") === "true") return;
    drag = {id: event.pointerId, x: event.clientX, y: event.clientY, active: event.pointerType === "mouse"};
    slider.dataset.sentStep = String(shownStep(number));
    if (drag.active) {
      capture(slider, event.pointerId);
      slider.classList.add("dragging");
      move(event.clientX);
    }
  });
  slider.addEventListener("pointermove", event => {
    if (!drag || event.pointerId !== drag.id) return;
    if (!drag.active) {
      const dx = Math.abs(event.clientX - drag.x), dy = Math.abs(event.clientY - drag.y);
      if (dy > 8 && dy >= dx) { drag = null; return; }  // a swipe to scroll
      if (dx < 8) return;
      drag.active = true;
      capture(slider, event.pointerId);
      slider.classList.add("dragging");
    }
    event.preventDefault();
    move(event.clientX);
  });
  const end = event => {
    if (drag && drag.active && event.type === "pointerup") move(event.clientX);
    drag = null;
    slider.classList.remove("dragging");
  };
  slider.addEventListener("pointerup", end);
  slider.addEventListener("pointercancel", end);
  slider.addEventListener("keydown", event => {
    if (slider.getAttribute("aria-disabled") === "true") return;
    const max = Number(slider.getAttribute("aria-valuemax"));
    const now = shownStep(number);
    const next = {ArrowRight: now + 1, ArrowUp: now + 1, ArrowLeft: now - 1, ArrowDown: now - 1,
                  Home: 0, End: max}[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const step = Math.max(0, Math.min(max, next));
    showStep(card, step);
    sendSpeed(number, step);
  });
}

function showStep(card, step) {
  const slider = card.querySelector(".slider");
  const max = Number(slider.getAttribute("aria-valuemax"));
  slider.setAttribute("aria-valuenow", String(step));
  const percent = max > 0 ? step / max * 100 : 0;
  card.querySelector(".fill").style.width = percent + "%";
  card.querySelector(".thumb").style.left = percent + "%";
  card.querySelector(".step").textContent = String(step);
}

function makeCard(number) {
  const card = $("throttle-template").content.firstElementChild.cloneNode(true);
  card.id = "loco-" + number;
  card.dataset.number = number;
  card.querySelector(".put-away").addEventListener("click", () => {
    throttles = throttles.filter(n => n !== number);
    saveThrottles();
    card.remove();
    cards.delete(number);
  });
  speedSlider(card, number);
  const nudge = by => {
    const max = highestStep(stepsOf(locoOf(number)));
    const step = Math.max(0, Math.min(max, shownStep(number) + by));
    showStep(card, step);
    sendSpeed(number, step);
  };
  card.querySelector(".slower").addEventListener("click", () => nudge(-1));
  card.querySelector(".faster").addEventListener("click", () => nudge(1));
  for (const b of card.querySelectorAll(".direction button"))
    b.addEventListener("click", () => changeDirection(card, number, b.dataset.dir));
  const steps = card.querySelector(".steps");
  steps.addEventListener("change", () => send({op: "loco", number, steps: Number(steps.value)}));
  card.querySelector(".name-form").addEventListener("submit", event => {
    event.preventDefault();
    send({op: "name", number, name: card.querySelector(".name-input").value.trim(),
          labels: card.querySelector(".labels-input").value.trim()});
  });
  card.querySelector(".naming").addEventListener("toggle", () => fillNaming(card, number));
  return card;
}

function fillNaming(card, number) {
  const entry = roster.get(number);
  card.querySelector(".name-input").value = entry ? entry.name : "";
  card.querySelector(".labels-input").value = entry
      ? entry.labels.map((l, i) => (entry.momentary.includes(i) ? "*" : "") + l).join("/") : "";
}

// The function buttons for the locomotive's kind and roster entry; made again only
// when those change, so that a card keeps its buttons (and a held one) otherwise.
function renderFunctions(card, loco) {
  const entry = roster.get(loco.n);
  const shape = JSON.stringify([functionCount(loco), entry ? entry.labels : null, entry ? entry.momentary : null]);
  if (card.dataset.shape === shape) return;
  card.dataset.shape = shape;
  const front = card.querySelector(".front-functions");
  const folded = card.querySelector(".more-functions");
  front.replaceChildren();
  folded.replaceChildren();
  const count = functionCount(loco);
  for (let index = 0; index < count; ++index)
    (index < FRONT_FUNCTIONS ? front : folded).appendChild(functionButton(card, loco.n, index));
  card.querySelector(".more").hidden = count <= FRONT_FUNCTIONS;
}

function usable(element, ok, why) {
  const off = !ok;
  if (element.classList.contains("slider")) {
    element.setAttribute("aria-disabled", String(off));
    element.tabIndex = off ? -1 : 0;
  } else {
    element.disabled = off;
  }
  if (off && why) element.title = why;
  else if (element.dataset.why) element.removeAttribute("title");
  element.dataset.why = off && why ? "1" : "";
}

function renderCard(number) {
  let card = cards.get(number);
  if (!card) {
    card = makeCard(number);
    cards.set(number, card);
    $("throttles").appendChild(card);  // new ones go last: the others keep their place
  }
  const loco = locoOf(number);
  const files = filesOf(loco);
  card.querySelector(".name").textContent = nameOf(number);
  const what = isExtended(loco)
      ? (loco.form === "long" ? "long address " : "short address ") + number + ", " + stepsOf(loco) + " speed steps"
      : "address " + number + ", 14 speed steps, F0–F8";
  card.querySelector(".kind").textContent = what + (loco.absent ? " · not driven yet" : "");
  let shown;
  if (!state) shown = "";
  else if (state.signal !== "running") shown = "Not on the line: track power is off.";
  else if (loco.pending && loco.asked) shown = "Waiting for the station: " + describe(loco, loco.asked);
  else if (loco.line) shown = "On the line: " + describe(loco, loco.line);
  else shown = "Not on the line yet: it goes on with its first command.";
  card.querySelector(".shown").textContent = shown;
  card.classList.toggle("is-pending", !!loco.pending);

  const slider = card.querySelector(".slider");
  const max = highestStep(stepsOf(loco));
  slider.setAttribute("aria-valuemax", String(max));
  if (!slider.classList.contains("dragging")) showStep(card, Math.min(shownStep(number), max));
  for (const b of card.querySelectorAll(".direction button"))
    b.setAttribute("aria-pressed", String((b.dataset.dir === "forward") === files.forward));
  renderFunctions(card, loco);
  for (const b of card.querySelectorAll(".functions button"))
    b.setAttribute("aria-pressed", String(!!files.f[Number(b.dataset.f)]));
  const stepsLabel = card.querySelector(".steps-label");
  stepsLabel.hidden = !isExtended(loco);
  const steps = card.querySelector(".steps");
  if (isExtended(loco) && document.activeElement !== steps) steps.value = String(stepsOf(loco));

  const why = connected ? "" : "No connection to the station";
  for (const c of card.querySelectorAll("button, input, select, .slider")) {
    if (c.classList.contains("put-away")) continue;  // putting a throttle away needs no station
    usable(c, connected, why);
  }
}

function renderThrottles() {
  for (const number of throttles) renderCard(number);
  $("add-hint").hidden = throttles.length > 0;
  $("add-hint").textContent = "Pick a locomotive from the roster or type its number to get a throttle.";
}

function renderRosterChoice() {
  const select = $("add-roster");
  const chosen = select.value;
  const options = [...roster.values()].map(e => {
    const o = document.createElement("option");
    o.value = String(e.n);
    o.textContent = e.name + " (" + e.n + ")";
    return o;
  });
  const none = document.createElement("option");
  none.value = "";
  none.textContent = roster.size ? "–" : "the roster is empty";
  select.replaceChildren(none, ...options);
  select.value = roster.has(Number(chosen)) ? chosen : "";
}

function renderOrders() {
  $("orders-panel").hidden = !state.orders || state.orders.length === 0;
  if (!state.orders) return;
  $("orders").replaceChildren(...state.orders.map(o => {
    const li = document.createElement("li");
    li.textContent = o.line + (o.taken ? " — taken by the station" : " — waiting for the station");
    li.classList.toggle("is-pending", !o.taken);
    return li;
  }));
}

// The bar: the connection, track power and STOP, always in view.
function renderBar() {
  const badge = $("connection");
  const offline = $("offline");
  if (!connected) {
    badge.dataset.state = "offline";
    badge.textContent = attempts > 0 ? "no connection" : "connecting…";
    offline.hidden = false;
    offline.textContent = (attempts > 0 ? "No connection to the station. " : "Connecting to the station. ") +
        "Every control is off until it answers; the page tries again by itself.";
  } else {
    badge.dataset.state = "connected";
    badge.textContent = "connected";
    offline.hidden = true;
  }
  const signal = state ? state.signal : "unknown";
  const power = $("power-state");
  power.dataset.state = connected ? signal : "unknown";
  power.textContent = !connected ? "Track power: unknown"
      : signal === "running" ? "Track power: on"
      : signal === "port lost" ? "Track power: off (the port was lost)"
      : "Track power: off";
  const button = $("power");
  if (connected && signal === "running") {
    button.textContent = "Power off (\u201CNotaus\u201D)";
    button.dataset.action = "off";
    usable(button, true);
  } else {
    button.textContent = "Power on (\u201CNotaus-Reset\u201D)";
    button.dataset.action = "on";
    usable(button, connected && !!state && state.reset,
           !connected ? "No connection to the station" : "The station does not allow \u201CNotaus-Reset\u201D now");
  }
  usable($("stop-all"), connected, "No connection to the station");
}

function renderState() {
  renderBar();
  if (state) {
    $("error").hidden = !state.error;
    $("error").textContent = state.error ? "The station reported: \u201C" + state.error + "\u201D" : "";
    // The mailbox holds what the station refuses: nothing reaches the line until it is cleared.
    $("blocked").hidden = !state.blocked;
    $("blocked-text").textContent = state.blocked || "";
    if (state.extended) {
      document.body.classList.add("extended");
      $("add-number").max = HIGHEST_EXTENDED_LOCO;
      $("turnouts").hidden = false;
      $("cv").hidden = false;
      renderOrders();
    } else {
      $("add-number").max = HIGHEST_LOCO;
    }
    renderRosterChoice();
  }
  renderThrottles();
  const why = connected ? "" : "No connection to the station";
  for (const c of document.querySelectorAll("main > form button, main > form input, main > form select, " +
                                            ".panel button, .panel input, #clear-mailbox"))
    usable(c, connected, why);
}

function index() {
  locos = new Map(state.locos.map(l => [l.n, l]));
  roster = new Map(state.roster.map(e => [e.n, e]));
}

function applyDelta(delta) {
  Object.assign(state, delta.set || {});
  const merge = (items, changed, gone) => {
    const map = new Map(items.map(i => [i.n, i]));
    for (const i of changed || []) map.set(i.n, i);
    for (const n of gone || []) map.delete(n);
    return [...map.values()].sort((a, b) => a.n - b.n);
  };
  state.locos = merge(state.locos, delta.locos, delta.gone);
  state.roster = merge(state.roster, delta.roster, delta.unnamed);
}

function renderLine() {
  if (paused) return;
  $("line").replaceChildren(...linePackets.map(p => {
    const li = document.createElement("li");
    li.textContent = p.text;
    return li;
  }));
}

function showCvWarning() {
  const why = LISTENING_CVS[Number($("cv-cv").value)];
  $("cv-warning").hidden = !why;
  $("cv-warning").textContent = why
      ? "Careful: " + why + ". A write to it changes how the decoder listens: the locomotive " +
        "may then answer to another address or speed-step setting, or to none that this " +
        "station sends."
      : "";
}

function flash(id, text) {
  const p = $(id);
  p.hidden = false;
  p.textContent = text;
  clearTimeout(p.timer);
  p.timer = setTimeout(() => { p.hidden = true; }, 6000);
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.addEventListener("message", event => {
    const message = JSON.parse(event.data);
    if (message.type === "state") {
      state = message;
      local.clear();  // what the files hold now, nothing from before
      linePackets.length = 0;
      renderLine();
      connected = true;
      attempts = 0;
      index();
      renderState();
    } else if (message.type === "delta") {
      if (!state) return;
      applyDelta(message);
      index();
      renderState();
    } else if (message.type === "line") {
      if (paused) return;
      linePackets.unshift(...message.packets);
      linePackets.length = Math.min(linePackets.length, LINE_ROWS);
      renderLine();
    } else if (message.type === "latency") {
      $("latency").textContent = "Your last click → line: " + Math.round(message.ms) + " ms";
    } else if (message.type === "refused") {
      flash("refused", "Refused: " + message.message);
    } else if (message.type === "cleared") {
      flash("cleared", "Mailbox cleared: " + message.moved + " refused line" +
          (message.moved === 1 ? "" : "s") + " moved to " + message.file + ".");
    }
  });
  socket.addEventListener("close", () => {
    connected = false;
    ++attempts;
    renderState();
    setTimeout(connect, RECONNECT_MS[Math.min(attempts, RECONNECT_MS.length) - 1]);
  });
}

function addThrottle(number) {
  const highest = state && state.extended ? HIGHEST_EXTENDED_LOCO : HIGHEST_LOCO;
  if (!Number.isInteger(number) || number < 1 || number > highest) {
    flash("refused", "A locomotive number is 1 to " + highest + ".");
    return;
  }
  if (!throttles.includes(number)) {
    throttles.push(number);
    saveThrottles();
    renderThrottles();
  }
  cards.get(number).scrollIntoView({block: "nearest"});
}

// The screen stays on while the page is shown, where the browser allows it: only in a
// secure context (https, or the station on this computer).
async function keepAwake() {
  const wake = $("wake");
  if (!window.isSecureContext || !("wakeLock" in navigator)) {
    wake.textContent = "The screen may sleep: keeping it awake needs a secure (https) connection.";
    return;
  }
  if (document.visibilityState !== "visible" || (wakeLock && !wakeLock.released)) return;
  try {
    wakeLock = await navigator.wakeLock.request("screen");
    wake.textContent = "The screen stays on while this page is shown.";
  } catch (e) {
    wake.textContent = "The screen may sleep: the browser refused to keep it awake.";
  }
}

document.addEventListener("DOMContentLoaded", () => {
  $("stop-all").addEventListener("click", () => send({op: "stop-all"}));
  $("power").addEventListener("click", () => send({op: $("power").dataset.action === "off" ? "stop" : "reset"}));
  $("clear-mailbox").addEventListener("click", () => send({op: "clear-mailbox"}));
  $("pause").addEventListener("click", () => {
    paused = !paused;
    $("pause").setAttribute("aria-pressed", String(paused));
    $("pause").textContent = paused ? "Resume" : "Pause";
    if (!paused) renderLine();
  });
  $("add-form").addEventListener("submit", event => {
    event.preventDefault();
    const typed = $("add-number").value;
    const number = typed !== "" ? Number(typed) : Number($("add-roster").value);
    if (typed === "" && $("add-roster").value === "") return;
    addThrottle(number);
    $("add-number").value = "";
    $("add-roster").value = "";
  });
  $("add-roster").addEventListener("change", () => {
    if ($("add-roster").value !== "") addThrottle(Number($("add-roster").value));
    $("add-roster").value = "";
  });
  $("turnout-form").addEventListener("submit", event => {
    event.preventDefault();
    const address = Number($("turnout-address").value);
    const output = Number(event.submitter ? event.submitter.dataset.output : 0);
    if (Number.isInteger(address)) send({op: "turnout", address, output});
  });
  $("cv-cv").addEventListener("input", showCvWarning);
  $("cv-form").addEventListener("submit", event => {
    event.preventDefault();
    const number = Number($("cv-number").value), cv = Number($("cv-cv").value);
    const value = Number($("cv-value").value);
    if ([number, cv, value].every(Number.isInteger)) send({op: "cv", number, cv, value});
  });
  document.addEventListener("visibilitychange", keepAwake);
  keepAwake();
  renderState();
  connect();
});
