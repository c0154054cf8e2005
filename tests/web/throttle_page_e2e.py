#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web throttle end to end: the real dccstation on the simulated line with its line
monitor, driven through the page in Debian's headless chromium (python3-selenium with
Debian's chromium and chromedriver named explicitly, so that nothing is downloaded), a
phone-sized page (390x844, touch) and a desktop one (1280x800) at once.

Logs in with the login link; fills throttles from the roster and by number (kept in the
browser) and checks that STOP and track power stay in view after scrolling past ten
locomotives; drags the slider and checks that a vertical swipe on it scrolls and
changes nothing; sets speeds with +/-; turns a direction at speed (the train stops
first); switches a function, holds a momentary one (on the line only while held);
switches track power off and on; names a locomotive through the page; stops all trains;
restarts the station and checks that every control is off while there is no
connection and comes back by itself showing what the files hold. On the decoded line
(the page's line view and the monitor's output) the packets must appear. With
--extended the station runs with --extended, and a long address is driven through the
page as well (locomotive 1234: 128 steps, +/- by single steps, F13), a turnout thrown and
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
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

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


def power_state(driver):
    return driver.find_element(By.ID, "power-state").get_attribute("data-state")


def connected(driver):
    return driver.find_element(By.ID, "connection").get_attribute("data-state") == "connected"


def card(driver, number, selector=""):
    return driver.find_element(By.CSS_SELECTOR, ("#loco-%d " % number) + selector)


def click(driver, element):
    """A click in the middle of the view, clear of the bar that stays on top."""
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def shown_step(driver, number):
    return int(card(driver, number, ".slider").get_attribute("aria-valuenow"))


def slider_x(driver, number, step):
    """The client x of `step` on locomotive `number`'s slider (the middle of its band)."""
    return driver.execute_script(
        "const s = arguments[0], r = s.getBoundingClientRect();"
        "return r.left + arguments[1] / Number(s.getAttribute('aria-valuemax')) * r.width;",
        card(driver, number, ".slider"), step)


def set_speed(driver, number, step):
    """A drag of the mouse on the slider to `step`."""
    slider = card(driver, number, ".slider")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
    rect = slider.rect
    offset = lambda s: round(slider_x(driver, number, s) - (rect["x"] + rect["width"] / 2))
    (ActionChains(driver).move_to_element_with_offset(slider, offset(0) + 1, 0).click_and_hold()
     .move_to_element_with_offset(slider, offset(step), 0).release().perform())


def add_by_number(driver, number):
    field = driver.find_element(By.ID, "add-number")
    field.clear()
    field.send_keys(str(number))
    click(driver, driver.find_element(By.ID, "add"))
    wait_for("locomotive %d's throttle" % number, lambda: driver.find_elements(By.ID, "loco-%d" % number))


def touch_swipe(driver, x, y, dx, dy, steps=8):
    """A finger put down at (x, y) and moved by (dx, dy), through the browser's input."""
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
    for i in range(1, steps + 1):
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchMove", "touchPoints": [{"x": x + dx * i / steps, "y": y + dy * i / steps}]})
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Station:
    """dccstation on the simulated line with its monitor, on a fixed loopback port so that
    a restart comes back at the same address."""

    def __init__(self, path, work, port, extra):
        self.path, self.work, self.port, self.extra = path, work, port, extra
        self.process = None
        self.token_file = os.path.join(work, "token")
        self.out = open(os.path.join(work, "monitor.txt"), "a")

    def start(self):
        err_path = os.path.join(self.work, "stderr.txt")
        err_at = os.path.getsize(err_path) if os.path.exists(err_path) else 0
        err = open(err_path, "a")
        self.process = subprocess.Popen(
            [self.path, "--port", "sim", "--http", "127.0.0.1:%d" % self.port, "--http-token-file",
             self.token_file, "-platform", "offscreen", "--monitor"] + self.extra,
            cwd=self.work, stdout=self.out, stderr=err, stdin=subprocess.DEVNULL)
        found = wait_for("the station's address", lambda: re.search(
            r"web throttle at (http://\S+/)", open(err_path).read()[err_at:]))
        return found.group(1)

    def stop(self):
        if not self.process:
            return
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def monitor(work):
    return read(work, "monitor.txt")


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
        for n in range(20, 30):  # ten more locomotives, standing
            with open(os.path.join(work, "Lok%dS.txt" % n), "w", newline="") as f:
                f.write("+00\r\n")
            with open(os.path.join(work, "Lok%dF.txt" % n), "w", newline="") as f:
                f.write("0\r\n" * 9)
        with open(os.path.join(work, "roster.txt"), "w", newline="") as f:
            f.write("# the layout's locomotives\r\n7;Class 218;Light/Bell/*Horn\r\n12;Shunter\r\n")
        station = Station(args.station, work, free_port(),
                          (["--extended"] if args.extended else []) + args.station_arg)
        url = station.start()
        token = open(station.token_file).read().strip()
        assert os.stat(station.token_file).st_mode & 0o077 == 0, "token file readable by others"
        assert "login#" not in read(work, "stderr.txt"), "login link printed although standard error is no terminal"

        driver = browser(390, 844, os.path.join(work, "profile-phone"))
        drivers.append(driver)
        wide = browser(1280, 800, os.path.join(work, "profile-desktop"))
        drivers.append(wide)
        for d in (driver, wide):
            d.get(url + "login#" + token)
            wait_for("the page after the login", lambda: d.current_url == url)
            wait_for("the page connected", lambda: connected(d) and power_state(d) == "running")

        # The screen wake lock: the page says whether the screen stays on.
        assert "screen" in driver.find_element(By.ID, "wake").text, "nothing said of the screen wake lock"

        # A throttle from the roster: its name and labels, F2 momentary.
        for d in (driver, wide):
            Select(d.find_element(By.ID, "add-roster")).select_by_visible_text("Class 218 (7)")
            wait_for("locomotive 7's throttle", lambda: d.find_elements(By.ID, "loco-7"))
        assert card(driver, 7, ".name").text == "Class 218"
        assert "Horn" in card(driver, 7, '.functions button[data-f="2"]').text
        assert "momentary" in card(driver, 7, '.functions button[data-f="2"]').get_attribute("class")
        assert not card(driver, 7, ".more").is_displayed(), "F9-F28 folded out for a locomotive of F0-F8"
        assert ".txt" not in card(driver, 7).text, "a file name on the card"
        wait_for("locomotive 7 on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 4"))
        wait_for("the files' speed shown", lambda: shown_step(driver, 7) == 4)

        # A speed by a drag of the slider: step 9 is speed value 10.
        set_speed(driver, 7, 9)
        wait_for("the new speed on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 9"))
        wait_for("the speed file", lambda: read(work, "Lok7S.txt") == "+10\r\n")
        latency = wait_for("a click-to-line figure", lambda: re.search(
            r"(\d+) ms", driver.find_element(By.ID, "latency").text))
        print("click -> line of the last command: %s ms" % latency.group(1))
        assert not re.search(r"\d+ ms", wide.find_element(By.ID, "latency").text), \
            "the desktop page shows the phone's click"

        vertical_swipe_scrolls(driver, work)

        # +/- step by step.
        click(driver, card(driver, 7, ".faster"))
        wait_for("step 10 in the file", lambda: read(work, "Lok7S.txt") == "+11\r\n")
        click(driver, card(driver, 7, ".slower"))
        click(driver, card(driver, 7, ".slower"))
        wait_for("step 8 in the file", lambda: read(work, "Lok7S.txt") == "+09\r\n")
        wait_for("step 8 on the line", lambda: line_shows(driver, r"loco 7 speed: forward, step 8"))

        # A direction change at speed stops the train first.
        click(driver, card(driver, 7, '.direction button[data-dir="reverse"]'))
        wait_for("stopped and reversed", lambda: read(work, "Lok7S.txt") == "-00\r\n")
        wait_for("the note", lambda: "Stopped first" in card(driver, 7, ".note").text)
        wait_for("reverse, stopped on the line", lambda: line_shows(driver, r"loco 7 speed: reverse, stop"))
        click(driver, card(driver, 7, ".faster"))
        wait_for("step 1 in reverse", lambda: read(work, "Lok7S.txt") == "-02\r\n")

        # A latching function: F3 on (F1 was on already).
        click(driver, card(driver, 7, '.functions button[data-f="3"]'))
        wait_for("F3 on the line", lambda: line_shows(driver, r"loco 7 group one: FL on, F1 on, F2 off, F3 on"))

        momentary_function(driver, work)
        stop_in_view(driver, wide)

        # Track power apart: off is "Notaus", on is "Notaus-Reset".
        power_off_and_on(driver, wide, work)

        naming(driver, wide, work)
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            for d, name in ((driver, "throttle-phone.png"), (wide, "throttle-desktop.png")):
                d.execute_script("window.scrollTo(0, 0)")
                wait_for("the line view filled", lambda: len(line_texts(d)) >= 10)
                d.save_screenshot(os.path.join(args.screenshots, name))
        blocked_mailbox(driver, work)

        if args.extended:
            extended_steps(driver, work)

        stop_all(driver, work, "--quick-cycle" in args.station_arg)
        restart(station, driver, wide, work)


        if args.figures:
            figures(driver, url, args.figures)
        if args.cpu:
            cpu(station.process.pid, args.cpu, "two pages connected")
            for d in drivers:
                d.quit()
            drivers.clear()
            time.sleep(2)
            cpu(station.process.pid, args.cpu, "no page connected")
        print("web throttle end to end: passed")
    finally:
        for d in drivers:
            d.quit()
        if station:
            station.stop()
        shutil.rmtree(work, ignore_errors=True)


def vertical_swipe_scrolls(driver, work):
    """On the phone, a finger that swipes up on the slider scrolls the page and leaves
    the speed; one that drags across sets it."""
    slider = card(driver, 7, ".slider")
    driver.execute_script("window.scrollTo(0, 0)")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
    wait_for("the files' step 9 shown", lambda: shown_step(driver, 7) == 9)
    before_scroll = driver.execute_script("return window.scrollY")
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]",
                                 slider)
    x, y = slider_x(driver, 7, 2), rect[1] + rect[3] / 2
    touch_swipe(driver, x, y, 0, -250)
    wait_for("the page scrolled", lambda: driver.execute_script("return window.scrollY") > before_scroll + 50)
    time.sleep(0.3)  # a speed message would have gone by now (it is sent at once)
    assert shown_step(driver, 7) == 9, "a vertical swipe moved the speed"
    assert read(work, "Lok7S.txt") == "+10\r\n", "a vertical swipe sent a speed"
    # Across: to step 6.
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]",
                                 slider)
    start, end = slider_x(driver, 7, 9), slider_x(driver, 7, 6)
    touch_swipe(driver, start, rect[1] + rect[3] / 2, end - start, 0)
    wait_for("a drag across sets the speed", lambda: read(work, "Lok7S.txt") == "+07\r\n")
    set_speed(driver, 7, 9)
    wait_for("step 9 again", lambda: read(work, "Lok7S.txt") == "+10\r\n")


def momentary_function(driver, work):
    """F2 ("Horn", momentary in the roster) is on the line while held, off once let go."""
    horn = card(driver, 7, '.functions button[data-f="2"]')
    at = len(monitor(work))
    ActionChains(driver).click_and_hold(horn).perform()
    wait_for("F2 on the line while held",
             lambda: re.search(r"loco 7 group one: FL on, F1 on, F2 on", monitor(work)[at:]))
    assert "F2 on" not in "".join(re.findall(r"loco 7 group one: [^\n]*", monitor(work)[:at])[-1:]), \
        "F2 was on before the press"
    time.sleep(0.3)
    assert read(work, "Lok7F.txt").split("\r\n")[2] == "1", "F2 not held in the function file"
    at = len(monitor(work))
    ActionChains(driver).release(horn).perform()
    wait_for("F2 off once let go", lambda: re.search(r"loco 7 group one: FL on, F1 on, F2 off", monitor(work)[at:]))
    wait_for("F2 off in the file", lambda: read(work, "Lok7F.txt").split("\r\n")[2] == "0")


def in_view(driver, element_id):
    return driver.execute_script(
        "const e = document.getElementById(arguments[0]), r = e.getBoundingClientRect();"
        "const x = r.left + r.width / 2, y = r.top + r.height / 2;"
        "return r.top >= 0 && r.bottom <= innerHeight && e.contains(document.elementFromPoint(x, y));",
        element_id)


def stop_in_view(driver, wide):
    """Ten more throttles by number; scrolled to the end of the page, STOP and the track
    power are still in view and on top, on both screens."""
    for d in (driver, wide):
        for n in range(20, 30):
            add_by_number(d, n)
        d.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        scrolled = d.execute_script("return window.scrollY")
        height = d.execute_script("return innerHeight")
        assert scrolled > height, "the page is not long enough to scroll past the throttles (%d)" % scrolled
        for element in ("stop-all", "power", "power-state"):
            assert in_view(d, element), "%s out of view after scrolling %d px" % (element, scrolled)
        d.execute_script("window.scrollTo(0, 0)")
    # Kept in the browser: a reload has them in the same order.
    driver.refresh()
    wait_for("the page again", lambda: connected(driver))
    order = driver.execute_script("return [...document.querySelectorAll('.throttle')].map(c => Number(c.dataset.number))")
    assert order == [7] + list(range(20, 30)), order
    # Put away: they stay away after a reload.
    for n in range(21, 30):
        click(driver, card(driver, n, ".put-away"))
    driver.refresh()
    wait_for("the page again", lambda: connected(driver))
    order = driver.execute_script("return [...document.querySelectorAll('.throttle')].map(c => Number(c.dataset.number))")
    assert order == [7, 20], order


def power_off_and_on(driver, wide, work):
    power = driver.find_element(By.ID, "power")
    assert "Notaus" in power.text
    power.click()
    wait_for("power off on both pages", lambda: power_state(driver) == "stopped" and power_state(wide) == "stopped")
    wait_for("the line closed in the monitor", lambda: "line closed" in monitor(work))
    wait_for("the cards say it", lambda: "track power is off" in card(driver, 7, ".shown").text)
    wait_for("power on offered", lambda: "Notaus-Reset" in power.text and power.is_enabled())
    monitor_at_stop = monitor(work)
    time.sleep(0.5)  # the last push may still bring packets sent before the stop
    marker = "ON-LINE-CHECK"
    driver.execute_script("document.getElementById('line').insertAdjacentHTML('afterbegin', '<li>%s</li>')" % marker)
    time.sleep(0.6)  # a few pushes' worth: none may come while the signal is off
    assert line_texts(driver)[0] == marker, "packets pushed while the signal was stopped"
    assert "packet" not in monitor(work)[len(monitor_at_stop):].replace("packets", ""), \
        "the line carried packets after the stop"
    # The throttles stay usable while power is off: a command waits in the files.
    assert card(driver, 7, ".faster").is_enabled()
    power.click()
    wait_for("power on again", lambda: power_state(driver) == "running" and power_state(wide) == "running")
    wait_for("packets again", lambda: line_texts(driver)[0] != marker)
    wait_for("locomotive 7 again", lambda: line_shows(driver, r"loco 7 speed: reverse, step 1"))
    assert re.search(r"loco 7 speed: reverse, step 1", monitor(work)[len(monitor_at_stop):]), \
        "the monitor shows no packet of locomotive 7 after the reset"


def naming(driver, wide, work):
    """Locomotive 20 named from the page: into roster.txt, and the other page shows it."""
    click(driver, card(driver, 20, ".naming summary"))
    card(driver, 20, ".name-input").send_keys("Railcar")
    card(driver, 20, ".labels-input").send_keys("Light/*Whistle")
    click(driver, card(driver, 20, '.name-form button[type="submit"]'))
    wait_for("the roster line", lambda: "20;Railcar;Light/*Whistle" in read(work, "roster.txt"))
    assert "7;Class 218;Light/Bell/*Horn" in read(work, "roster.txt"), "another line of the roster changed"
    wait_for("the name on the other page", lambda: card(wide, 20, ".name").text == "Railcar")
    wait_for("the label on the other page", lambda: "Whistle" in card(wide, 20, '.functions button[data-f="1"]').text)


def stop_all(driver, work, quick):
    """STOP: every train stopped and its speed file at the emergency stop. In the quick
    cycle the broadcast stop goes out at once and power stays on; in the standard cycle
    the signal is cut as well and the broadcast opens the line when power comes back.
    Either way no locomotive moves after the broadcast."""
    at = len(monitor(work))
    driver.find_element(By.ID, "stop-all").click()
    wait_for("every speed file at the emergency stop",
             lambda: all(read(work, "Lok%dS.txt" % n)[1:3] == "01" for n in (7, 12)))
    if quick:
        wait_for("the broadcast stop", lambda: "broadcast: emergency stop" in monitor(work)[at:])
        assert power_state(driver) == "running", "stop all switched track power off in the quick cycle"
    else:
        wait_for("power off", lambda: power_state(driver) == "stopped")
        driver.find_element(By.ID, "power").click()
        wait_for("power on again", lambda: power_state(driver) == "running")
        wait_for("the broadcast stop after the reset", lambda: "broadcast: emergency stop" in monitor(work)[at:])
    broadcast = monitor(work).index("broadcast: emergency stop", at)
    wait_for("both locomotives held at the emergency stop on the line", lambda: all(
        re.search(r"loco %d speed: \w+, emergency stop" % n, monitor(work)[broadcast:]) for n in (7, 12)))
    moving = re.search(r"loco (7|12) speed: \w+, step", monitor(work)[broadcast:])
    assert not moving, "a locomotive moves after the broadcast stop: " + moving.group(0)


def restart(station, driver, wide, work):
    """The station goes away: every control is off and says why; the files change
    meanwhile; the station comes back and the pages show what the files hold."""
    station.stop()
    for d in (driver, wide):
        wait_for("no connection", lambda: not connected(d))
        wait_for("the reason", lambda: "No connection" in d.find_element(By.ID, "offline").text)
        enabled = d.execute_script(
            "return [...document.querySelectorAll('button, input, select, .slider')].filter(c =>"
            " c.offsetParent !== null && !c.classList.contains('put-away') && c.id !== 'pause' &&"
            " !(c.disabled || c.getAttribute('aria-disabled') === 'true')).map(c => c.outerHTML.slice(0, 80))")
        assert not enabled, "controls usable without a connection: %s" % enabled
    for n, speed in ((7, "+06"), (20, "-04")):  # while the station is away
        with open(os.path.join(work, "Lok%dS.txt.new" % n), "w", newline="") as f:
            f.write(speed + "\r\n")
        os.rename(os.path.join(work, "Lok%dS.txt.new" % n), os.path.join(work, "Lok%dS.txt" % n))
    station.start()
    for d in (driver, wide):
        wait_for("connected again by itself", lambda: connected(d), 60)
        wait_for("the controls back", lambda: card(d, 20, ".faster").is_enabled() and
                 d.find_element(By.ID, "stop-all").is_enabled() and d.find_element(By.ID, "power").is_enabled())
        wait_for("the files' speed and direction shown", lambda: shown_step(d, 20) == 3 and
                 card(d, 20, '.direction button[data-dir="reverse"]').get_attribute("aria-pressed") == "true")
    wait_for("the files' speed shown", lambda: shown_step(driver, 7) == 5)
    assert driver.find_element(By.ID, "offline").get_attribute("hidden") is not None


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
    wait_for("the station's own error, quoted", lambda: "“'7x' ist kein gültiger Integerwert”"
             in driver.find_element(By.ID, "error").text)
    click(driver, card(driver, 7, ".faster"))
    wait_for("the speed refused", lambda: "Lok7x" in driver.find_element(By.ID, "refused").text)
    assert read(work, "aktuell.txt") == "Lok7x\r\nLok07\r\n", "merged into a blocked mailbox"
    click(driver, driver.find_element(By.ID, "clear-mailbox"))
    wait_for("the banner gone", lambda: not banner.is_displayed())
    wait_for("the clearing said", lambda: "aktuell-refused.txt" in driver.find_element(By.ID, "cleared").text)
    wait_for("the waiting speed on the line", lambda: line_shows(driver, r"loco 7 speed: reverse, step 2"))
    assert "Lok7x" in read(work, "aktuell-refused.txt")
    wait_for("the station's error cleared once it recovered",
             lambda: not driver.find_element(By.ID, "error").is_displayed())


def read(work, name):
    return open(os.path.join(work, name), newline="").read()


def extended_steps(driver, work):
    """A long address, a turnout and a configuration write through the page. The signal is
    stopped first, so that the mailbox waits for the checks; then the reset lets the
    station take it and the line must carry them."""
    assert not driver.find_element(By.ID, "turnouts").get_attribute("hidden"), "no turnout panel"
    assert not card(driver, 7, ".more").is_displayed(), "F9-F28 folded out for locomotive 7 (LokNS.txt)"

    # +/- at 128 steps, by single steps, on the line.
    add_by_number(driver, 1234)
    steps = card(driver, 1234, ".steps")
    wait_for("128 steps shown", lambda: steps.is_displayed() and steps.get_attribute("value") == "128")
    for _ in range(3):
        click(driver, card(driver, 1234, ".faster"))
    wait_for("step 3 in Dcc1234.txt", lambda: read(work, "Dcc1234.txt").startswith("+4\r\n"))
    wait_for("step 3 on the line", lambda: "loco 1234 (long) speed 128: forward, step 3" in monitor(work))
    click(driver, card(driver, 1234, ".slower"))
    wait_for("step 2 in Dcc1234.txt", lambda: read(work, "Dcc1234.txt").startswith("+3\r\n"))
    wait_for("step 2 on the line", lambda: "loco 1234 (long) speed 128: forward, step 2" in monitor(work))

    driver.find_element(By.ID, "power").click()
    wait_for("the signal stopped", lambda: power_state(driver) == "stopped")
    set_speed(driver, 1234, 63)  # speed code 64
    wait_for("the speed in Dcc1234.txt", lambda: read(work, "Dcc1234.txt").startswith("+64\r\n"))
    click(driver, card(driver, 1234, ".more summary"))
    click(driver, card(driver, 1234, '.more-functions button[data-f="13"]'))
    expected = "+64\r\n128\r\nlang\r\n" + "".join("1\r\n" if f == 13 else "0\r\n" for f in range(29))
    wait_for("Dcc1234.txt with F13", lambda: read(work, "Dcc1234.txt") == expected)
    assert read(work, "aktuell.txt") == "Dcc 1234\r\nDcc 1234\r\n", repr(read(work, "aktuell.txt"))
    wait_for("the card pending", lambda: driver.find_elements(By.CSS_SELECTOR, "#loco-1234.is-pending"))

    driver.find_element(By.ID, "turnout-address").send_keys("12")
    click(driver, driver.find_element(By.CSS_SELECTOR, "#turnout-form button[data-output=\"1\"]"))
    wait_for("the turnout order", lambda: "Weiche 12 1\r\n" in read(work, "aktuell.txt"))
    driver.find_element(By.ID, "cv-number").send_keys("1234")
    driver.find_element(By.ID, "cv-cv").send_keys("29")
    warning = driver.find_element(By.ID, "cv-warning")
    assert warning.is_displayed() and "CV 29" in warning.text, "no warning for CV 29"
    driver.find_element(By.ID, "cv-cv").clear()
    driver.find_element(By.ID, "cv-cv").send_keys("3")
    assert not warning.is_displayed(), "a warning for CV 3"
    driver.find_element(By.ID, "cv-value").send_keys("10")
    click(driver, driver.find_element(By.ID, "cv-write"))
    wait_for("the configuration write", lambda: "CV 1234 3 10\r\n" in read(work, "aktuell.txt"))
    wait_for("both orders listed as waiting", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#orders li.is-pending")) == 2)

    monitor_before = len(monitor(work))
    driver.find_element(By.ID, "power").click()
    wait_for("the signal running again", lambda: power_state(driver) == "running")
    wait_for("the mailbox taken", lambda: read(work, "aktuell.txt") == "Lok 3\r\n")
    after = lambda: monitor(work)[monitor_before:]
    wait_for("locomotive 1234's speed on the line",
             lambda: "loco 1234 (long) speed 128: forward, step 63" in after())
    wait_for("F13 on the line", lambda: re.search(r"loco 1234 \(long\) F13-F20: F13 on", after()))
    wait_for("the turnout on the line", lambda: "accessory 12 (decoder 3, pair 3): output 1 on" in after())
    wait_for("the configuration write on the line", lambda: "loco 1234 (long) write CV 3 = 10" in after())
    shown = card(driver, 1234, ".shown")
    wait_for("the card showing the line", lambda: shown.text == "On the line: forward, step 63 · F13")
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


def figures(driver, url, count):
    """Click -> first matching packet (the station's own figure for this page's command)
    over `count` speed changes by the + and - buttons, and the page's weight as the
    browser loaded it."""
    samples = []
    file_work = []
    for i in range(count):
        button = ".faster" if i % 2 == 0 else ".slower"
        before = shown_step(driver, 7)
        step = before + (1 if button == ".faster" else -1)
        driver.execute_script("document.getElementById('latency').textContent = ''")
        click(driver, card(driver, 7, button))
        direction = "forward" if driver.execute_script("return locoOf(7).asked.forward") else "reverse"
        wait_for("step %d on the line" % step,
                 lambda: line_shows(driver, r"loco 7 speed: %s, step %d\b" % (direction, step)), 10)
        figure = wait_for("this click's figure", lambda: re.search(
            r"(\d+) ms", driver.find_element(By.ID, "latency").text), 10)
        samples.append(float(figure.group(1)))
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
    wait_for("the page again", lambda: connected(driver))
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
