#!/usr/bin/python
# Ansible module prnif_settings: brings a receipt printer's interface settings
# to the values given, by running `prnif apply` on the managed host.
# Copyright: prnif developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: prnif_settings
short_description: Keep a receipt printer's communication-interface settings as desired state
description:
  - "Runs the C(prnif) tool installed on the managed host: C(prnif apply) writes only the items that differ,
    in one user-setting-mode session, reads each back, and reports every item."
  - C(changed) comes from the tool's JSON report; a failure carries the tool's message, one message per printer.
  - The Bluetooth security items are given under I(secrets), which Ansible keeps out of its logs; results and
    diffs show them as C(**).
version_added: 1.0.0
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    details: The tool runs C(apply --check), reads the printer and writes nothing.
  diff_mode:
    support: full
    details: Each item that differs is shown with its value before and after; a security item as C(** (changed)).
  platform:
    platforms: posix
options:
  port:
    description:
      - The printer's address, as C(prnif --port) takes it
        (C(tcp:HOST[:PORT]), C(serial:DEVICE?baud=N), C(dev:PATH)).
      - Exactly one of I(port) and I(printers) is given.
    type: str
  printers:
    description:
      - Several printers of the managed host, each brought to the same settings by one run of the tool, all
        at once; the task fails when one of them does, with one message for each printer that failed.
    type: list
    elements: dict
    suboptions:
      port:
        description: The printer's address, as for I(port).
        type: str
        required: true
      name:
        description: The printer's name in messages and results; its port if not given.
        type: str
  items:
    description:
      - Item names mapped to the values they should hold, as C(prnif set) takes them
        (C(baud-rate), C(interface-selection), C(bt-item-1), C(bt-item-i), ...; the tool's docs/settings-file.md
        lists them).
      - "A one-character item may be given as a YAML integer: C(bt-item-i: 1)."
      - The Bluetooth security items are refused here; give them under I(secrets).
      - At most one of I(items) and I(file) is given, and at least one of I(items), I(file) and I(secrets).
    type: dict
  secrets:
    description:
      - The Bluetooth security items C(R) to C(X) mapped to their values (one character, a one-digit integer, or
        C(0xNN)). Ansible keeps them out of its logs and results.
      - Not with I(file), which holds its own security items.
      - Keys may also be written C(bt-security-r) to C(bt-security-x).
    type: dict
  file:
    description: A settings file on the managed host, as C(prnif export) writes it.
    type: path
  prnif:
    description: The prnif tool on the managed host, a name looked up on C(PATH) or a path.
    type: path
    default: prnif
  timeout:
    description: Milliseconds the printer may take to answer (C(prnif --timeout)).
    type: int
    default: 1000
  connect_timeout:
    description: Milliseconds to connect to a TCP printer (C(prnif --connect-timeout)); the tool's own default if not given.
    type: int
notes:
  - The tool is put on the managed hosts by the collection's C(install) role (a C(.deb) package).
author:
  - prnif developers (!UNKNOWN)
"""

EXAMPLES = r"""
- name: Till printers talk at 57600 and carry their till's name
  prnif.printers.prnif_settings:
    port: "tcp:{{ printer_address }}"
    items:
      baud-rate: 57600
      bt-item-i: 1
      bt-item-1: "Till {{ inventory_hostname }}"

- name: The Bluetooth PIN items, from the vault
  prnif.printers.prnif_settings:
    port: "tcp:{{ printer_address }}"
    secrets:
      R: "{{ vault_bt_security_r }}"
      S: "{{ vault_bt_security_s }}"

- name: Both tills of the store, from one settings file on the control machine
  prnif.printers.prnif_settings:
    printers:
      - {name: till1, port: "tcp:127.0.0.1:9100"}
      - {name: till2, port: "serial:/dev/ttyUSB0?baud=38400"}
    items: "{{ (lookup('ansible.builtin.file', 'shop.json') | from_json)['items'] }}"

- name: The shop's known-good configuration
  prnif.printers.prnif_settings:
    port: serial:/dev/ttyUSB0?baud=38400
    file: /etc/prnif/till.json
"""

RETURN = r"""
report:
  description:
    - The tool's JSON report (C(prnif apply --json)); the security items' values show as C(**).
  returned: when the tool ran and read the printer, with I(port)
  type: dict
  contains:
    check:
      description: Whether the run was a check (nothing written).
      type: bool
      returned: always
      sample: false
    changed:
      description: Whether an item was, or in check mode would be, written.
      type: bool
      returned: always
      sample: true
    failed:
      description: Whether an item or the session failed.
      type: bool
      returned: always
      sample: false
    interrupted:
      description: Whether the tool was stopped by a signal (the printer was told to leave user setting mode).
      type: bool
      returned: always
      sample: false
    failure:
      description: What went wrong with the session itself (entering or leaving user setting mode).
      type: str
      returned: when the session failed
      sample: "entering user setting mode: no reply from the printer"
    items:
      description: One entry per item named, in the order the tool wrote them.
      type: list
      elements: dict
      returned: always
      sample:
        - {"item": "baud-rate", "status": "changed", "before": 9600, "after": 57600, "written": true}
        - {"item": "bt-item-1", "status": "unchanged", "before": "Till 1", "after": "Till 1", "written": false}
        - {"item": "bt-security-r", "status": "changed", "before": "**", "after": "**", "written": true}
printers:
  description: With I(printers), each printer's outcome, in the order given.
  returned: when I(printers) is given
  type: list
  elements: dict
  sample:
    - {"name": "till1", "port": "tcp:127.0.0.1:9100", "changed": true, "report": {"changed": true, "items": []}}
    - {"name": "till2", "port": "tcp:127.0.0.1:9101", "changed": false, "failed": true,
       "msg": "till2 (tcp:127.0.0.1:9101): tcp:127.0.0.1:9101: cannot connect: Connection refused"}
rc:
  description: The tool's exit status (0 success, 1 a failure, 2 invalid settings, 3 no connection, 4 no reply).
  returned: always
  type: int
  sample: 0
stderr:
  description: What the tool wrote on its standard error.
  returned: on failure
  type: str
  sample: "prnif: tcp:127.0.0.1:9100: cannot connect: Connection refused"
"""

import json
import re

from ansible.module_utils.basic import AnsibleModule

SECURITY_PREFIX = "bt-security-"
SECURITY_KEYS = "RSTUVWX"
MASK = "**"
# Items that hold one character: a YAML integer 0 to 9 stands for that digit.
ONE_CHARACTER_ITEMS = ("bt-item-i",)


class SettingsRequest(object):
    """The settings document the module hands the tool, and how each of its JSON paths was written by the user."""

    def __init__(self, items, secrets):
        self.interface = {}
        self.security = {}
        self.names = {}
        self.problems = []
        for name, value in (items or {}).items():
            if name.lower().startswith(SECURITY_PREFIX):
                self.problems.append("items.%s: a Bluetooth security item goes under secrets, which Ansible keeps out "
                                     "of its logs" % name)
                continue
            if name in ONE_CHARACTER_ITEMS:
                value = one_character(value)
            self.interface[name] = value
            self.names["$.items['%s']" % name] = "items.%s" % name
            self.names["$.items.%s" % name] = "items.%s" % name
        for name, value in (secrets or {}).items():
            key = security_key(name)
            if key is None:
                self.problems.append("secrets.%s: not a Bluetooth security item (R to X)" % name)
                continue
            self.security[key] = one_character(value)
            self.names["$.bluetoothSecurity.%s" % key] = "secrets.%s" % name
            self.names["$.bluetoothSecurity['%s']" % key] = "secrets.%s" % name

    def document(self):
        document = {"format": "prnif-settings", "version": 1, "items": self.interface}
        if self.security:
            document["bluetoothSecurity"] = self.security
        return document

    def problem_text(self, problem):
        """One problem of the tool's check, with the item named as the user wrote it."""
        path = problem.get("path") or ""
        message = problem.get("message") or "invalid"
        if path in self.names:
            return "%s: %s" % (self.names[path], message)
        unknown = re.match(r"unknown key '(.*)'$", message)
        if unknown and path in ("$.items", "$.bluetoothSecurity"):
            where = "items" if path == "$.items" else "secrets"
            return "%s.%s: unknown item" % (where, unknown.group(1))
        return "%s: %s" % (path, message) if path else message


def security_key(name):
    text = str(name)
    if text.lower().startswith(SECURITY_PREFIX):
        text = text[len(SECURITY_PREFIX):]
    text = text.upper()
    return text if len(text) == 1 and text in SECURITY_KEYS else None


def one_character(value):
    if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 9:
        return str(value)
    return value


def json_documents(text):
    """Every JSON document on the tool's stdout (one, normally); text that is not JSON ends the list."""
    decoder = json.JSONDecoder()
    documents = []
    position = 0
    while True:
        while position < len(text) and text[position].isspace():
            position += 1
        if position >= len(text):
            return documents
        try:
            document, position = decoder.raw_decode(text, position)
        except (ValueError, RecursionError):
            return documents
        documents.append(document)


def error_text(error):
    """The tool's error, a string or an object with a message."""
    if isinstance(error, dict):
        return str(error.get("message") or error.get("stage") or "failed")
    return str(error)


def shown(value):
    return json.dumps(value, ensure_ascii=False)


def diff_of(report, prefix=""):
    before = []
    after = []
    for item in report.get("items", []):
        if item.get("status") == "unchanged":
            continue
        name = prefix + item.get("item", "?")
        old = item.get("before")
        new = item.get("after")
        if item.get("item", "").startswith(SECURITY_PREFIX):
            # The tool shows a secret as ** before and after; the diff still has to say it changes.
            before.append("%s: %s\n" % (name, MASK))
            after.append("%s: %s (%s)\n" % (name, MASK, item.get("status")))
            continue
        before.append("%s: %s\n" % (name, shown(old)))
        after.append("%s: %s\n" % (name, shown(new)))
    return {"before": "".join(before), "after": "".join(after)}


def report_problems(report):
    """What went wrong in one printer's report: the session's failure, then the failed items by reason."""
    lines = []
    failure = str(report.get("failure") or "")
    if failure:
        lines.append(failure)
    # Items that failed for one reason are named together, after the reason; an item that was not written
    # because the session failed repeats the session's failure, which is said once above.
    by_message = {}
    order = []
    for item in report.get("items", []):
        if item.get("status") != "failed":
            continue
        message = str(item.get("message") or "failed")
        if failure and failure in message:
            message = message.replace(failure, "").strip().rstrip(":") or "failed"
        if message not in by_message:
            by_message[message] = []
            order.append(message)
        by_message[message].append(str(item.get("item")))
    for message in order:
        lines.append("%s: %s" % (message, ", ".join(by_message[message])) if message == "not written"
                     else "%s: %s" % (", ".join(by_message[message]), message))
    return lines


def settings_problems(request, documents):
    """The tool's check of the settings, when it refused them (nothing was sent then): the error object's problems."""
    for document in documents:
        if not isinstance(document, dict):
            continue
        error = document.get("error")
        # A tool before the one error object gave the problems beside an error text.
        problems = error.get("problems") if isinstance(error, dict) else document.get("problems")
        if problems:
            return "invalid settings: %s" % "; ".join(
                request.problem_text(problem) if request else "%s: %s" % (problem.get("path"), problem.get("message"))
                for problem in problems if isinstance(problem, dict))
    return None


def failure_message(label, request, report, documents, stderr):
    """One message for the printer: the settings' problems, the session's failure and the failed items."""
    problems = settings_problems(request, documents)
    if problems:
        return "%s: %s" % (label, problems)
    lines = report_problems(report) if report else []
    if not report:
        # The last error document is the tool's final word (an object with its message).
        for document in reversed(documents):
            if isinstance(document, dict) and document.get("error"):
                lines.append(error_text(document["error"]))
                break
    if not lines and stderr.strip():
        lines.append(stderr.strip().splitlines()[-1])
    return "%s: %s" % (label, "; ".join(lines) if lines else "prnif failed")


def printer_results(printers, documents, rc):
    """Each printer's outcome from the tool's document for several printers, in the order given."""
    listed = []
    for document in documents:
        if isinstance(document, dict) and isinstance(document.get("printers"), list):
            listed = [entry for entry in document["printers"] if isinstance(entry, dict)]
            break
    if not listed and len(printers) == 1:
        # One printer named once gets the one printer's document: its report, or an error object.
        entry = {"port": printers[0]["port"], "exit": rc}
        for document in documents:
            if isinstance(document, dict) and "items" in document and "changed" in document:
                entry["report"] = document
            elif isinstance(document, dict) and document.get("error"):
                entry["error"] = document["error"]
        listed = [entry]
    results = []
    for index, printer in enumerate(printers):
        entry = listed[index] if index < len(listed) and listed[index].get("port") == printer["port"] else None
        if entry is None:
            entry = next((e for e in listed if e.get("port") == printer["port"]), {})
        report = entry.get("report") if isinstance(entry.get("report"), dict) else None
        name = printer.get("name") or printer["port"]
        result = {"name": name, "port": printer["port"], "changed": bool(report and report.get("changed"))}
        if report is not None:
            result["report"] = report
        if not entry or entry.get("exit", 1) != 0:
            result["failed"] = True
            lines = report_problems(report) if report else []
            if not lines:
                lines.append(error_text(entry.get("error") or "no report from the tool"))
            result["msg"] = "%s (%s): %s" % (name, printer["port"], "; ".join(lines))
        results.append(result)
    return results


def masked_arguments(params):
    """The module's arguments as the result shows them: secrets masked by name."""
    shown_params = dict(params)
    if shown_params.get("secrets"):
        shown_params["secrets"] = dict((name, MASK) for name in shown_params["secrets"])
    if shown_params.get("items"):
        shown_params["items"] = dict(
            (name, MASK if str(name).lower().startswith(SECURITY_PREFIX) else value)
            for name, value in shown_params["items"].items())
    return shown_params


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type="str"),
            printers=dict(type="list", elements="dict", options=dict(
                port=dict(type="str", required=True),
                name=dict(type="str"),
            )),
            items=dict(type="dict"),
            secrets=dict(type="dict", no_log=True),
            file=dict(type="path"),
            prnif=dict(type="path", default="prnif"),
            timeout=dict(type="int", default=1000),
            connect_timeout=dict(type="int"),
        ),
        mutually_exclusive=[["items", "file"], ["secrets", "file"], ["port", "printers"]],
        required_one_of=[["items", "file", "secrets"], ["port", "printers"]],
        supports_check_mode=True,
    )
    params = module.params
    # Ansible scrubs every occurrence of a no_log value from a result. A secret is one character, so that would
    # turn every "1" of the report (and the result's own rc and changed) into placeholders; the tool masks the
    # secrets in its report already, so the result here masks them by name (masked_arguments) instead.
    for value in (params.get("secrets") or {}).values():
        module.no_log_values.discard(str(value))
    invocation = {"module_args": masked_arguments(params)}

    printers = params["printers"]
    label = params["port"] if printers is None else "every printer"
    request = None
    if params["file"] is not None:
        source = params["file"]
        data = None
    else:
        request = SettingsRequest(params["items"], params["secrets"])
        if request.problems:
            module.fail_json(msg="%s: invalid settings: %s" % (label, "; ".join(request.problems)),
                             rc=2, invocation=invocation)
        source = "-"
        try:
            data = json.dumps(request.document())
        except (ValueError, RecursionError) as error:
            module.fail_json(msg="items: cannot be given to prnif: %s" % error, rc=2, invocation=invocation)

    tool = module.get_bin_path(params["prnif"], required=False) or params["prnif"]
    # --port=VALUE keeps a value that starts with a dash from being read as an option.
    ports = [params["port"]] if printers is None else [printer["port"] for printer in printers]
    command = [tool] + ["--port=%s" % port for port in ports]
    command += ["--no-progress", "--timeout", str(params["timeout"])]
    if params["connect_timeout"] is not None:
        command += ["--connect-timeout", str(params["connect_timeout"])]
    command += ["apply", source, "--json"]
    if module.check_mode:
        command.append("--check")

    # The settings (with any secret) go on stdin, never on the command line.
    rc, stdout, stderr = module.run_command(command, data=data, binary_data=True)
    documents = json_documents(stdout)
    if printers is not None:
        finish_printers(module, printers, request, documents, rc, stderr, invocation)

    report = None
    for document in documents:
        if isinstance(document, dict) and "items" in document and "changed" in document:
            report = document
            break
    result = dict(changed=bool(report and report.get("changed")), rc=rc, invocation=invocation)
    if report is not None:
        result["report"] = report
        if module._diff:
            result["diff"] = diff_of(report)
    if rc != 0:
        module.fail_json(msg=failure_message(label, request, report, documents, stderr), stderr=stderr, **result)
    module.exit_json(**result)


def finish_printers(module, printers, request, documents, rc, stderr, invocation):
    """The result for several printers: each printer's outcome, and one message per printer that failed."""
    results = printer_results(printers, documents, rc)
    result = dict(changed=any(printer["changed"] for printer in results), rc=rc, printers=results,
                  invocation=invocation)
    if module._diff:
        diffs = [diff_of(printer["report"], "%s " % printer["name"]) for printer in results if "report" in printer]
        result["diff"] = {"before": "".join(d["before"] for d in diffs), "after": "".join(d["after"] for d in diffs)}
    if rc != 0:
        problems = settings_problems(request, documents)
        messages = [printer["msg"] for printer in results if printer.get("failed")]
        if problems or not messages:
            messages = [failure_message("every printer", request, None, documents, stderr)]
        module.fail_json(msg="; ".join(messages), stderr=stderr, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
