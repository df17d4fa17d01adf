#!/usr/bin/python
# Ansible module prnif_settings: brings a receipt printer's interface settings
# to the values given, by running `prnif apply` on the managed host.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: prnif_settings
short_description: Keep a receipt printer's communication-interface settings as desired state
description:
  - Runs the installed C(prnif) tool on the managed host: C(prnif apply) writes only the items that differ,
    in one user-setting-mode session, reads each back, and reports every item.
  - In check mode the tool runs C(apply --check) and writes nothing. In diff mode the changed items are shown
    with their values before and after.
  - C(changed) comes from the tool's JSON report; a failure carries the tool's message.
  - The Bluetooth security items are shown as C(**) in diffs and results.
options:
  port:
    description: The printer's address, as C(prnif --port) takes it (C(tcp:HOST[:PORT]), C(serial:DEVICE?baud=N), C(dev:PATH)).
    type: str
    required: true
  items:
    description:
      - Item names mapped to the values they should hold, as C(prnif set) takes them
        (C(baud-rate), C(interface-selection), C(bt-item-1), ...; docs/settings-file.md lists them).
      - The security items go under C(bt-security-r) to C(bt-security-x).
      - Exactly one of I(items) and I(file) is given.
    type: dict
  file:
    description: A settings file on the managed host, as C(prnif export) writes it.
    type: path
  prnif:
    description: The prnif tool on the managed host.
    type: str
    default: prnif
  timeout:
    description: Milliseconds the printer may take to answer (C(prnif --timeout)).
    type: int
    default: 1000
author:
  - prnif developers
"""

EXAMPLES = r"""
- name: Till printers talk at 57600 and carry their till's name
  prnif.printers.prnif_settings:
    port: "tcp:{{ printer_address }}"
    items:
      baud-rate: 57600
      bt-item-1: "Till {{ inventory_hostname }}"

- name: The shop's known-good configuration
  prnif.printers.prnif_settings:
    port: serial:/dev/ttyUSB0?baud=38400
    file: /etc/prnif/till.json
"""

RETURN = r"""
report:
  description: The tool's JSON report (C(prnif apply --json)) with every item's status, before and after.
  returned: when the tool ran
  type: dict
rc:
  description: The tool's exit status.
  returned: always
  type: int
"""

import json

from ansible.module_utils.basic import AnsibleModule

SECURITY_PREFIX = "bt-security-"


def settings_document(items):
    """The settings file that asks for `items`."""
    interface = {}
    security = {}
    for name, value in items.items():
        if name.startswith(SECURITY_PREFIX) and len(name) == len(SECURITY_PREFIX) + 1:
            security[name[-1].upper()] = value
        else:
            interface[name] = value
    document = {"format": "prnif-settings", "version": 1, "items": interface}
    if security:
        document["bluetoothSecurity"] = security
    return document


def shown(value):
    return json.dumps(value, ensure_ascii=False)


def diff_of(report):
    before = []
    after = []
    for item in report.get("items", []):
        if item.get("status") == "unchanged":
            continue
        before.append("%s: %s\n" % (item["item"], shown(item.get("before"))))
        after.append("%s: %s\n" % (item["item"], shown(item.get("after"))))
    return {"before": "".join(before), "after": "".join(after)}


def failure_message(report, stdout_json, stderr):
    """The tool's own account: the file's problems, the failed items, or its stderr."""
    if isinstance(stdout_json, dict) and stdout_json.get("problems"):
        return "invalid settings: " + "; ".join(
            "%s: %s" % (problem.get("path"), problem.get("message")) for problem in stdout_json["problems"]
        )
    lines = []
    if report:
        if report.get("failure"):
            lines.append(report["failure"])
        for item in report.get("items", []):
            if item.get("status") == "failed":
                lines.append("%s: %s" % (item["item"], item.get("message", "failed")))
    elif isinstance(stdout_json, dict) and stdout_json.get("error"):
        lines.append(stdout_json["error"])
    if not lines and stderr.strip():
        lines.append(stderr.strip())
    return "; ".join(lines) if lines else "prnif failed"


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type="str", required=True),
            items=dict(type="dict"),
            file=dict(type="path"),
            prnif=dict(type="str", default="prnif"),
            timeout=dict(type="int", default=1000),
        ),
        mutually_exclusive=[["items", "file"]],
        required_one_of=[["items", "file"]],
        supports_check_mode=True,
    )
    params = module.params
    tool = module.get_bin_path(params["prnif"], required=False) or params["prnif"]
    command = [tool, "--port", params["port"], "--no-progress", "--timeout", str(params["timeout"]), "apply"]
    data = None
    if params["file"] is not None:
        command.append(params["file"])
    else:
        command.append("-")
        try:
            data = json.dumps(settings_document(params["items"]))
        except (ValueError, RecursionError) as error:
            module.fail_json(msg="items: cannot be given to prnif: %s" % error, rc=2)
    command.append("--json")
    if module.check_mode:
        command.append("--check")

    rc, stdout, stderr = module.run_command(command, data=data, binary_data=True)
    try:
        parsed = json.loads(stdout) if stdout.strip() else None
    except (ValueError, RecursionError):
        parsed = None
    report = parsed if isinstance(parsed, dict) and "items" in parsed and "changed" in parsed else None

    result = dict(changed=bool(report and report.get("changed")), rc=rc)
    if report is not None:
        result["report"] = report
        if module._diff:
            result["diff"] = diff_of(report)
    if rc != 0:
        module.fail_json(msg=failure_message(report, parsed, stderr), stderr=stderr, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
