// The programming page: reads and writes the decoder on the station's programming track
// over the throttle's WebSocket ({"op":"prog-read"|"prog-write"|"prog-address"}), one
// request at a time, and shows each result or failure as the station answers it.
"use strict";

let socket = null;
let nextId = 1;
const waiting = new Map();  // id -> what was asked, for the result line

function $(id) { return document.getElementById(id); }

function setBusy(busy) {
  $("busy").hidden = !busy;
  for (const id of ["read-address", "write-address", "read-cv", "write-cv"]) $(id).disabled = busy;
}

function ask(message, what) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    showFailure("no connection to the station");
    return;
  }
  const id = nextId++;
  waiting.set(id, what);
  setBusy(true);
  $("failure").hidden = true;
  socket.send(JSON.stringify(Object.assign({id}, message)));
}

function showFailure(text) {
  $("failure").hidden = false;
  $("failure").textContent = text;
}

function log(text) {
  const item = document.createElement("li");
  item.textContent = text;
  $("log").prepend(item);
}

function answered(message) {
  const what = waiting.get(message.id) || message.op;
  waiting.delete(message.id);
  setBusy(waiting.size > 0);
  if (!message.ok) {
    const text = what + ": failed: " + message.message;
    showFailure(text);
    $("result").textContent = "";
    log(text);
    return;
  }
  let text;
  if (message.op === "prog-address") {
    text = "address " + message.value + (message.long ? " (long)" : " (short)");
    if (what.startsWith("write")) text += ": written and verified";
    $("address").value = message.value;
  } else {
    text = "CV " + message.cv + " = " + message.value;
    if (message.op === "prog-write") text += ": written and verified";
    $("value").value = message.value;
  }
  $("result").textContent = text;
  log(text);
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.addEventListener("open", () => {
    $("connection").dataset.state = "running";
    $("connection").textContent = "connected";
  });
  socket.addEventListener("message", event => {
    const message = JSON.parse(event.data);
    if (message.type === "prog") answered(message);
  });
  socket.addEventListener("close", () => {
    $("connection").dataset.state = "connecting";
    $("connection").textContent = "no connection";
    waiting.clear();
    setBusy(false);
    setTimeout(connect, 2000);
  });
}

document.addEventListener("DOMContentLoaded", () => {
  $("address-read").addEventListener("submit", event => {
    event.preventDefault();
    ask({op: "prog-address"}, "read the address");
  });
  $("address-write").addEventListener("submit", event => {
    event.preventDefault();
    const address = Number($("address").value);
    ask({op: "prog-address", address}, "write address " + address);
  });
  $("cv-form").addEventListener("submit", event => {
    event.preventDefault();
    const cv = Number($("cv").value);
    if (event.submitter && event.submitter.dataset.action === "write") {
      if ($("value").value === "") {
        showFailure("write: give the value (0 to 255)");
        return;
      }
      const value = Number($("value").value);
      ask({op: "prog-write", cv, value}, "write CV " + cv + " = " + value);
    } else {
      ask({op: "prog-read", cv}, "read CV " + cv);
    }
  });
  connect();
});
