// The login link carries the token after "#", which never leaves the browser in a
// request line: fill it in, drop it from the address bar and history, and log in.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  const token = location.hash.replace(/^#(token=)?/, "");
  if (!/^[0-9a-fA-F]{32,}$/.test(token)) return;
  history.replaceState(null, "", location.pathname);
  document.getElementById("token").value = token;
  document.getElementById("login").submit();
});
