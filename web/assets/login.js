// The login page's script. The login link carries the token after "#", which never
// leaves the browser in a request line: fill it in, drop it from the address bar and
// history, and log in. The page goes on to the throttle by itself once this browser is
// logged in: here, by a login link opened into this tab (only the fragment changes, so
// the page is not loaded again), or in another tab (which says so on a broadcast
// channel; a tab coming back into view asks as well). A refusal shows the station's
// reason above the form. Without this script the form posts as it is, and the station
// answers a refusal with this page and its reason.
"use strict";
(() => {
  const channel = "BroadcastChannel" in window ? new BroadcastChannel("dccstation-login") : null;
  let sending = false;

  function show(message) {
    const element = document.getElementById("message");
    element.textContent = message;
    element.hidden = !message;
  }

  function goOn() {
    location.replace("/");
  }

  // The session cookie is HttpOnly: whether it is there and valid, the station says.
  async function loggedIn() {
    try {
      const answer = await fetch("/session", {cache: "no-store", credentials: "same-origin"});
      return answer.ok;
    } catch (e) {
      return false;
    }
  }

  async function goOnIfLoggedIn() {
    if (!sending && await loggedIn()) goOn();
  }

  async function logIn(token) {
    sending = true;
    show("");
    try {
      // The right token is answered 303 to the page with the cookie: not followed here.
      const answer = await fetch("/login", {
        method: "POST", credentials: "same-origin", cache: "no-store", redirect: "manual",
        headers: {"Content-Type": "application/x-www-form-urlencoded"},
        body: "token=" + encodeURIComponent(token),
      });
      if (answer.type === "opaqueredirect") {
        if (channel) channel.postMessage("logged-in");
        goOn();
        return;
      }
      // A refusal is this page again with the reason in it.
      const page = new DOMParser().parseFromString(await answer.text(), "text/html");
      const reason = page.getElementById("message");
      show(reason && reason.textContent ? reason.textContent : "The login was refused (" + answer.status + ").");
    } catch (e) {
      show("The station cannot be reached: " + e.message);
    } finally {
      sending = false;
    }
  }

  // A login link's token: taken out of the address and sent. False when there is none.
  function tokenFromLink() {
    const token = location.hash.replace(/^#(token=)?/, "");
    if (!/^[0-9a-fA-F]{32,}$/.test(token)) return false;
    history.replaceState(null, "", location.pathname);
    document.getElementById("token").value = token;
    logIn(token);
    return true;
  }

  document.addEventListener("DOMContentLoaded", () => {
    document.getElementById("login").addEventListener("submit", (event) => {
      event.preventDefault();
      logIn(document.getElementById("token").value);
    });
    if (!tokenFromLink()) goOnIfLoggedIn();
  });
  window.addEventListener("hashchange", tokenFromLink);
  if (channel) channel.addEventListener("message", goOnIfLoggedIn);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") goOnIfLoggedIn();
  });
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) goOnIfLoggedIn();
  });
})();
