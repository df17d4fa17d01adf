#!/usr/bin/env python3
"""The settings page of `prnif serve` in Debian's headless Chromium, driven by
Selenium: values read from a simulated printer, edits, apply with progress,
upload of a settings file, busy, faults in the middle of an apply, link-cutting
changes, questions before edits are lost, a phone-sized window, secrets kept
out of the page, axe-core's audit in every state reached, and screenshots.

  browser_test.py --tool build/.../prnif [--serve-tool COMMAND] [--axe axe.min.js] [--artifacts DIR]
                  [unittest arguments]

--serve-tool runs the server with another build of the tool, a command of
words separated by spaces (tests/wine/run-under-wine.sh .../prnif.exe); the
simulated printers and the reads behind the page stay the native tool's.
"""
import argparse
import ctypes
import json
import os
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait
from selenium.common.exceptions import TimeoutException

TOOL = None
SERVE_TOOL = None  # the command that runs `serve` (words); the native tool when None
ARTIFACTS = None
AXE = None  # the source of axe-core (tests/web/node_modules/axe-core/axe.min.js, from scripts/setup)
SECRET = "S3cr3tPassKey"
TIMEOUT = 20  # seconds any single wait may take

STATE = {
    "interfaceSelection": 3,
    "usbClass": 2,
    "baudRate": 57600,
    "serialItem2": 4,
    "serialItem3": 5,
    "serialItem4": 6,
    "bluetooth": {"0": "addr-00-11", "1": "Front Desk", "I": "7", "Q": SECRET, "R": "9", "S": "8"},
}


def dies_with_this_program():
    """A preexec_fn for subprocess: the kernel kills the child when this program
    ends, however it ends (a killed test runs no tearDown); should the program
    have ended before the child got here, the child ends itself."""
    program = os.getpid()
    libc = ctypes.CDLL(None, use_errno=True)

    def in_child():
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if os.getppid() != program:
            os._exit(127)
    return in_child


class Process:
    """A prnif server in the background whose first stdout line is its address."""

    def __init__(self, args, command=None):
        self.proc = subprocess.Popen((command or [TOOL]) + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, preexec_fn=dies_with_this_program())
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("prnif %s printed no address: %s" % (args[0], self.proc.stderr.read()))

    def stop(self):
        if self.proc.stdout.closed:
            return ""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return err


def write_json(folder, name, value):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        json.dump(value, out)
    return path


def printer_items(port):
    run = subprocess.run([TOOL, "--port", port, "show", "--json"], capture_output=True, text=True, timeout=30,
                         preexec_fn=dies_with_this_program())
    if run.returncode != 0:
        raise AssertionError("prnif show failed: " + run.stderr)
    return json.loads(run.stdout)["items"]


def chromium(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium-dies-with-its-driver.sh")
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1100,1700",
                     "--user-data-dir=" + tempfile.mkdtemp(dir=folder)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    # The driver goes with this program, and the browser with the driver.
    service = Service("/usr/bin/chromedriver", popen_kw={"preexec_fn": dies_with_this_program()})
    return webdriver.Chrome(service=service, options=options)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="prnif-browser-")
        self.processes = []
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.quit()
        for process in reversed(self.processes):
            process.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def simulate(self, options=None, state=None):
        path = write_json(self.folder, "state%d.json" % len(self.processes),
                          {"state": state or STATE, "options": options or {}})
        sim = Process(["sim", "--listen", "tcp:127.0.0.1:0", "--state", path, "--log"])
        self.processes.append(sim)
        return sim

    def start(self, options=None, serve_args=(), sims=None, ready=True, tool_args=()):
        sims = sims or [self.simulate(options)]
        ports = [arg for sim in sims for arg in ("--port", sim.address)]
        serve = Process(ports + list(tool_args) + ["serve", "--listen", "127.0.0.1:0"] + list(serve_args),
                        SERVE_TOOL)
        self.processes.append(serve)
        self.driver = chromium(self.folder)
        self.driver.get(serve.address)
        if ready:
            self.wait_for(lambda d: d.execute_script("return document.body.dataset.state") == "ready")
        return sims[0], serve

    def wait_for(self, condition, timeout=TIMEOUT):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(condition)

    def value(self, item):
        return self.driver.find_element(By.ID, "item-" + item).get_attribute("value")

    def edit(self, item, text):
        field = self.driver.find_element(By.ID, "item-" + item)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(text)
        return field

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def mark(self, item):
        return self.text("mark-" + item)

    def watch_progress(self):
        self.driver.execute_script("""
            const bar = document.getElementById('progress');
            window.seenProgress = [];
            new MutationObserver(() => window.seenProgress.push(bar.value))
                .observe(bar, { attributes: true, attributeFilter: ['value'] });""")

    def answer(self, yes):
        """Answers the page's own question (its <dialog>); returns its text."""
        try:
            self.wait_for(lambda d: d.execute_script("return document.getElementById('ask').open"))
        except TimeoutException:
            self.fail("the page asked nothing; it says: %r, %r" % (self.status(), self.text("alert")))
        question = self.text("ask")
        self.driver.find_element(By.ID, "ask-yes" if yes else "ask-no").click()
        self.wait_for(lambda d: not d.execute_script("return document.getElementById('ask').open"))
        return question

    def apply_and_watch(self, confirm=False):
        """Presses Apply (and agrees to a link-cutting change when `confirm`);
        returns every value the progress bar took until the values were read
        back and the bar stands at 100."""
        self.watch_progress()
        self.driver.find_element(By.ID, "apply").click()
        if confirm:
            self.answer(True)
        self.wait_for(lambda d: d.execute_script("return document.getElementById('progress').value") == 100
                      and "Values read back" in d.find_element(By.ID, "status").text)
        return [int(p) for p in self.driver.execute_script("return window.seenProgress")]

    def wait_until_idle(self):
        self.wait_for(lambda d: d.find_element(By.ID, "cancel").get_attribute("hidden") is not None
                      and d.find_element(By.ID, "refresh").is_enabled())

    def assert_accessible(self, state):
        """axe-core finds no violation and leaves nothing incomplete."""
        if AXE is None:
            self.fail("no axe-core given (--axe); scripts/setup installs it under tests/web/node_modules")
        if not self.driver.execute_script("return typeof window.axe === 'object'"):
            self.driver.execute_script(AXE)
        # The action bar stays at the bottom of the window over whatever
        # scrolls under it, and axe cannot tell the contrast of text under a
        # cover: the audit looks at the page scrolled to its end, where the bar
        # covers nothing.
        self.driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, { resultTypes: ['violations', 'incomplete'] }).then((r) => done({
                violations: r.violations.map((v) => [v.id, v.nodes.map((n) => [n.target.join(' '), n.failureSummary])]),
                incomplete: r.incomplete.map((v) => [v.id, v.nodes.map((n) => [n.target.join(' '),
                    n.any.concat(n.all, n.none).map((c) => c.message + ' ' +
                        (c.relatedNodes || []).map((x) => x.target.join(' ')).join(', ')).join('; ')])]),
            }), (e) => done({ error: String(e) }));""")
        self.assertNotIn("error", found)
        self.assertEqual(found["violations"], [], "axe violations when " + state)
        self.assertEqual(found["incomplete"], [], "axe incomplete checks when " + state)

    def click(self, element):
        """Clicks an element after scrolling it to the middle of the window,
        clear of the action bar at the bottom."""
        self.driver.execute_script("arguments[0].scrollIntoView({ block: 'center' })", element)
        element.click()

    def window(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1,
                                     "mobile": width < 700})

    def screenshot(self, name):
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARTIFACTS, name))

    def capture_requests(self):
        """Keeps the bodies the page POSTs, in window.sentBodies."""
        self.driver.execute_script("""
            window.sentBodies = [];
            const real = window.fetch;
            window.fetch = (url, options) => {
                if (options && options.body) { window.sentBodies.push([String(url), JSON.parse(options.body)]); }
                return real(url, options);
            };""")

    def keep_downloads(self):
        """Keeps the names of the files the page saves, in window.downloads,
        in place of saving them."""
        self.driver.execute_script("""
            window.downloads = [];
            HTMLAnchorElement.prototype.click = function () { window.downloads.push(this.download); };""")

    def sent(self, path):
        """[(url, body)] of the POSTs to a path ending in `path` (any query)."""
        return [(url, body) for url, body in self.driver.execute_script("return window.sentBodies")
                if url.split("?")[0].endswith(path)]

    def test_reads_changes_and_applies_with_progress_keeping_secrets_out(self):
        sim, serve = self.start(options={"replyDelayMs": 20})
        self.assertEqual(self.value("baud-rate"), "57600")
        self.assertEqual(self.value("bt-item-1"), "Front Desk")
        self.assertEqual(self.value("serial-item-3"), "5")
        self.assertEqual(self.value("bt-item-0"), "addr-00-11")
        self.assertTrue(self.driver.find_element(By.ID, "item-bt-item-0").get_attribute("readOnly"))
        self.assertEqual(self.driver.find_element(By.ID, "item-bt-security-r").get_attribute("type"), "password")
        self.assert_no_secret()
        self.assert_accessible("loaded")
        apply_button = self.driver.find_element(By.ID, "apply")
        self.assertFalse(apply_button.is_enabled())
        self.assertIn("No field has been changed", self.text("apply-why"))

        self.edit("serial-item-2", "11")
        self.edit("bt-item-1", "Browser Till")
        # A text that is not UTF-8, typed in hex, is shown in that form in the results too.
        self.edit("bt-item-a", "hex:C3 28 41")
        for item in ("serial-item-2", "bt-item-1", "bt-item-a"):
            self.assertEqual(self.mark(item), "(changed)")
        self.assertEqual(self.mark("usb-class"), "")
        self.assertIn("3 changes to apply", self.text("apply-why"))
        self.assert_accessible("edited")
        # Apply and Undo stay in sight, at the bottom of a window scrolled to the top.
        self.window(1366, 768)
        self.driver.execute_script("window.scrollTo(0, 0)")
        bar = self.driver.execute_script(
            "const r = document.getElementById('apply').getBoundingClientRect(); return [r.top, r.bottom];")
        self.assertTrue(0 <= bar[0] and bar[1] <= 768, "Apply is out of sight at the top: %s" % bar)
        self.screenshot("web-page-1366-edited.png")
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        seen = self.apply_and_watch()
        self.assertIn("Applied: 3 changed", self.status())
        self.assertEqual(seen[-1], 100)
        self.assertTrue(any(0 < p < 100 for p in seen), "no progress between 0 and 100 was shown: %s" % seen)
        self.assertEqual(seen, sorted(seen), "the progress went back: %s" % seen)
        self.assertEqual(self.value("serial-item-2"), "11")
        self.assertEqual(self.mark("serial-item-2"), "")
        results = self.text("results")
        self.assertIn("bt-item-1", results)
        self.assertIn("hex:C3 28 41", results)
        self.assertNotIn('"hex"', results)
        # The results are in view and announced, and the focus is on them, not lost.
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "results-title")
        self.assertTrue(self.driver.execute_script("""
            const r = document.getElementById('results-title').getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight;"""), "the results are out of sight")
        self.assert_accessible("applied")

        held = printer_items(sim.address)
        self.assertEqual(held["serial-item-2"], 11)
        self.assertEqual(held["bt-item-1"], "Browser Till")
        self.assertEqual(held["serial-item-3"], 5)

        # A security item changed without being revealed: typed into the
        # hidden field (shown only on request), written, and never shown.
        field = self.edit("bt-security-s", "Q")
        self.driver.find_element(By.ID, "show-bt-security-s").click()
        self.assertEqual(field.get_attribute("type"), "text")
        self.driver.find_element(By.ID, "show-bt-security-s").click()
        self.assertEqual(field.get_attribute("type"), "password")
        self.apply_and_watch()
        self.assertIn("Applied: 1 changed", self.status())
        self.assertEqual(self.value("bt-security-s"), "")
        self.assert_no_secret()
        self.click(self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary"))
        self.wait_for(lambda d: "Operation:" in d.find_element(By.ID, "trace").text)
        self.assert_no_secret()
        self.assert_accessible("trace open")

        self.click(self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary"))
        self.window(1366, 768)
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.screenshot("web-page.png")

    def assert_no_secret(self):
        page = self.driver.page_source
        values = self.driver.execute_script(
            "return [...document.querySelectorAll('input')].map((i) => i.value).join('\\n')")
        for text in (page, values, self.driver.find_element(By.TAG_NAME, "body").text):
            self.assertNotIn(SECRET, text)
            self.assertNotIn("53 33 63 72", text)

    def test_upload_marks_the_file_values_and_shows_a_refused_file_with_its_values(self):
        sim, serve = self.start()
        path = write_json(self.folder, "shop.json", {
            "format": "prnif-settings", "version": 1,
            "items": {"bt-item-1": "From File", "serial-item-3": 7, "serial-item-4": 6},
        })
        self.driver.find_element(By.ID, "upload").send_keys(path)
        self.wait_for(lambda d: "differ" in d.find_element(By.ID, "status").text)
        self.assertIn("2 items differ and are marked changed", self.status())
        self.assertEqual(self.value("bt-item-1"), "From File")
        self.assertEqual(self.mark("serial-item-3"), "(changed)")
        self.assertEqual(self.mark("serial-item-4"), "")
        self.apply_and_watch()
        self.assertIn("Applied: 2 changed", self.status())
        held = printer_items(sim.address)
        self.assertEqual(held["bt-item-1"], "From File")
        self.assertEqual(held["serial-item-3"], 7)

        # A file the settings module refuses: its bad values are listed beside
        # their problems; the fields keep the printer's values, with no error.
        bad = write_json(self.folder, "bad.json", {"format": "prnif-settings", "version": 1,
                                                   "items": {"usb-class": 12, "serial-item-2": 0}})
        self.driver.find_element(By.ID, "upload").send_keys(bad)
        self.wait_for(lambda d: d.find_element(By.ID, "upload-problems").is_displayed())
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")] for row in
                self.driver.find_elements(By.CSS_SELECTOR, "#upload-problems-table tbody tr")]
        self.assertEqual(len(rows), 2, rows)
        self.assertEqual([row[1] for row in rows if "usb-class" in row[0]], ["12"])
        self.assertEqual([row[1] for row in rows if "serial-item-2" in row[0]], ["0"])
        self.assertTrue(all(row[2] for row in rows), rows)  # each value beside its problem
        self.assertIn("bad.json", self.text("alert"))
        self.assertEqual(self.value("usb-class"), "2")
        self.assertEqual(self.text("error-usb-class"), "")
        self.assertEqual(self.driver.find_element(By.ID, "item-usb-class").get_attribute("aria-invalid"), "false")
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "upload-problems-title")
        self.assert_accessible("upload refused")

    def test_typing_is_checked_enter_never_applies_and_the_keyboard_reaches_everything(self):
        sim, serve = self.start()
        field = self.edit("serial-item-2", "many")
        self.assertIn("whole number", self.text("error-serial-item-2"))
        self.assertEqual(field.get_attribute("aria-invalid"), "true")
        self.edit("bt-item-1", "")
        self.assertIn("cannot be empty", self.text("error-bt-item-1"))
        # Apply cannot be pressed, and says why; the bar lists the fields to correct.
        self.assertFalse(self.driver.find_element(By.ID, "apply").is_enabled())
        self.assertIn("Correct the 2 fields", self.text("apply-why"))
        summary = self.driver.find_element(By.ID, "invalid-summary")
        self.assertIn("2 fields need correcting", summary.text)
        self.click(summary.find_elements(By.TAG_NAME, "button")[1])
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "item-bt-item-1")
        self.assert_accessible("invalid")
        # Every field has a label and is described by its meaning and its error.
        unlabelled = self.driver.execute_script("""
            return [...document.querySelectorAll('#groups input:not([type=checkbox])')].filter((i) =>
                !document.querySelector('label[for="' + i.id + '"]') ||
                !(i.getAttribute('aria-describedby') || '').includes('error-')).map((i) => i.id);""")
        self.assertEqual(unlabelled, [])
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, 'label[for="upload"]').text, "Upload settings")
        self.assertEqual(self.driver.find_element(By.ID, "status").get_attribute("role"), "status")
        # Enter in a field, valid or read only, does not apply.
        self.driver.find_element(By.ID, "revert").click()
        field = self.edit("serial-item-2", "19")
        field.send_keys(Keys.ENTER)
        self.driver.find_element(By.ID, "item-bt-item-0").send_keys(Keys.ENTER)
        time.sleep(0.5)
        self.assertEqual(self.mark("serial-item-2"), "(changed)")
        self.assertNotIn("Applying", self.status())
        self.assertEqual(printer_items(sim.address)["serial-item-2"], 4)
        # Tab moves from the field to the next one.
        field.send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "item-serial-item-3")

    def test_link_cutting_changes_ask_first_and_a_rate_off_the_list_needs_force(self):
        sim, serve = self.start()
        self.capture_requests()
        self.assertEqual(self.driver.execute_script(
            "return [...document.getElementById('item-baud-rate').list.options].map((o) => o.value)"),
            ["1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"])
        self.edit("baud-rate", "9600")
        self.driver.find_element(By.ID, "apply").click()
        question = self.answer(False)
        self.assertIn("?baud=9600", question)
        self.assertIn("Nothing was applied", self.status())
        self.assertEqual(self.sent("/apply"), [])
        self.assertEqual(self.mark("baud-rate"), "(changed)")
        self.apply_and_watch(confirm=True)
        self.assertEqual(printer_items(sim.address)["baud-rate"], 9600)
        self.assertNotIn("force", self.sent("/apply")[-1][0])

        self.edit("interface-selection", "1")
        self.driver.find_element(By.ID, "apply").click()
        self.assertIn("--port", self.answer(False))

        # A rate off the list is refused until the technician forces it; the
        # request then says so.
        self.driver.find_element(By.ID, "revert").click()
        self.edit("baud-rate", "14400")
        self.assertIn("not a standard rate", self.text("error-baud-rate"))
        self.assertFalse(self.driver.find_element(By.ID, "apply").is_enabled())
        self.assert_accessible("a rate off the list")
        self.driver.find_element(By.ID, "force-baud-rate").click()
        self.assertEqual(self.text("error-baud-rate"), "")
        self.driver.find_element(By.ID, "apply").click()
        self.assertIn("?baud=14400", self.answer(True))
        self.wait_for(lambda d: len(self.sent("/apply")) == 2)
        self.assertTrue(self.sent("/apply")[-1][0].endswith("?force=1"), self.sent("/apply"))
        self.wait_until_idle()
        self.assertIn("Values read back", self.status())
        self.assertEqual(printer_items(sim.address)["baud-rate"], 14400)
        self.assert_accessible("forced rate applied")

    def test_a_fault_mid_apply_leaves_the_record_as_read_back_and_says_so(self):
        sim, serve = self.start(tool_args=["--timeout", "300"])
        # The printer answers the two reads, the entry and the first read-back,
        # then nothing: serial item 2 is confirmed, item 1 written but unknown.
        self.restart_printer(sim, options={"silentAfterReplies": 4})
        self.edit("serial-item-2", "9")
        self.edit("bt-item-1", "Lost Name")
        self.driver.find_element(By.ID, "apply").click()
        self.wait_until_idle()
        self.wait_for(lambda d: "Applied" in d.find_element(By.ID, "status").text)
        status = self.status()
        self.assertIn("1 changed", status)
        self.assertNotIn("Values read back", status)
        self.assertIn("could not be read back", status)
        alert = self.text("alert")
        self.assertIn("user setting mode", alert)
        self.assertIn("off and on", alert)
        self.assertEqual(self.value("serial-item-2"), "9")
        self.assertEqual(self.mark("serial-item-2"), "")
        self.assertEqual(self.mark("bt-item-1"), "(unknown)")
        self.assertEqual(self.value("bt-item-1"), "")
        self.assertIn("unknown", self.text("error-bt-item-1"))
        # Undo puts back what was read back, and nothing for an unknown item.
        self.edit("serial-item-2", "12")
        self.edit("bt-item-1", "Typed")
        self.driver.find_element(By.ID, "revert").click()
        self.assertEqual(self.value("serial-item-2"), "9")
        self.assertEqual(self.value("bt-item-1"), "")
        self.assertEqual(self.mark("bt-item-1"), "(unknown)")
        self.assert_accessible("after a failed apply")

        # A printer that cannot be read gives no file called a backup.
        self.keep_downloads()
        self.driver.find_element(By.ID, "download").click()
        self.wait_for(lambda d: "no settings file was saved" in d.find_element(By.ID, "alert").text)
        self.assertEqual(self.driver.execute_script("return window.downloads"), [])
        self.assertNotIn("downloaded", self.status())

    def test_a_value_outside_its_range_is_shown_unknown_with_what_the_printer_reported(self):
        self.start(sims=[self.simulate(state=dict(STATE, usbClass=200))])
        self.assertEqual(self.value("usb-class"), "")
        self.assertEqual(self.mark("usb-class"), "(unknown)")
        self.assertIn("200 is outside its range", self.text("error-usb-class"))
        self.assertIn("1 item holds a value outside its range", self.status())
        self.assertEqual(self.value("baud-rate"), "57600")

    def test_a_server_gone_mid_apply_is_not_taken_for_success(self):
        sim, serve = self.start(options={"replyDelayMs": 200})
        self.edit("serial-item-2", "8")
        self.driver.find_element(By.ID, "apply").click()
        self.wait_for(lambda d: "Applying" in d.find_element(By.ID, "status").text)
        serve.proc.kill()  # gone at once, with no answer to the apply
        serve.stop()
        self.wait_until_idle()
        self.assertIn("cannot be reached", self.text("alert"))
        self.assertIn("user setting mode", self.text("alert"))
        self.assertNotIn("Values read back", self.status())

    def test_an_incomplete_download_asks_and_a_full_one_is_named_after_the_printer(self):
        sim, serve = self.start(tool_args=["--timeout", "300"])
        self.keep_downloads()
        self.driver.find_element(By.ID, "download").click()
        self.wait_for(lambda d: "saved" in d.find_element(By.ID, "status").text)
        names = self.driver.execute_script("return window.downloads")
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], r"^Front-Desk-settings-\d{4}-\d{2}-\d{2}\.json$")
        # The printer no longer holds its Bluetooth name: the file would miss it.
        self.restart_printer(sim, state=dict(STATE, bluetooth=dict(STATE["bluetooth"], **{"1": None})))
        self.driver.find_element(By.ID, "download").click()
        question = self.answer(False)
        self.assertIn("not a full backup", question)
        self.assertIn("No settings file was saved", self.status())
        self.assertEqual(len(self.driver.execute_script("return window.downloads")), 1)

    def restart_printer(self, sim, state=None, options=None):
        """Restarts the simulated printer at the same address, in `state`
        (STATE by default) and with `options`."""
        host, port = sim.address[len("tcp:"):].rsplit(":", 1)
        sim.stop()
        path = write_json(self.folder, "again.json", {"state": state or STATE, "options": options or {}})
        again = Process(["sim", "--listen", "tcp:%s:%s" % (host, port), "--state", path])
        self.processes.append(again)
        self.assertEqual(again.address, sim.address)

    def test_edits_are_not_thrown_away_without_asking(self):
        second = dict(STATE, baudRate=9600, bluetooth=dict(STATE["bluetooth"], **{"1": "Back Office"}))
        sims = [self.simulate(), self.simulate(state=second)]
        self.start(sims=sims)
        self.edit("serial-item-2", "33")
        unload = "const e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); " \
                 "return e.defaultPrevented;"
        self.assertTrue(self.driver.execute_script(unload), "leaving the page with an edit did not ask")
        # Refresh asks; keeping the edits keeps them.
        self.driver.find_element(By.ID, "refresh").click()
        self.assertIn("serial-item-2", self.answer(False))
        self.assertEqual(self.value("serial-item-2"), "33")
        # Switching printers asks; agreeing shows the other printer.
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#printers button")
        buttons[1].click()
        self.answer(False)
        self.assertEqual(buttons[0].get_attribute("aria-current"), "true")
        self.assertEqual(self.value("serial-item-2"), "33")
        buttons[1].click()
        self.answer(True)
        self.wait_for(lambda d: d.find_element(By.ID, "item-bt-item-1").get_attribute("value") == "Back Office")
        self.assertFalse(self.driver.execute_script(unload), "leaving a page with no edit asked")
        self.assertEqual(printer_items(sims[0].address)["serial-item-2"], 4)

    def test_a_phone_sized_window_shows_one_column_within_its_width(self):
        sim, serve = self.start()
        self.window(390, 844)
        self.edit("baud-rate", "fast")
        self.click(self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary"))
        self.assertEqual(self.too_wide(), [])
        # Label, field and help stacked in one column.
        left = self.driver.execute_script("""
            return ['label[for="item-baud-rate"]', '#item-baud-rate', '#help-baud-rate'].map((s) =>
                Math.round(document.querySelector(s).getBoundingClientRect().left));""")
        self.assertEqual(len(set(left)), 1, left)
        self.assert_accessible("390 px wide")
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.assertNotEqual(self.driver.execute_script("return getComputedStyle(document.body).backgroundColor"),
                            "rgb(255, 255, 255)")
        self.assert_accessible("390 px wide, dark")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.screenshot("web-page-390-dark.png")
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.click(self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary"))
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.screenshot("web-page-390.png")
        # The results of an apply fit too.
        self.click(self.driver.find_element(By.ID, "revert"))
        self.edit("bt-item-1", "A rather long name for a narrow screen")
        self.apply_and_watch()
        self.assertEqual(self.too_wide(), [])

    def too_wide(self):
        """The elements that reach past the window's width (other than inside
        an element that scrolls or clips), and the page itself if it does."""
        return self.driver.execute_script("""
            const width = document.documentElement.clientWidth;
            const scrolls = (e) => { for (let p = e.parentElement; p; p = p.parentElement) {
                if (['auto', 'scroll', 'hidden'].includes(getComputedStyle(p).overflowX)) { return true; } }
                return false; };
            return [document.documentElement.scrollWidth > width ? 'page ' + document.documentElement.scrollWidth : null]
                .concat([...document.body.querySelectorAll('*')].filter((e) => {
                    const r = e.getBoundingClientRect();
                    return r.width > 0 && (r.right > width + 0.5 || r.left < -0.5) && !scrolls(e) &&
                        !e.closest('.skip, nav h2');
                }).map((e) => e.tagName + '#' + e.id + ' ' + Math.round(e.getBoundingClientRect().right)))
                .filter((x) => x);""")

    def test_a_running_operation_can_be_cancelled(self):
        sim, serve = self.start(options={"replyDelayMs": 150})
        for item, text in (("serial-item-2", "21"), ("serial-item-3", "22"), ("serial-item-4", "23"),
                           ("bt-item-1", "Cancelled"), ("bt-item-i", "5")):
            self.edit(item, text)
        self.driver.find_element(By.ID, "apply").click()
        cancel = self.wait_for(lambda d: d.find_element(By.ID, "cancel").is_displayed()
                               and d.find_element(By.ID, "cancel"))
        time.sleep(0.5)
        cancel.click()
        self.wait_until_idle()
        self.assertIn("Cancelled", self.status())
        held = printer_items(sim.address)
        self.assertNotEqual([held[i] for i in ("serial-item-2", "serial-item-3", "serial-item-4")], [21, 22, 23])
        self.assert_accessible("cancelled")

    def test_an_apply_while_another_runs_is_reported_busy(self):
        sim, serve = self.start(options={"replyDelayMs": 60})
        token = self.driver.execute_script("return document.querySelector('meta[name=\"prnif-token\"]').content")
        origin = serve.address.rstrip("/")
        # The other tab's apply changes many items, so that it runs for a good while.
        items = {"bt-item-1": "Other Tab", "bt-item-a": "other", "bt-item-b": "x", "bt-item-i": "2",
                 "serial-item-2": 1, "serial-item-3": 2, "serial-item-4": 3, "usb-class": 1}
        body = json.dumps({"format": "prnif-settings", "version": 1, "items": items}).encode()

        def other_tab():
            request = urllib.request.Request(serve.address + "api/printers/0/apply", data=body, method="POST",
                                             headers={"X-Prnif-Token": token, "Origin": origin,
                                                      "Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=30).read()

        self.edit("serial-item-4", "44")
        other = threading.Thread(target=other_tab)
        other.start()
        try:
            time.sleep(0.2)  # the other apply is reading the printer (60 ms a reply)
            self.driver.find_element(By.ID, "apply").click()
            self.wait_for(lambda d: d.find_element(By.ID, "alert").text != "")
            self.assertIn("busy", self.driver.find_element(By.ID, "alert").text)
        finally:
            other.join()
        self.wait_until_idle()
        self.assertEqual(printer_items(sim.address)["serial-item-4"], 3)  # the other tab's value, not 44
        # The other tab's change is told here once it ends.
        self.wait_for(lambda d: "Another page changed" in d.find_element(By.ID, "status").text)

    def test_several_printers_are_listed_and_shown_one_at_a_time(self):
        second = dict(STATE, baudRate=9600, bluetooth=dict(STATE["bluetooth"], **{"1": "Back Office"}))
        sims = [self.simulate(), self.simulate(state=second)]
        self.start(sims=sims)
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#printers button")
        self.assertEqual(len(buttons), 2)
        self.assertEqual(buttons[0].get_attribute("aria-current"), "true")
        self.assertEqual(self.value("bt-item-1"), "Front Desk")
        buttons[1].click()
        self.wait_for(lambda d: d.find_element(By.ID, "item-bt-item-1").get_attribute("value") == "Back Office")
        self.assertEqual(self.value("baud-rate"), "9600")
        self.assertEqual(buttons[1].get_attribute("aria-current"), "true")
        self.assertIn(sims[1].address, self.driver.find_element(By.ID, "printer-title").text)
        # A change applies to the printer shown, and only to it.
        self.edit("serial-item-2", "77")
        self.apply_and_watch()
        self.assertEqual(printer_items(sims[1].address)["serial-item-2"], 77)
        self.assertEqual(printer_items(sims[0].address)["serial-item-2"], 4)

    def test_a_given_token_is_asked_for_and_reveal_shows_the_secrets(self):
        token = "shop-token-0123456789"
        sim, serve = self.start(serve_args=["--token", token], ready=False)
        self.assertIn(serve.address, self.driver.current_url)
        self.assertNotIn(token, self.driver.page_source)
        form = self.wait_for(lambda d: d.find_element(By.ID, "token-form"))
        self.wait_for(lambda d: form.is_displayed())
        field = self.driver.find_element(By.ID, "token-input")
        field.send_keys(token)
        field.send_keys(Keys.ENTER)
        self.wait_for(lambda d: d.execute_script("return document.body.dataset.state") == "ready")
        self.assertEqual(self.value("bt-item-1"), "Front Desk")
        self.assertEqual(self.value("bt-security-q"), "")  # not revealed

        # With --reveal the security values are shown in the clear.
        self.driver.quit()
        self.driver = None
        sim2 = self.simulate()
        serve2 = Process(["--port", sim2.address, "--reveal", "serve", "--listen", "127.0.0.1:0"], SERVE_TOOL)
        self.processes.append(serve2)
        self.driver = chromium(self.folder)
        self.driver.get(serve2.address)
        self.wait_for(lambda d: d.execute_script("return document.body.dataset.state") == "ready")
        self.assertEqual(self.value("bt-security-q"), SECRET)
        self.assertEqual(self.value("bt-security-r"), "9")
        self.assertEqual(self.driver.find_element(By.ID, "item-bt-security-r").get_attribute("type"), "text")


def main():
    global TOOL, SERVE_TOOL, ARTIFACTS, AXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--serve-tool")
    parser.add_argument("--axe", help="axe.min.js of the axe-core package")
    parser.add_argument("--artifacts")
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    SERVE_TOOL = shlex.split(args.serve_tool) if args.serve_tool else None
    ARTIFACTS = args.artifacts
    if args.axe:
        if not os.path.exists(args.axe):
            sys.exit("no axe-core at %s: scripts/setup installs it (npm ci in tests/web)" % args.axe)
        with open(args.axe) as source:
            AXE = source.read()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
