#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web programming page end to end: the real dccstation on the simulated main line
with a simulated programming track (--prog-port sim, its capture), driven through the
page /program in Debian's headless chromium (python3-selenium with Debian's chromium and
chromedriver named explicitly, so that nothing is downloaded).

Logs in, reads CV 8 and the address, writes CV 3 and a long address and reads them back,
and checks the results shown against the simulated decoder's CVs; then a station whose
simulated decoder is absent shows the failure. Every wait is for an event, bounded only
so that a broken run ends.

usage: program_page_e2e.py DCCSTATION SEED_SCRIPT
"""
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


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-gpu",
                 "--user-data-dir=" + profile, "--window-size=800,900"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


class Station:
    def __init__(self, program, seed, work, extra):
        subprocess.run([seed, work], check=True)
        self.work = work
        self.err_path = os.path.join(work, "stderr.txt")
        token_file = os.path.join(work, "token")
        self.process = subprocess.Popen(
            [program, "--port", "sim", "--http", "127.0.0.1:0", "--http-token-file", token_file,
             "-platform", "offscreen", "--prog-port", "sim", "--prog-capture", "prog.txt"] + extra,
            cwd=work, stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"), stdin=subprocess.DEVNULL)
        self.url = wait_for("the station's address", lambda: re.search(
            r"web throttle at (http://\S+/)", open(self.err_path).read())).group(1)
        self.token = open(token_file).read().strip()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def log_lines(driver):
    return driver.execute_script("return [...document.querySelectorAll('#log li')].map(li => li.textContent)")


def operate(driver, fill, button, expected):
    """Fills the fields, presses the button and waits for `expected` as the newest result."""
    for field, value in fill.items():
        element = driver.find_element(By.ID, field)
        element.clear()
        element.send_keys(str(value))
    before = len(log_lines(driver))
    driver.find_element(By.ID, button).click()
    wait_for(expected, lambda: len(log_lines(driver)) > before)
    newest = log_lines(driver)[0]
    assert newest == expected, "shown %r, expected %r" % (newest, expected)
    assert not driver.find_element(By.ID, "busy").is_displayed(), "still busy after the answer"


def main():
    program, seed = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="dcc-program-e2e-")
    stations, drivers = [], []
    try:
        station = Station(program, seed, os.path.join(work, "normal"), [])
        stations.append(station)
        driver = browser(os.path.join(work, "profile"))
        drivers.append(driver)
        driver.get(station.url + "login#" + station.token)
        wait_for("the throttle page after the login", lambda: driver.current_url == station.url)
        driver.get(station.url + "program")
        wait_for("the page connected",
                 lambda: driver.find_element(By.ID, "connection").get_attribute("data-state") == "running")
        # The simulated decoder's CVs: CV1 3, CV7 1, CV8 13, CV17 0xC3, CV18 0xE8, CV29 6.
        operate(driver, {"cv": 8}, "read-cv", "CV 8 = 13")
        operate(driver, {}, "read-address", "address 3 (short)")
        operate(driver, {"cv": 3, "value": 77}, "write-cv", "CV 3 = 77: written and verified")
        operate(driver, {"cv": 3}, "read-cv", "CV 3 = 77")
        operate(driver, {"address": 1234}, "write-address", "address 1234 (long): written and verified")
        operate(driver, {}, "read-address", "address 1234 (long)")
        operate(driver, {"cv": 29}, "read-cv", "CV 29 = 38")
        operate(driver, {"cv": 300}, "read-cv", "read CV 300: failed: no decoder answers")
        assert driver.find_element(By.ID, "failure").is_displayed(), "the failure not shown"
        station.stop()
        capture = open(os.path.join(station.work, "prog.txt")).read()
        assert " DTR 1" in capture and " TX " in capture, "nothing on the programming line"

        absent = Station(program, seed, os.path.join(work, "absent"), ["--prog-sim-decoder", "absent"])
        stations.append(absent)
        driver.get(absent.url + "login#" + absent.token)
        wait_for("the throttle page after the login", lambda: driver.current_url == absent.url)
        driver.get(absent.url + "program")
        wait_for("the page connected",
                 lambda: driver.find_element(By.ID, "connection").get_attribute("data-state") == "running")
        operate(driver, {}, "read-address", "read the address: failed: no decoder answers")
        print("programming page: 9 operations shown as the decoder answered them")
    finally:
        for d in drivers:
            d.quit()
        for s in stations:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
