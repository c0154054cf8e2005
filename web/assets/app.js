// The throttle page: one WebSocket to the station; every change goes over it, and the
// station pushes its state and the decoded line back.
"use strict";

const FUNCTION_NAMES = ["FL", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"];
const LINE_ROWS = 30;

let socket = null;
let state = null;
let paused = false;
const cards = new Map();  // number -> card element
const linePackets = [];   // newest first

function $(id) { return document.getElementById(id); }

// Speed values of the files: 0 stop, 1 emergency stop, 2..15 steps 1..14.
function stepOf(value) { return value <= 1 ? 0 : value - 1; }
function valueOf(step) { return step === 0 ? 0 : step + 1; }

function describe(s) {
  const speed = s.speed === 1 ? "emergency stop" : s.speed === 0 ? "stop" : "step " + stepOf(s.speed);
  const on = FUNCTION_NAMES.filter((_, i) => s.f[i]);
  return (s.forward ? "forward, " : "reverse, ") + speed + (on.length ? " · " + on.join(" ") : "");
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function makeCard(number) {
  const card = $("loco-template").content.firstElementChild.cloneNode(true);
  card.id = "loco-" + number;
  card.dataset.number = number;
  card.querySelector(".name").textContent = "Lok " + number;
  const slider = card.querySelector(".speed");
  slider.addEventListener("input", () => { card.querySelector(".step").textContent = slider.value; });
  slider.addEventListener("change", () => {
    send({op: "loco", number, speed: valueOf(Number(slider.value))});
  });
  for (const b of card.querySelectorAll(".direction button"))
    b.addEventListener("click", () => send({op: "loco", number, direction: b.dataset.dir}));
  const functions = card.querySelector(".functions");
  FUNCTION_NAMES.forEach((name, index) => {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = name;
    b.dataset.f = index;
    b.setAttribute("aria-pressed", "false");
    b.addEventListener("click", () => {
      const current = wanted(number);
      send({op: "loco", number, function: index, on: !(current && current.f[index])});
    });
    functions.appendChild(b);
  });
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
  if (!card) {
    card = makeCard(loco.n);
    cards.set(loco.n, card);
    const after = [...cards.keys()].filter(n => n > loco.n).sort((a, b) => a - b)[0];
    $("locos").insertBefore(card, after !== undefined ? cards.get(after) : null);
  }
  const shown = loco.line || loco.asked;
  card.querySelector(".shown").textContent =
      loco.line ? "on the line: " + describe(loco.line) : "not on the line yet";
  const pending = card.querySelector(".pending");
  pending.hidden = !loco.pending;
  pending.textContent = loco.pending && loco.asked ? "asked: " + describe(loco.asked) : "";
  card.classList.toggle("is-pending", !!loco.pending);
  if (!shown) return;
  const slider = card.querySelector(".speed");
  if (document.activeElement !== slider || !loco.pending) {
    slider.value = stepOf(shown.speed);
    card.querySelector(".step").textContent = slider.value;
  }
  for (const b of card.querySelectorAll(".direction button"))
    b.setAttribute("aria-pressed", String((b.dataset.dir === "forward") === shown.forward));
  for (const b of card.querySelectorAll(".functions button"))
    b.setAttribute("aria-pressed", String(!!shown.f[Number(b.dataset.f)]));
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
  connect();
});
