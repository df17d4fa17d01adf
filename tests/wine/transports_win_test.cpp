// The Windows transports under Wine: the library reading and writing the
// simulated printer served by the Winsock server through the Winsock TCP
// transport, a lost and a refused connection, COM and device paths that do
// not exist, the simulator server's one-client rule, a sweep, the COM port
// list and the USB printer enumeration through SetupAPI.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "find/tcp_sweep.h"
#include "noted_tcp_printer.h"
#include "prnif/prnif.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/device_transport.h"
#include "transports/open_transport.h"
#include "transports/port_enumeration.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"
#include "transports/tracing_transport.h"

using namespace prnif;
using namespace std::chrono_literals;

namespace {

// True when the server closes `line` within `limit` without sending a byte.
bool ClosedWithNothingSent(CTransportBase& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        uint8_t byte = 0;
        uint32_t count = 0;
        const uint32_t status = line.Read(&byte, 1, &count, 50);
        if (count > 0) {
            return false;
        }
        if (status != PRNIF_TS_OK && status != PRNIF_TS_NO_DATA) {
            return true;
        }
    }
    return false;
}

uint32_t ReadBaudRate(CTransportBase& line) {
    PrnifHandle handle = Initialize(&line);
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE;
    const int32_t result = handle != nullptr ? GetCommunicationInterfaceSetting(handle, &settings, 0) : -1;
    Finalize(&handle);
    return result == PRNIF_OK ? static_cast<uint32_t>(settings.baudRate) : 0;
}

std::string ErrorOf(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(opened)";
}

} // namespace

TEST(WinsockTransport, TheLibraryReadsAndWritesWithoutPolling) {
    test::NotedTcpPrinter served;
    auto line = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    int polls = 0;
    CTracingTransport counted(
        line.get(), line->Describe(),
        [&](const std::string& text) {
            polls += text.find(" R 0x80000003") != std::string::npos || text.find(" R 0x8000000D") != std::string::npos;
        },
        false);
    PrnifHandle handle = Initialize(&counted);
    ASSERT_NE(handle, nullptr);
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_ALL;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
    const sim::PrinterState state = served.printer.State();
    EXPECT_EQ(static_cast<uint32_t>(settings.baudRate), state.baudRate);
    EXPECT_EQ(settings.usbClass, state.usbClass);
    EXPECT_EQ(std::string(settings.btItemA), sim::ItemText(state, 'A'));

    CommunicationIFSettings change{};
    change.selectMask = PRNIF_SEL_BAUD_RATE;
    change.baudRate = 19200;
    ASSERT_EQ(StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(SetIFSerialSettings(handle, &change), PRNIF_OK);
    ASSERT_EQ(ExitSettingMode(handle), PRNIF_OK);
    // The leave command has no answer: a read-back is the exchange that shows
    // the server has taken every byte before it.
    CommunicationIFSettings readBack{};
    readBack.selectMask = PRNIF_SEL_BAUD_RATE;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &readBack, 0), PRNIF_OK);
    EXPECT_EQ(readBack.baudRate, 19200);
    EXPECT_EQ(served.printer.State().baudRate, 19200u);
    EXPECT_EQ(polls, 0);
    Finalize(&handle);
}

TEST(WinsockTransport, ALostConnectionIsReportedAndRemembered) {
    test::NotedTcpPrinter served;
    auto line = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    ReadTiming quick;
    quick.replyTimeout = 200ms;
    line->SetTiming(quick);
    // One exchange, so that the server has taken the connection; then it
    // stops and closes it.
    PrnifHandle handle = Initialize(line.get());
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
    Finalize(&handle);
    served.Stop();
    uint8_t buffer[128];
    uint32_t count = 0;
    EXPECT_EQ(line->Read(buffer, sizeof buffer, &count, 0), PRNIF_TS_CONNECTION_1);
    EXPECT_EQ(line->GetStatus(), PRNIF_TS_CONNECTION_1);
    const uint8_t command[] = {0x1D, 0x49, 0x01};
    EXPECT_EQ(line->Write(command, sizeof command, &count, 0), PRNIF_TS_CONNECTION_1);
}

TEST(WinsockTransport, APurgeAfterThePrinterLeftLeavesTheStatusLostNotOpen) {
    // The status after a purge is answered from the purge's own recv: only a
    // recv that found the connection open may make it "open".
    test::NotedTcpPrinter served;
    auto line = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    PrnifHandle handle = Initialize(line.get());
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
    Finalize(&handle);
    EXPECT_EQ(line->Purge(), PRNIF_TS_OK);
    EXPECT_EQ(line->GetStatus(), PRNIF_TS_OK);
    served.Stop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(line->Purge(), PRNIF_TS_CONNECTION_1);
    EXPECT_EQ(line->GetStatus(), PRNIF_TS_CONNECTION_1);
}

TEST(WindowsTransports, FailuresNameTheConnectionAndTheReason) {
    uint16_t closedPort = 0;
    {
        sim::CSimTcpServer probe("127.0.0.1", 0);
        closedPort = probe.Port();
    }
    try {
        ConnectTcp(TcpAddress{"127.0.0.1", closedPort}, 1000ms);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const CConnectError& error) {
        EXPECT_EQ(error.kind, CConnectError::Kind::Refused) << error.what();
        EXPECT_NE(std::string(error.what()).find("cannot connect"), std::string::npos) << error.what();
    }
    const std::string serial = ErrorOf([] { OpenSerial(SerialAddress{"COM250"}); });
    EXPECT_EQ(serial.rfind("serial:COM250?baud=9600", 0), 0u) << serial;
    EXPECT_NE(serial.find("cannot open"), std::string::npos) << serial;
    const std::string device = ErrorOf([] { OpenDevice(DeviceAddress{"\\\\?\\usb#no-such-printer"}); });
    EXPECT_NE(device.find("cannot open"), std::string::npos) << device;
    EXPECT_NE(ErrorOf([] { OpenTransport("COM250"); }).find("serial:COM250"), std::string::npos);
}

// `prnif sim --listen` on Windows serves one client at a time: another is
// closed at once, and the first is still served afterwards.
TEST(WinsockSimServer, RefusesASecondClientAtOnceAndKeepsServingTheFirst) {
    test::NotedTcpPrinter served;
    auto first = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    ASSERT_EQ(ReadBaudRate(*first), served.printer.State().baudRate);
    auto second = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedWithNothingSent(*second, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_TRUE(served.Noted("refused a second client: serving another one"));
    EXPECT_EQ(ReadBaudRate(*first), served.printer.State().baudRate);
}

TEST(WinsockSimServer, DropsAnIdleClientAndThenServesTheNext) {
    test::NotedTcpPrinter served(200);
    auto idle = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedWithNothingSent(*idle, 5000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(served.Noted("sent nothing for 200 ms"));
    auto next = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    EXPECT_EQ(ReadBaudRate(*next), served.printer.State().baudRate);
}

// `prnif find tcp:RANGE` on Windows: the printer is confirmed, and the
// addresses where nothing listens are counted as refused, not unreachable.
TEST(WinsockTransport, ASweepConfirmsThePrinterAndCountsRefusedAddresses) {
    test::NotedTcpPrinter served;
    const uint16_t port = served.listener.Port();
    find::AddressRange loopback; // 127.0.0.1 to 127.0.0.3: the sweep stays on this machine
    loopback.first = 0x7F000001;
    loopback.last = 0x7F000003;
    loopback.port = port;
    const find::SweepSummary summary = find::SweepRange(loopback, find::SweepLimits{});
    EXPECT_EQ(summary.addresses, 3u);
    EXPECT_EQ(summary.confirmed, 1u);
    EXPECT_EQ(summary.refused, 2u);
    EXPECT_EQ(summary.unreachable, 0u);
    ASSERT_EQ(summary.printers.size(), 1u);
    EXPECT_EQ(summary.printers[0].address, "tcp:127.0.0.1:" + std::to_string(port));
}

// `prnif find` on Windows lists the COM ports the system names under
// HARDWARE\DEVICEMAP\SERIALCOMM, COM2 before COM10. The test adds ports of its
// own to that list (Wine lets any program write it) and takes them out again.
TEST(WindowsPorts, TheSerialPortListIsTheSystemsInNumberOrder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::pair<const wchar_t*, const wchar_t*> added[] = {{L"\\Device\\PrnifTest10", L"COM210"},
                                                               {L"\\Device\\PrnifTest2", L"COM22"}};
    for (const auto& [name, port] : added) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                       static_cast<DWORD>((std::wcslen(port) + 1) * sizeof(wchar_t)));
    }
    std::vector<PortCandidate> listed;
    try {
        listed = ListPortCandidates();
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    for (const auto& [name, port] : added) {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);

    std::vector<std::string> ours;
    for (const PortCandidate& candidate : listed) {
        if (candidate.description.rfind("\\Device\\PrnifTest", 0) == 0) {
            EXPECT_EQ(candidate.address, "serial:" + candidate.device);
            EXPECT_EQ(candidate.kind, "serial");
            ours.push_back(candidate.device);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"COM22", "COM210"}));
}

TEST(UsbPrinterInterface, TheEnumerationListsDevicePathsAndOpeningFollowsIt) {
    // Wine has no USB printers: the list is read and comes back empty; on a
    // Windows machine each entry is a device interface path.
    const std::vector<std::string> printers = ListUsbPrinterPaths();
    for (const std::string& path : printers) {
        EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
    }
    const std::string opened = ErrorOf([] { OpenTransport("usbprn:"); });
    if (printers.empty()) {
        EXPECT_EQ(opened, "usbprn: no USB printer is connected");
    }
    EXPECT_NE(ErrorOf([&] { OpenTransport("usbprn:" + std::to_string(printers.size() + 1)); }).find("connected"),
              std::string::npos);
}
