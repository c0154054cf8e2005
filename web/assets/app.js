// The throttle page: one WebSocket to the station; every change goes over it, and the
// station pushes its state and the decoded line back. With the station's --extended
// (state.extended) it also shows any locomotive 1..10239 with its speed steps and F0..F28,
// a turnout panel and a configuration-write form.
"use strict";

const FRONT_FUNCTIONS = 9;    // F0..F8 up front, the rest folded
const EXTENDED_FUNCTIONS = 29;  // F0..F28
const HIGHEST_EXTENDED_LOCO = 10239;
// Writes to these change the address or the way the decoder reads its packets.
const LISTENING_CVS = {
  1: "CV 1 is the short address",
  17: "CV 17 is the upper byte of the long address",
  18: "CV 18 is the lower byte of the long address",
  29: "CV 29 sets the speed steps and whether the short or the long address counts",
};
const LINE_ROWS = 30;

let socket = null;
let state = null;
let paused = false;
const cards = new Map();  // number -> card element
const linePackets = [];   // newest first

function $(id) { return document.getElementById(id); }

// Speed codes of the files: 0 stop, 1 emergency stop, 2.. the steps 1.. (14, 28 or 128).
function stepOf(value) { return value <= 1 ? 0 : value - 1; }
function valueOf(step) { return step === 0 ? 0 : step + 1; }

function isExtended(loco) { return loco.kind === "extended"; }
function stepsOf(loco) { return loco.steps || 14; }
// FL for a locomotive of the speed and function files (every one without --extended).
function functionName(loco, index) {
  return !isExtended(loco) && index === 0 ? "FL" : "F" + index;
}

function describe(loco, s) {
  const speed = s.speed === 1 ? "emergency stop" : s.speed === 0 ? "stop" : "step " + stepOf(s.speed);
  const on = s.f.map((v, i) => v ? functionName(loco, i) : null).filter(n => n);
  return (s.forward ? "forward, " : "reverse, ") + speed + (on.length ? " · " + on.join(" ") : "");
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function functionButton(number, index, name) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = name;
  b.dataset.f = index;
  b.setAttribute("aria-pressed", "false");
  b.addEventListener("click", () => {
    const current = wanted(number);
    send({op: "loco", number, function: index, on: !(current && current.f[index])});
  });
  return b;
}

function makeCard(loco) {
  const number = loco.n;
  const card = $("loco-template").content.firstElementChild.cloneNode(true);
  card.id = "loco-" + number;
  card.dataset.number = number;
  card.dataset.kind = loco.kind || "specified";
  card.querySelector(".name").textContent = "Lok " + number;
  const slider = card.querySelector(".speed");
  slider.max = stepsOf(loco);
  slider.addEventListener("input", () => { card.querySelector(".step").textContent = slider.value; });
  slider.addEventListener("change", () => {
    send({op: "loco", number, speed: valueOf(Number(slider.value))});
  });
  for (const b of card.querySelectorAll(".direction button"))
    b.addEventListener("click", () => send({op: "loco", number, direction: b.dataset.dir}));
  const front = card.querySelector(".functions");
  for (let index = 0; index < FRONT_FUNCTIONS; ++index)
    front.appendChild(functionButton(number, index, functionName(loco, index)));
  if (state.extended) {
    const steps = card.querySelector(".steps");
    steps.hidden = !isExtended(loco);
    steps.addEventListener("change", () => send({op: "loco", number, steps: Number(steps.value)}));
    const kind = card.querySelector(".kind");
    kind.hidden = false;
    const more = card.querySelector(".more");
    more.hidden = false;
    const folded = card.querySelector(".more-functions");
    for (let index = FRONT_FUNCTIONS; index < EXTENDED_FUNCTIONS; ++index) {
      const b = functionButton(number, index, functionName(loco, index));
      b.disabled = !isExtended(loco);
      folded.appendChild(b);
    }
  }
  return card;
}

// What a new command starts from: the asked state while pending, else the line's.
function wanted(number) {
  const loco = state && state.locos.find(l => l.n === number);
  if (!loco) return null;
  return (loco.pending && loco.asked) || loco.line || loco.asked;
}

function renderLoco(loco) {
  let card = cards.get(loco.n);
  if (card && card.dataset.kind !== (loco.kind || "specified")) {  // its files changed kind
    card.remove();
    cards.delete(loco.n);
    card = null;
  }
  if (!card) {
    card = makeCard(loco);
    cards.set(loco.n, card);
    const after = [...cards.keys()].filter(n => n > loco.n).sort((a, b) => a - b)[0];
    $("locos").insertBefore(card, after !== undefined ? cards.get(after) : null);
  }
  const shown = loco.line || loco.asked;
  card.querySelector(".shown").textContent =
      loco.line ? "on the line: " + describe(loco, loco.line) : "not on the line yet";
  const pending = card.querySelector(".pending");
  pending.hidden = !loco.pending;
  pending.textContent = loco.pending && loco.asked ? "asked: " + describe(loco, loco.asked) : "";
  card.classList.toggle("is-pending", !!loco.pending);
  if (state.extended) {
    card.querySelector(".kind").textContent = isExtended(loco)
        ? (loco.form === "long" ? "long address" : "short address") + ", " + loco.steps + " steps"
        : "Lok" + loco.n + "S.txt and Lok" + loco.n + "F.txt: 14 steps, FL and F1 to F8";
    const steps = card.querySelector(".steps");
    if (isExtended(loco) && document.activeElement !== steps) steps.value = String(loco.steps);
  }
  if (!shown) return;
  const slider = card.querySelector(".speed");
  const highest = String(stepsOf(loco));
  if (slider.max !== highest) slider.max = highest;
  if (document.activeElement !== slider || !loco.pending) {
    slider.value = stepOf(shown.speed);
    card.querySelector(".step").textContent = slider.value;
  }
  for (const b of card.querySelectorAll(".direction button"))
    b.setAttribute("aria-pressed", String((b.dataset.dir === "forward") === shown.forward));
  for (const b of card.querySelectorAll(".functions button"))
    b.setAttribute("aria-pressed", String(!!shown.f[Number(b.dataset.f)]));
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

function renderState() {
  const signal = $("signal");
  signal.dataset.state = state.signal;
  signal.textContent = "signal " + state.signal;
  $("reset").disabled = !state.reset;
  $("latency").textContent = "click → line: " +
      (state.latencyMs === null ? "–" : Math.round(state.latencyMs) + " ms");
  $("error").hidden = !state.error;
  $("error").textContent = state.error ? "Last error: " + state.error : "";
  // The mailbox holds what the station refuses: nothing reaches the line until it is cleared.
  $("blocked").hidden = !state.blocked;
  $("blocked-text").textContent = state.blocked || "";
  if (state.extended) {
    document.body.classList.add("extended");
    $("add-number").max = HIGHEST_EXTENDED_LOCO;
    $("turnouts").hidden = false;
    $("cv").hidden = false;
    renderOrders();
  }
  for (const loco of state.locos) renderLoco(loco);
  for (const [number, card] of cards)
    if (!state.locos.some(l => l.n === number)) { card.remove(); cards.delete(number); }
}

function renderLine() {
  if (paused) return;
  const list = $("line");
  list.replaceChildren(...linePackets.map(p => {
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

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.addEventListener("message", event => {
    const message = JSON.parse(event.data);
    if (message.type === "state") {
      state = message;
      renderState();
    } else if (message.type === "line") {
      if (paused) return;
      linePackets.unshift(...message.packets);
      linePackets.length = Math.min(linePackets.length, LINE_ROWS);
      renderLine();
    } else if (message.type === "refused") {
      $("refused").hidden = false;
      $("refused").textContent = "Refused: " + message.message;
      setTimeout(() => { $("refused").hidden = true; }, 5000);
    } else if (message.type === "cleared") {
      $("cleared").hidden = false;
      $("cleared").textContent = "Mailbox cleared: " + message.moved + " refused line" +
          (message.moved === 1 ? "" : "s") + " moved to " + message.file + ".";
      setTimeout(() => { $("cleared").hidden = true; }, 5000);
    }
  });
  socket.addEventListener("close", () => {
    $("signal").dataset.state = "connecting";
    $("signal").textContent = "no connection";
    setTimeout(connect, 2000);
  });
}

document.addEventListener("DOMContentLoaded", () => {
  $("stop").addEventListener("click", () => send({op: "stop"}));
  $("reset").addEventListener("click", () => send({op: "reset"}));
  $("clear-mailbox").addEventListener("click", () => send({op: "clear-mailbox"}));
  $("pause").addEventListener("click", () => {
    paused = !paused;
    $("pause").setAttribute("aria-pressed", String(paused));
    $("pause").textContent = paused ? "Resume" : "Pause";
    if (!paused) renderLine();
  });
  $("add-form").addEventListener("submit", event => {
    event.preventDefault();
    const number = Number($("add-number").value);
    if (Number.isInteger(number)) send({op: "loco", number});
    $("add-number").value = "";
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
  connect();
});
