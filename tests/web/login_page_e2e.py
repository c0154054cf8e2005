#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The login page end to end, over TLS: the real dccstation on the simulated line with
--http-cert and --http-key (a certificate made here with openssl, trusted by the browser
through its key's hash), driven in Debian's headless chromium (python3-selenium, Debian's
chromium and chromedriver named explicitly, so that nothing is downloaded).

Checks that the page is a secure context that the browser can install (the manifest and
its icons: no installability error), that a tab showing the login page goes on to the
throttle by itself when another tab logs in, that a login link opened into a tab that
shows the login page logs in without a reload, that a wrong token shows the form again
with the station's reason, and that a reload of the login page once logged in goes on.
Every wait is for an event, bounded only so that a broken run ends.

usage: login_page_e2e.py DCCSTATION SEED_SCRIPT
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PATIENCE = 30  # seconds: only keeps a broken run from hanging


def wait_for(what, check, timeout=PATIENCE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def make_certificate(work):
    """A certificate for 127.0.0.1 and its key; the base64 SHA-256 of its public key."""
    key, cert = os.path.join(work, "station.key"), os.path.join(work, "station.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=dccstation-test",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                            check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                         check=True, capture_output=True).stdout
    return cert, key, base64.b64encode(hashlib.sha256(der).digest()).decode()


def browser(profile, spki):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-gpu",
                 "--user-data-dir=" + profile, "--window-size=1280,800",
                 # The test certificate counts as valid, as one whose root a phone has installed.
                 "--ignore-certificate-errors-spki-list=" + spki):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def path_of(driver):
    return re.sub(r"^https://[^/]+", "", driver.current_url)


def main():
    station_path, seed = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="dcc-login-e2e-")
    station = None
    driver = None
    try:
        subprocess.run([seed, work], check=True)
        cert, key, spki = make_certificate(work)
        err = open(os.path.join(work, "stderr.txt"), "w")
        token_file = os.path.join(work, "token")
        station = subprocess.Popen(
            [station_path, "--port", "sim", "--http", "127.0.0.1:0", "--http-token-file", token_file,
             "--http-cert", cert, "--http-key", key, "-platform", "offscreen"],
            cwd=work, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        url = wait_for("the station's address", lambda: re.search(
            r"web throttle at (https://\S+/)", open(os.path.join(work, "stderr.txt")).read())).group(1)
        token = open(token_file).read().strip()

        driver = browser(os.path.join(work, "profile"), spki)
        driver.get(url + "login")
        wait_for("the login form", lambda: driver.find_elements(By.ID, "token"))
        assert driver.execute_script("return window.isSecureContext"), "the page is no secure context"
        errors = wait_for("the installability check", lambda: driver.execute_cdp_cmd(
            "Page.getInstallabilityErrors", {}))
        assert errors.get("installabilityErrors") == [], "cannot be installed: %s" % errors
        manifest = driver.execute_cdp_cmd("Page.getAppManifest", {})
        assert not manifest.get("errors"), "manifest errors: %s" % manifest.get("errors")
        print("installable over TLS; manifest %s" % manifest.get("url"))

        # A wrong token: the form again, with the station's reason, and no login.
        driver.find_element(By.ID, "token").send_keys("e" * 32)
        driver.find_element(By.CSS_SELECTOR, "#login button[type=submit]").click()
        message = driver.find_element(By.ID, "message")
        wait_for("the reason shown", lambda: message.is_displayed() and "Wrong token" in message.text)
        assert path_of(driver) == "/login", path_of(driver)
        assert driver.find_element(By.ID, "token").is_displayed()

        # Another tab logs in with the link: this one, showing the login page, goes on.
        first = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(url + "login#" + token)
        wait_for("the second tab on the throttle page", lambda: path_of(driver) in ("/", "/#"))
        assert token not in driver.current_url, "the token stayed in the address"
        second = driver.current_window_handle
        driver.switch_to.window(first)
        wait_for("the first tab on the throttle page", lambda: path_of(driver) in ("/", "/#"))
        driver.switch_to.window(second)
        driver.close()
        driver.switch_to.window(first)

        # A reload of the login page, logged in: on to the page.
        driver.get(url + "login")
        wait_for("the login page passed", lambda: path_of(driver) in ("/", "/#"))

        # Logged out: a login link opened into the tab that shows the login page changes
        # only the fragment (no reload), and logs in all the same.
        driver.delete_all_cookies()
        driver.get(url + "login")
        wait_for("the login form again", lambda: driver.find_elements(By.ID, "token"))
        driver.execute_script("location.hash = arguments[0]", token)
        wait_for("the page after the link", lambda: path_of(driver) in ("/", "/#"))
        print("login page: every case passed")
    finally:
        if driver:
            driver.quit()
        if station:
            station.terminate()
            try:
                station.wait(10)
            except subprocess.TimeoutExpired:
                station.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
