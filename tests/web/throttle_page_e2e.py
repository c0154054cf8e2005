#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web throttle end to end: the real dccstation on the simulated line with its line
monitor, driven through the page in Debian's headless chromium (python3-selenium with
Debian's chromium and chromedriver named explicitly, so that nothing is downloaded).

Logs in with the login link, sets a speed, switches a function, presses the emergency
stop twice and the reset, and checks on the decoded line (the page's line view and the
monitor's output) that the packets appear, that the signal stops and that it starts
again. With --extended the station runs with --extended, and a long address is driven
through the page as well (locomotive 1234: 128 steps, a speed, F13), a turnout thrown and
a configuration write sent. Every wait is for an event, bounded only so that a broken
run ends.

usage: throttle_page_e2e.py DCCSTATION SEED_SCRIPT
         [--extended]            the station with --extended, and the steps above
         [--screenshots DIR]     pictures of the page at 390x844 and 1280x800
         [--figures N]           N speed changes: click -> line p50/p99, page weight
         [--cpu SECONDS]         the station's CPU with two pages open, and with none
         [--station-arg ARG]...  more arguments for the station
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PATIENCE = 30  # seconds: only keeps a broken run from hanging


def wait_for(what, check, timeout=PATIENCE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def browser(width, height, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-gpu",
                 "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    # The viewport exactly (a headless window is at least 500 wide and its size includes
    # the frame); a phone's with touch.
    phone = width < 500
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone})
    if phone:
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    return driver


def line_texts(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#line li')].map(li => li.textContent)")


def line_shows(driver, pattern):
    return any(re.search(pattern, t) for t in line_texts(driver))


def signal_state(driver):
    return driver.find_element(By.ID, "signal").get_attribute("data-state")


def set_speed(driver, number, step):
    slider = driver.find_element(By.CSS_SELECTOR, "#loco-%d .speed" % number)
    driver.execute_script(
        "arguments[0].value = arguments[1];"
        "arguments[0].dispatchEvent(new Event('input'));"
        "arguments[0].dispatchEvent(new Event('change'));", slider, step)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("station")
    parser.add_argument("seed")
    parser.add_argument("--extended", action="store_true")
    parser.add_argument("--screenshots")
    parser.add_argument("--figures", type=int, default=0)
    parser.add_argument("--station-arg", action="append", default=[],
                        help="one more argument for the station, e.g. --quick-cycle")
    parser.add_argument("--cpu", type=int, default=0, help="seconds of CPU measured, two pages open")
    args = parser.parse_args()
    args.station = os.path.abspath(args.station)
    args.seed = os.path.abspath(args.seed)

    work = tempfile.mkdtemp(prefix="dcc-web-e2e-")
    station = None
    drivers = []
    try:
        subprocess.run([args.seed, work], check=True)
        out = open(os.path.join(work, "monitor.txt"), "w")
        err = open(os.path.join(work, "stderr.txt"), "w")
        token_file = os.path.join(work, "token")
        station = subprocess.Popen(
            [args.station, "--port", "sim", "--http", "127.0.0.1:0", "--http-token-file", token_file,
             "-platform", "offscreen", "--monitor"] + (["--extended"] if args.extended else []) + args.station_arg,
            cwd=work, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        url = wait_for("the station's address", lambda: re.search(
            r"web throttle at (http://\S+/)", open(os.path.join(work, "stderr.txt")).read()))
        url = url.group(1)
        token = open(token_file).read().strip()
        assert os.stat(token_file).st_mode & 0o077 == 0, "token file readable by others"
        assert "login#" not in open(os.path.join(work, "stderr.txt")).read(), \
            "login link printed although standard error is no terminal"

        driver = browser(390, 844, os.path.join(work, "profile-phone"))
        drivers.append(driver)
        driver.get(url + "login#" + token)
        wait_for("the page after the login", lambda: driver.current_url == url)
        wait_for("the signal running", lambda: signal_state(driver) == "running")
        wait_for("locomotive 7's card", lambda: driver.find_elements(By.ID, "loco-7"))
        wait_for("locomotive 7 on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 4"))

        # A speed: step 9 is speed value 10.
        set_speed(driver, 7, 9)
        wait_for("the new speed on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 9"))
        wait_for("the speed file", lambda: open(os.path.join(work, "Lok7S.txt"), newline="").read() == "+10\r\n")

        # A function: F3 on (F1 was on already).
        driver.find_element(By.CSS_SELECTOR, '#loco-7 .functions button[data-f="3"]').click()
        wait_for("F3 on the line", lambda: line_shows(driver, r"loco 7 group one: FL on, F1 on, F2 off, F3 on"))
        latency = wait_for("a click-to-line figure", lambda: re.search(
            r"(\d+) ms", driver.find_element(By.ID, "latency").text))
        print("click -> line of the last command: %s ms" % latency.group(1))

        # The emergency stop: the signal stops, the line goes quiet, the reset is enabled.
        driver.find_element(By.ID, "stop").click()
        wait_for("the signal stopped", lambda: signal_state(driver) == "stopped")
        wait_for("the reset enabled", lambda: driver.find_element(By.ID, "reset").is_enabled())
        wait_for("the line closed in the monitor",
                 lambda: "line closed" in open(os.path.join(work, "monitor.txt")).read())
        driver.find_element(By.ID, "stop").click()  # again: nothing more happens
        monitor_at_stop = open(os.path.join(work, "monitor.txt")).read()
        time.sleep(0.5)  # the last push may still bring packets sent before the stop
        marker = "ON-LINE-CHECK"
        driver.execute_script("document.getElementById('line').insertAdjacentHTML("
                              "'afterbegin', '<li>%s</li>')" % marker)
        time.sleep(0.6)  # a few pushes' worth: none may come while the signal is off
        assert line_texts(driver)[0] == marker, "packets pushed while the signal was stopped"
        assert signal_state(driver) == "stopped"
        assert "packet" not in open(os.path.join(work, "monitor.txt")).read()[len(monitor_at_stop):].replace(
            "packets", ""), "the line carried packets after the stop"

        # The reset: the signal runs again, with the speed and F3 as set.
        driver.find_element(By.ID, "reset").click()
        wait_for("the signal running again", lambda: signal_state(driver) == "running")
        wait_for("packets again", lambda: line_texts(driver)[0] != marker)
        wait_for("locomotive 7 again", lambda: line_shows(driver, r"loco 7 speed: forward, step 9"))
        assert not driver.find_element(By.ID, "reset").is_enabled()
        monitor = open(os.path.join(work, "monitor.txt")).read()
        assert re.search(r"loco 7 speed: forward, step 9", monitor[len(monitor_at_stop):]), \
            "the monitor shows no packet of locomotive 7 after the reset"

        blocked_mailbox(driver, work)

        if args.extended:
            extended_steps(driver, work)

        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            time.sleep(1)
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(os.path.join(args.screenshots, "throttle-phone.png"))
            wide = browser(1280, 800, os.path.join(work, "profile-desktop"))
            drivers.append(wide)
            wide.get(url + "login#" + token)
            wait_for("the desktop page", lambda: wide.current_url == url and signal_state(wide) == "running")
            wait_for("locomotives on the desktop page", lambda: wide.find_elements(By.ID, "loco-12"))
            time.sleep(1.5)
            wide.save_screenshot(os.path.join(args.screenshots, "throttle-desktop.png"))

        if args.figures:
            figures(driver, url, args.figures, station.pid)
        if args.cpu:
            second = browser(1280, 800, os.path.join(work, "profile-second"))
            drivers.append(second)
            second.get(url + "login#" + token)
            wait_for("the second page", lambda: second.current_url == url and signal_state(second) == "running")
            cpu(station.pid, args.cpu, "two pages connected")
            for d in drivers:
                d.quit()
            drivers.clear()
            time.sleep(2)
            cpu(station.pid, args.cpu, "no page connected")
        print("web throttle end to end: passed")
    finally:
        for d in drivers:
            d.quit()
        if station:
            station.terminate()
            try:
                station.wait(10)
            except subprocess.TimeoutExpired:
                station.kill()
        shutil.rmtree(work, ignore_errors=True)


def blocked_mailbox(driver, work):
    """Another program's mailbox with a line the station refuses: the banner names it, a
    speed waits, and the page's clear action moves the line aside and sends the speed."""
    other = os.path.join(work, "aktuell.other")
    with open(other, "w", newline="") as f:
        f.write("Lok7x\r\nLok07\r\n")
    os.rename(other, os.path.join(work, "aktuell.txt"))
    banner = driver.find_element(By.ID, "blocked")
    wait_for("the banner", lambda: banner.is_displayed() and "Lok7x" in banner.text
             and "aktuell.txt" in banner.text)
    set_speed(driver, 7, 5)
    wait_for("the speed refused", lambda: "Lok7x" in driver.find_element(By.ID, "refused").text)
    assert read(work, "aktuell.txt") == "Lok7x\r\nLok07\r\n", "merged into a blocked mailbox"
    driver.find_element(By.ID, "clear-mailbox").click()
    wait_for("the banner gone", lambda: not banner.is_displayed())
    wait_for("the clearing said", lambda: "aktuell-refused.txt" in driver.find_element(By.ID, "cleared").text)
    wait_for("the waiting speed on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 5"))
    assert "Lok7x" in read(work, "aktuell-refused.txt")


def read(work, name):
    return open(os.path.join(work, name), newline="").read()


def extended_steps(driver, work):
    """A long address, a turnout and a configuration write through the page. The signal is
    stopped first, so that the mailbox waits for the checks; then the reset lets the
    station take it and the line must carry them."""
    assert not driver.find_element(By.ID, "turnouts").get_attribute("hidden"), "no turnout panel"
    folded = driver.find_elements(By.CSS_SELECTOR, '#loco-7 .more-functions button[data-f="13"]')
    assert folded and not folded[0].is_enabled(), "F13 is not disabled for locomotive 7 (LokNS.txt)"

    driver.find_element(By.ID, "stop").click()
    wait_for("the signal stopped", lambda: signal_state(driver) == "stopped")
    driver.find_element(By.ID, "add-number").send_keys("1234")
    driver.find_element(By.ID, "add").click()
    wait_for("locomotive 1234's card", lambda: driver.find_elements(By.ID, "loco-1234"))
    steps = driver.find_element(By.CSS_SELECTOR, "#loco-1234 .steps")
    wait_for("128 steps shown", lambda: steps.is_displayed() and steps.get_attribute("value") == "128")
    set_speed(driver, 1234, 63)  # speed code 64
    wait_for("the speed in Dcc1234.txt", lambda: read(work, "Dcc1234.txt").startswith("+64\r\n"))
    driver.find_element(By.CSS_SELECTOR, "#loco-1234 .more summary").click()
    driver.find_element(By.CSS_SELECTOR, '#loco-1234 .more-functions button[data-f="13"]').click()
    expected = "+64\r\n128\r\nlang\r\n" + "".join("1\r\n" if f == 13 else "0\r\n" for f in range(29))
    wait_for("Dcc1234.txt with F13", lambda: read(work, "Dcc1234.txt") == expected)
    assert read(work, "aktuell.txt") == "Dcc 1234\r\nDcc 1234\r\n", repr(read(work, "aktuell.txt"))
    wait_for("the card pending", lambda: driver.find_elements(By.CSS_SELECTOR, "#loco-1234.is-pending"))

    driver.find_element(By.ID, "turnout-address").send_keys("12")
    driver.find_element(By.CSS_SELECTOR, '#turnout-form button[data-output="1"]').click()
    wait_for("the turnout order", lambda: "Weiche 12 1\r\n" in read(work, "aktuell.txt"))
    driver.find_element(By.ID, "cv-number").send_keys("1234")
    driver.find_element(By.ID, "cv-cv").send_keys("29")
    warning = driver.find_element(By.ID, "cv-warning")
    assert warning.is_displayed() and "CV 29" in warning.text, "no warning for CV 29"
    driver.find_element(By.ID, "cv-cv").clear()
    driver.find_element(By.ID, "cv-cv").send_keys("3")
    assert not warning.is_displayed(), "a warning for CV 3"
    driver.find_element(By.ID, "cv-value").send_keys("10")
    driver.find_element(By.ID, "cv-write").click()
    wait_for("the configuration write", lambda: "CV 1234 3 10\r\n" in read(work, "aktuell.txt"))
    wait_for("both orders listed as waiting", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#orders li.is-pending")) == 2)

    monitor_before = len(read(work, "monitor.txt"))
    driver.find_element(By.ID, "reset").click()
    wait_for("the signal running again", lambda: signal_state(driver) == "running")
    wait_for("the mailbox taken", lambda: read(work, "aktuell.txt") == "Lok 3\r\n")
    after = lambda: read(work, "monitor.txt")[monitor_before:]
    wait_for("locomotive 1234's speed on the line",
             lambda: "loco 1234 (long) speed 128: forward, step 63" in after())
    wait_for("F13 on the line", lambda: re.search(r"loco 1234 \(long\) F13-F20: F13 on", after()))
    wait_for("the turnout on the line", lambda: "accessory 12 (decoder 3, pair 3): output 1 on" in after())
    wait_for("the configuration write on the line", lambda: "loco 1234 (long) write CV 3 = 10" in after())
    shown = driver.find_element(By.CSS_SELECTOR, "#loco-1234 .shown")
    wait_for("the card showing the line", lambda: shown.text == "on the line: forward, step 63 · F13")
    wait_for("the card no longer pending", lambda: not driver.find_elements(By.CSS_SELECTOR, "#loco-1234.is-pending"))
    wait_for("both orders taken", lambda: not driver.find_elements(By.CSS_SELECTOR, "#orders li.is-pending"))


def cpu(pid, seconds, what):
    def ticks():
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    start_ticks, start = ticks(), time.monotonic()
    time.sleep(seconds)
    used = (ticks() - start_ticks) / os.sysconf("SC_CLK_TCK")
    print("station CPU, %s: %.1f %% of one core over %d s" % (what, 100 * used / (time.monotonic() - start), seconds))


def figures(driver, url, count, pid):
    """Click -> first matching packet (the station's own figure, shown on the page) over
    `count` speed changes, and the page's weight as the browser loaded it."""
    samples = []
    file_work = []
    for i in range(count):
        step = 3 + i % 10
        before = driver.find_element(By.ID, "latency").text
        set_speed(driver, 7, step)
        wait_for("step %d on the line" % step,
                 lambda: line_shows(driver, r"loco 7 speed: forward, step %d\b" % step), 10)
        try:
            wait_for("a new figure", lambda: driver.find_element(By.ID, "latency").text != before, 3)
        except AssertionError:
            pass  # the same figure twice
        samples.append(float(re.search(r"(\d+) ms", driver.find_element(By.ID, "latency").text).group(1)))
        file_work.append(driver.execute_script("return state.fileWorkMs"))
        wait_for("mailbox taken", lambda: not driver.find_elements(By.CSS_SELECTOR, "#loco-7.is-pending"), 10)
    samples.sort()
    p = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))]
    print("click -> first matching packet: n=%d p50=%.0f ms p99=%.0f ms min=%.0f max=%.0f ms"
          % (len(samples), p(0.5), p(0.99), samples[0], samples[-1]))
    file_work.sort()
    print("command writer's file work per command (on its own thread): p50=%.2f ms p99=%.2f ms max=%.2f ms"
          % (file_work[len(file_work) // 2], file_work[min(len(file_work) - 1, int(0.99 * len(file_work)))],
             file_work[-1]))
    driver.get(url)
    wait_for("the page again", lambda: signal_state(driver) == "running")
    entries = driver.execute_script(
        "return performance.getEntriesByType('navigation').concat("
        "performance.getEntriesByType('resource')).map(e => [e.name, e.encodedBodySize, e.transferSize])")
    for name, body, transfer in entries:
        print("  %-40s body %6d bytes, transferred %6d bytes" % (name, body, transfer))
    print("page weight: %d bytes of bodies, %d bytes transferred"
          % (sum(e[1] for e in entries), sum(e[2] for e in entries)))


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
