// The port list and `--port auto`'s choice: one printer found is used; none
// or several fail with the list of what was checked.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "find/port_check.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"

using namespace prnif;
using namespace prnif::find;

namespace {

// Follows ports from candidate to choice: CheckPorts turns each PortCandidate into a PortCheck,
// and ChooseAutoPort returns the one printer address among the checks or throws with the list. The
// first tests build their checks by hand and open no device. The next two run CheckPorts on a
// pseudo-terminal that a thread serves for a simulated printer, which has to keep running until
// the checks are done. The last test looks at the port list itself.
PortCheck Check(const std::string& address, std::optional<std::string> printer, std::string note = {}) {
    PortCheck check;
    check.port.address = address;
    check.printerAddress = std::move(printer);
    check.note = std::move(note);
    return check;
}

// Returns the error text of a failed choice. An unexpected success gives "chose " and the address
// instead, so the callers' searches fail and print what was chosen.
std::string Failure(const std::vector<PortCheck>& checks) {
    try {
        return "chose " + ChooseAutoPort(checks);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(AutoPort, UsesTheOnePrinterFound) {
    std::vector<PortCheck> checks = {
        Check("serial:/dev/ttyS0", std::nullopt, "no printer's answer at any of 8 rates"),
        Check("serial:/dev/ttyUSB0", std::string("serial:/dev/ttyUSB0?baud=115200")),
        Check("dev:/dev/usb/lp0", std::nullopt, "cannot open: Permission denied"),
    };
    // The result is the printer address with its detected rate, not the plain port address of the
    // check.
    EXPECT_EQ(ChooseAutoPort(checks), "serial:/dev/ttyUSB0?baud=115200");
}

TEST(AutoPort, NoneOrSeveralFailWithTheList) {
    const std::string none = Failure({Check("serial:/dev/ttyS0", std::nullopt, "no printer's answer")});
    EXPECT_NE(none.find("no printer answered"), std::string::npos) << none;
    EXPECT_NE(none.find("serial:/dev/ttyS0  no printer's answer"), std::string::npos) << none;

    std::vector<PortCheck> two = {Check("serial:/dev/ttyUSB0", std::string("serial:/dev/ttyUSB0?baud=9600")),
                                  Check("dev:/dev/usb/lp0", std::string("dev:/dev/usb/lp0"))};
    // The quotes inside the name must come out escaped as \x22 in the list, where the name itself
    // stands between quotes.
    two[1].answer.name = "Back \"office\"";
    const std::string several = Failure(two);
    EXPECT_NE(several.find("2 printers answered"), std::string::npos) << several;
    EXPECT_NE(several.find("serial:/dev/ttyUSB0?baud=9600"), std::string::npos) << several;
    EXPECT_NE(several.find("dev:/dev/usb/lp0  printer, name \"Back \\x22office\\x22\""), std::string::npos) << several;

    // With no port to check at all, the message differs from the one for ports that stayed silent.
    const std::string empty = Failure({});
    EXPECT_NE(empty.find("no serial port or USB printer found"), std::string::npos) << empty;
}

TEST(AutoPort, ChecksEachPortAndFindsThePrinterOnIt) {
    sim::CSimulatedPrinter printer;
    sim::CSimPtyServer pty;
    std::atomic<bool> stop{false};
    // The thread uses printer, pty and stop by reference, so it must be joined before they go out
    // of scope.
    std::thread server([&] { pty.RunAtRate(printer, 57600, stop); });
    PortCandidate onPty{"serial:" + pty.Path(), "serial", pty.Path(), "", {}, {}, "", "", "", ""};
    // This device exists but is no terminal, so its note must differ from that of the missing one,
    // which cannot be opened.
    PortCandidate notATerminal{"serial:/dev/null", "serial", "/dev/null", "", {}, {}, "", "", "", ""};
    PortCandidate missing{"dev:/nonexistent/lp0", "usb-printer", "/nonexistent/lp0", "", {}, {}, "", "", "", ""};

    // The printer stands between two failing ports: a failure must not end the checks, and the
    // results keep the order of the candidates.
    const std::vector<PortCheck> checks = CheckPorts({notATerminal, onPty, missing}, DetectionLimits{});
    stop = true;
    // Joined before the first ASSERT, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable terminates the program.
    server.join();

    ASSERT_EQ(checks.size(), 3u);
    EXPECT_FALSE(checks[0].printerAddress.has_value());
    EXPECT_NE(checks[0].note.find("not a serial port"), std::string::npos) << checks[0].note;
    ASSERT_TRUE(checks[1].printerAddress.has_value()) << checks[1].note;
    EXPECT_EQ(*checks[1].printerAddress, "serial:" + pty.Path() + "?baud=57600");
    EXPECT_EQ(checks[1].answer.name, "Simulated Printer");
    EXPECT_FALSE(checks[2].printerAddress.has_value());
    EXPECT_NE(checks[2].note.find("cannot open"), std::string::npos) << checks[2].note;
    EXPECT_EQ(ChooseAutoPort(checks), "serial:" + pty.Path() + "?baud=57600");
}

TEST(AutoPort, ABusyPortIsNeverOpened) {
    // The kernel console or a port another program holds: a printer may even
    // be on it, but nothing is sent and its settings stay as they are.
    sim::CSimulatedPrinter printer;
    sim::CSimPtyServer pty;
    std::atomic<bool> stop{false};
    std::thread server([&] { pty.RunAtRate(printer, 9600, stop); });
    // The last field holds the reason the port is busy. It is empty in the test above, where the
    // ports are tried.
    PortCandidate console{"serial:" + pty.Path(), "serial", pty.Path(), "", {}, {}, "", "", "", "the kernel console"};
    const std::vector<PortCheck> checks = CheckPorts({console}, DetectionLimits{});
    // Read while the pseudo-terminal is still being served, right after the checks.
    const int rateAfter = pty.ClientRate();
    stop = true;
    server.join();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].printerAddress.has_value());
    EXPECT_EQ(checks[0].note, "busy, not tried: the kernel console");
    EXPECT_TRUE(printer.LogLines().empty());
    // A new pseudo-terminal on Linux starts at 38400, so this value shows that no rate was set on
    // it; the printer's own rate is 9600.
    EXPECT_EQ(rateAfter, 38400);
    const std::string failure = Failure(checks);
    EXPECT_NE(failure.find("busy, not tried: the kernel console"), std::string::npos) << failure;
}

TEST(PortList, ListsNoPseudoTerminal) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // Both ends stay open during the listing, so that at least one pseudo-terminal exists for it
    // to leave out.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::vector<PortCandidate> ports = ListPortCandidates();
    for (const PortCandidate& port : ports) {
        EXPECT_NE(port.device, name);
        // rfind from position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(port.device.rfind("/dev/pts/", 0), std::string::npos) << port.device;
        EXPECT_EQ(port.address, (port.kind == "usb-printer" ? "dev:" : "serial:") + port.device);
    }
    ::close(master);
    ::close(slave);
}

} // namespace
