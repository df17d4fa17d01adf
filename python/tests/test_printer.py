"""The prnif package against simulated printers: every item family read and applied, in
process and over loopback TCP, check mode, exports, a failure per fault, an interrupt, many
threads, and arguments the package refuses."""

import _thread
import json
import subprocess
import sys
import threading
import time

import pytest

import prnif

# A new value for every writable item, in the settings-file forms.
WANTED = {
    "interface-selection": 1,
    "usb-class": 3,
    "baud-rate": 9600,
    "serial-item-2": 5,
    "serial-item-3": 6,
    "serial-item-4": 7,
    "bt-item-i": "2",
    "bt-item-1": "Till 3",
    "bt-item-a": {"hex": "41 FF 42"},
    "bt-item-b": "one,two\\,half",
    "bt-security-r": "2",
    "bt-security-s": "0x01",
    "bt-security-t": "3",
    "bt-security-u": "4",
    "bt-security-v": "5",
    "bt-security-w": "6",
    "bt-security-x": "7",
}


@pytest.fixture(params=["in-process", "tcp"])
def address(request, make_sim_file, sim_server):
    if request.param == "tcp":
        return sim_server().addresses[0]
    return "sim:" + str(make_sim_file())


def shown(name, value):
    return "**" if name.startswith("bt-security-") else value


def test_every_item_family_is_applied_read_back_and_then_left_alone(address):
    with prnif.open(address) as printer:
        before = printer.read(reveal=True)
        assert set(before) == set(prnif.ITEM_NAMES)
        steps = []
        report = printer.apply(WANTED, progress=lambda percent, step: steps.append((percent, step)))
        assert report.changed and not report.failed and not report.interrupted
        assert set(report.items) == set(WANTED)
        for name, value in WANTED.items():
            item = report.items[name]
            assert (item.status, item.written, item.after) == ("changed", True, shown(name, value)), name
            assert item.before == shown(name, before[name])
        percents = [percent for percent, _ in steps]
        assert percents == sorted(percents) and percents[-1] <= 100
        assert {step.split()[0] for _, step in steps} >= {"read", "write"}

        after = printer.read(reveal=True)
        assert {name: after[name] for name in WANTED} == WANTED
        assert all(value == "**" for name, value in printer.read().items() if name.startswith("bt-security-"))

        again = printer.apply(WANTED)
        assert not again.changed
        assert all(item.status == "unchanged" and not item.written for item in again.items.values())


def test_check_mode_reports_the_differences_and_writes_nothing(make_sim_file):
    path = make_sim_file()
    with prnif.open("sim:" + str(path)) as printer:
        before = printer.read()
        report = printer.apply({"baud-rate": 19200, "usb-class": before["usb-class"]}, check=True)
        assert report.check and report.changed
        assert (report.items["baud-rate"].status, report.items["baud-rate"].after) == ("changed", 19200)
        assert report.items["usb-class"].status == "unchanged"
        assert not any(item.written for item in report.items.values())
        assert printer.read() == before


def test_export_is_the_settings_file_document_and_holds_secrets_only_when_asked():
    with prnif.open("sim") as printer:
        plain = printer.export()
        full = printer.export(include_secrets=True)
    assert plain["format"] == "prnif-settings" and plain["items"]["baud-rate"] == 38400
    assert "bluetoothSecurity" not in plain
    assert full["bluetoothSecurity"]["R"] not in (None, "**")
    assert plain["readOnly"]["interface-info"] == full["readOnly"]["interface-info"]


def test_a_sim_file_keeps_what_was_applied(make_sim_file):
    path = make_sim_file()
    with prnif.open("sim:" + str(path)) as printer:
        printer.apply({"bt-item-1": "Kept"})
    with prnif.open("sim:" + str(path)) as printer:
        assert printer.read()["bt-item-1"] == "Kept"


@pytest.mark.parametrize(
    "items, path, words",
    [
        ({"no-such-item": 1}, "$['no-such-item']", "unknown item"),
        ({"interface-info": [1, 2]}, "$['interface-info']", "read only"),
        ({"baud-rate": 1234}, "$['baud-rate']", "force=True"),
        ({"baud-rate": "fast"}, "$['baud-rate']", "number"),
        ({"usb-class": 10}, "$['usb-class']", "0 to 9"),
        ({"bt-item-1": "x" * 81}, "$['bt-item-1']", "80 bytes"),
        ({"bt-item-1": ""}, "$['bt-item-1']", ""),
        ({"bt-security-r": "**"}, "$['bt-security-r']", "masked"),
    ],
)
def test_invalid_settings_name_every_problem_and_send_nothing(items, path, words, make_sim_file):
    file = make_sim_file()
    with prnif.open("sim:" + str(file)) as printer:
        before = printer.read(reveal=True)
        with pytest.raises(prnif.InvalidSettings) as caught:
            printer.apply({"bt-item-a": "fine", **items})
        assert [where for where, _ in caught.value.problems] == [path]
        assert words in caught.value.problems[0][1]
        assert isinstance(caught.value, prnif.Error) and isinstance(caught.value, ValueError)
        assert printer.read(reveal=True) == before


def test_a_forced_rate_is_written():
    with prnif.open("sim") as printer:
        assert printer.apply({"baud-rate": 1234}, force=True).items["baud-rate"].after == 1234


def test_no_connection_is_raised_with_the_reason(sim_server):
    server = sim_server()
    address = server.addresses[0]
    server.stop()
    with pytest.raises(prnif.NoConnection) as caught:
        prnif.open(address, connect_timeout=1)
    assert caught.value.exit_code == 3 and caught.value.code == -60 and caught.value.message


def test_a_silent_printer_raises_no_reply(make_sim_file):
    with prnif.open("sim:" + str(make_sim_file(options={"silent": True})), timeout=0.2) as printer:
        with pytest.raises(prnif.NoReply) as caught:
            printer.read()
        assert caught.value.code == -64
        with pytest.raises(prnif.Error) as caught:
            printer.apply({"baud-rate": 9600})
        assert caught.value.code == -64 and "reply time of 200 ms" in caught.value.message


def test_a_line_lost_midway_raises_partial_write_naming_what_was_written(make_sim_file):
    # The reads of three items, the enter and the first write arrive, then the line drops.
    path = make_sim_file(options={"disconnectAfterWrites": 6})
    with prnif.open("sim:" + str(path), timeout=0.2) as printer:
        with pytest.raises(prnif.PartialWrite) as caught:
            printer.apply({"bt-item-1": "One", "usb-class": 4, "baud-rate": 9600})
    error = caught.value
    assert error.written and error.not_written
    assert set(error.written) | set(error.not_written) == {"bt-item-1", "usb-class", "baud-rate"}
    assert error.report is not None and error.report.failed and error.exit_code == 5
    assert error.code == -60 and error.message


def test_a_value_outside_its_range_is_raised_never_returned(make_sim_file):
    with prnif.open("sim:" + str(make_sim_file(state={"usbClass": 200}))) as printer:
        with pytest.raises(prnif.Error) as caught:
            printer.read()
    assert "usb-class has no usable value: 200 is outside its range" in caught.value.message


def test_a_security_write_cut_inside_an_item_names_it_as_may_have_been_sent(make_sim_file):
    # Four bytes a write: the line drops inside the command of S, after R's went out whole.
    path = make_sim_file(options={"maxWriteBytes": 4, "disconnectAfterWrites": 37})
    with prnif.open("sim:" + str(path), timeout=0.2) as printer:
        with pytest.raises(prnif.PartialWrite) as caught:
            printer.apply({"bt-security-r": "7", "bt-security-s": "0x32", "bt-security-x": "3"})
    error = caught.value
    assert (error.written, error.may_have_been_sent, error.not_written) == (
        ["bt-security-r"], ["bt-security-s"], ["bt-security-x"])


def test_keyboard_interrupt_during_apply_leaves_the_mode_and_raises_with_the_report(make_sim_file):
    path = make_sim_file(options={"replyDelayMs": 2})
    interrupted = []

    def progress(percent, step):
        if step.startswith("write") and not interrupted:
            interrupted.append(step)
            _thread.interrupt_main()

    with prnif.open("sim:" + str(path)) as printer:
        with pytest.raises(KeyboardInterrupt) as caught:
            printer.apply({"bt-item-1": "One", "bt-item-a": "Two", "usb-class": 4}, progress=progress)
        error = caught.value
        assert isinstance(error, prnif.Interrupted) and error.exit_code == 130
        assert error.report.interrupted
        assert any(item.status != "changed" for item in error.report.items.values())
        # The printer is still usable after the interruption.
        assert printer.read()["baud-rate"] == 38400
    assert json.loads(path.read_text())["state"]["userSettingMode"] is False


def test_an_error_in_the_progress_callback_stops_the_apply_and_reaches_the_caller(make_sim_file):
    path = make_sim_file()

    def progress(percent, step):
        if step.startswith("write"):
            raise RuntimeError("callback broke")

    with prnif.open("sim:" + str(path)) as printer:
        with pytest.raises(RuntimeError, match="callback broke"):
            printer.apply({"bt-item-1": "One", "usb-class": 4}, progress=progress)
    assert json.loads(path.read_text())["state"]["userSettingMode"] is False


def test_32_printers_from_32_threads(sim_server):
    server = sim_server(count=32)
    failures = []

    def work(index, address):
        try:
            with prnif.open(address) as printer:
                name = f"Till {index}"
                assert printer.apply({"bt-item-1": name, "usb-class": index % 10}).changed
                assert printer.read()["bt-item-1"] == name
        except Exception as error:  # collected for the main thread's assertion
            failures.append((address, repr(error)))

    threads = [threading.Thread(target=work, args=(i, a)) for i, a in enumerate(server.addresses)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []


def test_one_printer_shared_by_threads_runs_one_operation_at_a_time():
    with prnif.open("sim") as printer:
        results = []

        def work(index):
            results.append(printer.apply({"bt-item-1": f"T{index}"}).items["bt-item-1"].status)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        assert results == ["changed"] * 8
        assert printer.read()["bt-item-1"].startswith("T")


def test_a_closed_printer_raises_and_closing_again_is_harmless():
    printer = prnif.open("sim")
    printer.close()
    printer.close()
    assert printer.closed and "closed" in repr(printer)
    for call in (printer.read, printer.export, lambda: printer.apply({"usb-class": 1})):
        with pytest.raises(prnif.Closed):
            call()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: prnif.open(5), TypeError),
        (lambda: prnif.open("bogus:thing"), ValueError),
        (lambda: prnif.open("sim", timeout=0), ValueError),
        (lambda p: p.apply([("usb-class", 1)]), TypeError),
        (lambda p: p.apply({1: 2}), TypeError),
        (lambda p: p.apply({"usb-class": object()}), TypeError),
        (lambda p: p.apply({"usb-class": 1}, progress=3), TypeError),
        (lambda p: p.apply({"usb-class": 2**70}), ValueError),
    ],
)
def test_bad_arguments_are_refused_before_any_traffic(call, error):
    if call.__code__.co_argcount == 0:
        with pytest.raises(error):
            call()
        return
    with prnif.open("sim") as printer:
        with pytest.raises(error):
            call(printer)
        assert printer.read()["usb-class"] == 1


def test_keyboard_interrupt_during_a_read_stops_it_at_the_next_item(make_sim_file):
    path = make_sim_file(options={"replyDelayMs": 30})
    with prnif.open("sim:" + str(path)) as printer:
        started = time.monotonic()
        whole = printer.read()
        whole_time = time.monotonic() - started
        timer = threading.Timer(whole_time / 4, _thread.interrupt_main)
        started = time.monotonic()
        timer.start()
        try:
            with pytest.raises(prnif.Interrupted):
                printer.read()
        finally:
            timer.cancel()
        assert time.monotonic() - started < whole_time * 0.75
        # The printer answers again after the stop.
        assert printer.read() == whole


def test_apply_file_sets_a_fleet_and_reports_each_printer(sim_server, tmp_path):
    with prnif.open("sim") as printer:
        document = printer.export(include_secrets=True)
    document["items"].update({"bt-item-1": "Fleet till", "baud-rate": 19200})
    document["bluetoothSecurity"]["R"] = "3"
    settings = tmp_path / "fleet.json"
    settings.write_text(json.dumps(document))
    server = sim_server(count=3)
    dead = sim_server()
    gone = dead.addresses[0]
    dead.stop()

    results = prnif.apply_file(str(settings), server.addresses + [gone], jobs=2)
    assert [result.address for result in results] == server.addresses + [gone]
    for result in results[:3]:
        assert result.ok and result.report.changed
        assert result.report.items["bt-item-1"].after == "Fleet till"
    assert isinstance(results[3].error, prnif.NoConnection) and not results[3].ok
    again = prnif.apply_file(str(settings), server.addresses)
    assert all(result.ok and not result.report.changed for result in again)
    with prnif.open(server.addresses[1]) as printer:
        assert printer.read(reveal=True)["bt-security-r"] == "3"


def test_apply_file_checks_the_file_before_any_printer(tmp_path):
    settings = tmp_path / "bad.json"
    settings.write_text(json.dumps({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 1234}}))
    with pytest.raises(prnif.InvalidSettings) as caught:
        prnif.apply_file(str(settings), ["tcp:127.0.0.1:1"])
    assert caught.value.problems[0][0] == "$.items['baud-rate']"
    assert prnif.load_settings(str(settings), force=True) == {"baud-rate": 1234}
    with pytest.raises(TypeError):
        prnif.apply_file(str(settings), "sim")
    with pytest.raises(prnif.InvalidSettings):
        prnif.load_settings(str(tmp_path / "missing.json"))


def test_a_daemon_thread_busy_with_a_printer_at_exit_stops_and_leaves_the_mode(make_sim_file):
    path = make_sim_file(options={"replyDelayMs": 1})
    script = (
        "import prnif, sys, threading, time\n"
        f"printer = prnif.open({('sim:' + str(path))!r})\n"
        "def loop():\n"
        "    n = 0\n"
        "    while True:\n"
        "        n += 1\n"
        "        try:\n"
        "            printer.apply({'bt-item-1': f'Loop {n}', 'usb-class': n % 10})\n"
        "        except prnif.Interrupted:\n"
        "            return\n"
        "threading.Thread(target=loop, daemon=True).start()\n"
        "time.sleep(0.2)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(path.read_text())["state"]["userSettingMode"] is False


def test_keyboard_interrupt_during_apply_file_stops_every_printer_out_of_the_mode(make_sim_file, tmp_path):
    files = [make_sim_file(name=f"till-{i}.json", options={"replyDelayMs": 40}) for i in range(3)]
    settings = tmp_path / "slow.json"
    items = {"bt-item-1": "Stopped", "bt-item-a": "Stopped too", "usb-class": 5, "serial-item-2": 9}
    settings.write_text(json.dumps({"format": "prnif-settings", "version": 1, "items": items}))
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            prnif.apply_file(str(settings), ["sim:" + str(file) for file in files])
    finally:
        timer.cancel()
    assert time.monotonic() - started < 5
    for file in files:
        assert json.loads(file.read_text())["state"]["userSettingMode"] is False
