#!/usr/bin/env python3
"""The settings page of `prnif serve` in Debian's headless Chromium, driven by
Selenium: values read from a simulated printer, edits, apply with progress,
upload of a settings file, busy, secrets kept out of the page, and a screenshot.

  browser_test.py --tool build/.../prnif [--artifacts DIR] [unittest arguments]
"""
import argparse
import json
import os
import shutil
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

TOOL = None
ARTIFACTS = None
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


class Process:
    """A prnif server in the background whose first stdout line is its address."""

    def __init__(self, args):
        self.proc = subprocess.Popen([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("prnif %s printed no address: %s" % (args[0], self.proc.stderr.read()))

    def stop(self):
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
    run = subprocess.run([TOOL, "--port", port, "show", "--json"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        raise AssertionError("prnif show failed: " + run.stderr)
    return json.loads(run.stdout)["items"]


def chromium(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1100,1700",
                     "--user-data-dir=" + tempfile.mkdtemp(dir=folder)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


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

    def start(self, options=None, serve_args=(), sims=None, ready=True):
        sims = sims or [self.simulate(options)]
        ports = [arg for sim in sims for arg in ("--port", sim.address)]
        serve = Process(ports + ["serve", "--listen", "127.0.0.1:0"] + list(serve_args))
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

    def apply_and_watch(self):
        """Presses Apply; returns every value the progress bar took until the
        values were read back and the bar stands at 100."""
        self.driver.execute_script("""
            const bar = document.getElementById('progress');
            window.seenProgress = [];
            new MutationObserver(() => window.seenProgress.push(bar.value))
                .observe(bar, { attributes: true, attributeFilter: ['value'] });""")
        self.driver.find_element(By.ID, "apply").click()
        self.wait_for(lambda d: d.execute_script("return document.getElementById('progress').value") == 100
                      and "Values read back" in d.find_element(By.ID, "status").text)
        return [int(p) for p in self.driver.execute_script("return window.seenProgress")]

    def test_reads_changes_and_applies_with_progress_keeping_secrets_out(self):
        sim, serve = self.start(options={"replyDelayMs": 20})
        self.assertEqual(self.value("baud-rate"), "57600")
        self.assertEqual(self.value("bt-item-1"), "Front Desk")
        self.assertEqual(self.value("serial-item-3"), "5")
        self.assertEqual(self.value("bt-item-0"), "addr-00-11")
        self.assertTrue(self.driver.find_element(By.ID, "item-bt-item-0").get_attribute("readOnly"))
        self.assertEqual(self.driver.find_element(By.ID, "item-bt-security-r").get_attribute("type"), "password")
        self.assert_no_secret()

        self.edit("baud-rate", "9600")
        self.edit("bt-item-1", "Browser Till")
        for item in ("baud-rate", "bt-item-1"):
            self.assertEqual(self.driver.find_element(By.ID, "mark-" + item).text, "(changed)")
        self.assertEqual(self.driver.find_element(By.ID, "mark-usb-class").text, "")
        seen = self.apply_and_watch()
        self.assertIn("Applied: 2 changed", self.status())
        self.assertEqual(seen[-1], 100)
        self.assertTrue(any(0 < p < 100 for p in seen), "no progress between 0 and 100 was shown: %s" % seen)
        self.assertEqual(self.value("baud-rate"), "9600")
        self.assertEqual(self.driver.find_element(By.ID, "mark-baud-rate").text, "")
        results = self.driver.find_element(By.ID, "results").text
        self.assertIn("bt-item-1", results)
        self.assertIn("changed", results)

        held = printer_items(sim.address)
        self.assertEqual(held["baud-rate"], 9600)
        self.assertEqual(held["bt-item-1"], "Browser Till")
        self.assertEqual(held["serial-item-3"], 5)

        # A security item changed without being revealed: typed into the
        # hidden field, written, and never shown.
        self.edit("bt-security-s", "Q")
        self.apply_and_watch()
        self.assertIn("Applied: 1 changed", self.status())
        self.assertEqual(self.value("bt-security-s"), "")
        self.assert_no_secret()
        self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary").click()
        self.wait_for(lambda d: "Operation:" in d.find_element(By.ID, "trace").text)
        self.assert_no_secret()

        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.driver.find_element(By.CSS_SELECTOR, "#trace-box summary").click()
            self.driver.execute_script("window.scrollTo(0, 0)")
            self.driver.save_screenshot(os.path.join(ARTIFACTS, "web-page.png"))

    def assert_no_secret(self):
        page = self.driver.page_source
        values = self.driver.execute_script(
            "return [...document.querySelectorAll('input')].map((i) => i.value).join('\\n')")
        for text in (page, values, self.driver.find_element(By.TAG_NAME, "body").text):
            self.assertNotIn(SECRET, text)
            self.assertNotIn("53 33 63 72", text)

    def test_upload_marks_the_file_values_and_applies_them(self):
        sim, serve = self.start()
        path = write_json(self.folder, "shop.json", {
            "format": "prnif-settings", "version": 1,
            "items": {"bt-item-1": "From File", "serial-item-3": 7, "baud-rate": 57600},
        })
        self.driver.find_element(By.ID, "upload").send_keys(path)
        self.wait_for(lambda d: "differ" in d.find_element(By.ID, "status").text)
        self.assertIn("2 items differ", self.status())
        self.assertEqual(self.value("bt-item-1"), "From File")
        self.assertEqual(self.driver.find_element(By.ID, "mark-serial-item-3").text, "(changed)")
        self.assertEqual(self.driver.find_element(By.ID, "mark-baud-rate").text, "")
        self.apply_and_watch()
        self.assertIn("Applied: 2 changed", self.status())
        held = printer_items(sim.address)
        self.assertEqual(held["bt-item-1"], "From File")
        self.assertEqual(held["serial-item-3"], 7)

        # A file the settings module refuses: the problem shows against its item.
        bad = write_json(self.folder, "bad.json", {"format": "prnif-settings", "version": 1,
                                                   "items": {"usb-class": 12}})
        self.driver.find_element(By.ID, "upload").send_keys(bad)
        self.wait_for(lambda d: d.find_element(By.ID, "error-usb-class").text != "")
        self.assertIn("Refused", self.driver.find_element(By.ID, "error-usb-class").text)
        self.assertEqual(self.driver.find_element(By.ID, "item-usb-class").get_attribute("aria-invalid"), "true")

    def test_typing_is_checked_and_the_keyboard_reaches_everything(self):
        sim, serve = self.start()
        field = self.edit("baud-rate", "fast")
        error = self.driver.find_element(By.ID, "error-baud-rate")
        self.assertIn("whole number", error.text)
        self.assertEqual(field.get_attribute("aria-invalid"), "true")
        self.assertFalse(self.driver.find_element(By.ID, "apply").is_enabled())
        # Every field has a label and is described by its meaning and its error.
        unlabelled = self.driver.execute_script("""
            return [...document.querySelectorAll('#groups input')].filter((i) =>
                !document.querySelector('label[for="' + i.id + '"]') ||
                !(i.getAttribute('aria-describedby') || '').includes('error-')).map((i) => i.id);""")
        self.assertEqual(unlabelled, [])
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, 'label[for="upload"]').text, "Upload settings")
        self.assertEqual(self.driver.find_element(By.ID, "status").get_attribute("role"), "status")
        # Enter in a field applies the changes, as a form does.
        field = self.edit("baud-rate", "19200")
        field.send_keys(Keys.ENTER)
        self.wait_for(lambda d: "Values read back" in d.find_element(By.ID, "status").text)
        self.assertEqual(printer_items(sim.address)["baud-rate"], 19200)
        # Tab moves from the field to the next one.
        field = self.driver.find_element(By.ID, "item-baud-rate")
        field.send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "item-serial-item-2")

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

        self.edit("baud-rate", "4800")
        other = threading.Thread(target=other_tab)
        other.start()
        try:
            time.sleep(0.2)  # the other apply is reading the printer (60 ms a reply)
            self.driver.find_element(By.ID, "apply").click()
            self.wait_for(lambda d: d.find_element(By.ID, "alert").text != "")
            self.assertIn("busy", self.driver.find_element(By.ID, "alert").text)
        finally:
            other.join()
        self.assertEqual(printer_items(sim.address)["baud-rate"], 57600)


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
        serve2 = Process(["--port", sim2.address, "--reveal", "serve", "--listen", "127.0.0.1:0"])
        self.processes.append(serve2)
        self.driver = chromium(self.folder)
        self.driver.get(serve2.address)
        self.wait_for(lambda d: d.execute_script("return document.body.dataset.state") == "ready")
        self.assertEqual(self.value("bt-security-q"), SECRET)
        self.assertEqual(self.value("bt-security-r"), "9")
        self.assertEqual(self.driver.find_element(By.ID, "item-bt-security-r").get_attribute("type"), "text")


def main():
    global TOOL, ARTIFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--artifacts")
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    ARTIFACTS = args.artifacts
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
