// The scheme table: for each way of writing an address its parsing, its
// canonical form, how it is opened and which ports it lists. Formatting and
// opening go through std::visit over TransportAddress, so an address type
// without its FormatAddress or OpenAddress does not compile.
#include "transports/transport_schemes.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "common/number_text.h"
#include "transports/device_transport.h"
#include "transports/open_transport.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"

namespace prnif {
namespace {

// A whole decimal number within [low, high], or CAddressError naming `what`.
long ParseNumber(const std::string& text, long low, long high, const std::string& what) {
    // The bounds go through uint64_t, so low and high must not be negative; the callers here pass
    // 1 or 5 as the lowest. A result within [low, high] always fits back into long.
    return static_cast<long>(ParseUnsignedOrThrow<CAddressError>(
        text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), NumberForm::Decimal, what));
}

// tcp: and dev: take one parameter, ?gap=MS; it is split off here.
int TakeGap(std::string& rest, const std::string& scheme) {
    // Cuts the query off `rest` in place and returns its value: "/dev/usb/lp0?gap=200" leaves
    // "/dev/usb/lp0" and gives 200. Without a '?' the text stays as it is and the result is 0,
    // which a written gap cannot be because its range starts at 1.
    const size_t question = rest.find('?');
    if (question == std::string::npos) {
        return 0;
    }
    // The query has to be copied out before the next line shortens `rest`.
    const std::string query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    // rfind with position 0 is a prefix test. The '&' test turns "gap=5&gap=6" away with this
    // message instead of handing "5&gap=6" to the number parser.
    if (query.rfind("gap=", 0) != 0 || query.find('&') != std::string::npos) {
        throw CAddressError(scheme + ": the only parameter is gap=MS, not \"" + query + "\"");
    }
    return static_cast<int>(ParseNumber(query.substr(4), 1, 60000, "gap"));
}

// A gap of 0 writes nothing, so an address given without one is formatted without one. The
// std::string around "gap=" matters: a char added to a bare literal would move the pointer instead
// of joining text.
std::string GapSuffix(char separator, int gapMs) {
    return gapMs > 0 ? separator + std::string("gap=") + std::to_string(gapMs) : std::string();
}

// Only the reply timeout comes from the options. The other fields keep the defaults of ReadTiming,
// and Ready sets the quiet gap afterwards if the address names one.
ReadTiming TimingFor(const OpenOptions& options) {
    ReadTiming timing;
    timing.replyTimeout = options.replyTimeout;
    return timing;
}

// A stream transport made ready: it stops waiting once the interrupt flag is
// set, and ?gap=MS says how long the line may pause inside a reply before the
// transport hands over what came and answers "more is coming".
std::unique_ptr<CTransportBase> Ready(std::unique_ptr<CStreamTransport> stream, const OpenOptions& options, int gapMs) {
    stream->SetInterrupt(options.interrupt);
    // 0 means the address gave no gap, and the transport keeps its own. Otherwise the timing is
    // read, changed and set back whole, so that the reply timeout it was opened with survives.
    if (gapMs > 0) {
        ReadTiming adjusted = stream->Timing();
        adjusted.quietGap = Milliseconds{gapMs};
        stream->SetTiming(adjusted);
    }
    return stream;
}

// serial:DEVICE?baud=N&bits=B&parity=P&stop=S&flow=F&gap=MS, any order, each once.
TransportAddress ParseSerial(const AddressText& text) {
    const std::string& rest = text.rest;
    SerialAddress address;
    const size_t question = rest.find('?');
    // Without a '?', `question` is npos and substr takes the whole text as the device.
    address.device = rest.substr(0, question);
    if (address.device.empty()) {
        throw CAddressError("serial: needs a device, as in serial:/dev/ttyUSB0?baud=9600");
    }
    if (question == std::string::npos) {
        return address;
    }
    std::set<std::string> seen;
    std::stringstream query(rest.substr(question + 1));
    std::string pair;
    // An empty query yields no pair, so "serial:/dev/ttyS0?" gets the defaults. An empty pair
    // between two '&' has no '=' and is refused below.
    while (std::getline(query, pair, '&')) {
        const size_t equals = pair.find('=');
        // "=9600" is refused here for its missing name. An empty value, as in "parity=", passes
        // this test and is left to the check of its own key.
        if (equals == std::string::npos || equals == 0) {
            throw CAddressError("serial parameter \"" + pair + "\" is not of the form NAME=VALUE");
        }
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        // insert reports false in `second` when the name is already in the set, so
        // "baud=9600&baud=19200" fails instead of the last value winning.
        if (!seen.insert(key).second) {
            throw CAddressError("serial parameter \"" + key + "\" is given twice");
        }
        if (key == "gap") {
            address.gapMs = static_cast<int>(ParseNumber(value, 1, 60000, "gap"));
        } else if (key == "baud") {
            // Only the range is checked. A rate such as 12345 passes here although kTermiosRates
            // has no entry for it.
            address.baudRate = static_cast<int>(ParseNumber(value, 1, 4000000, "baud"));
        } else if (key == "bits") {
            address.dataBits = static_cast<int>(ParseNumber(value, 5, 8, "bits"));
        } else if (key == "stop") {
            address.stopBits = static_cast<int>(ParseNumber(value, 1, 2, "stop"));
        } else if (key == "parity") {
            // The words are compared through ParityName, the function FormatAddress writes them
            // with, so the two directions cannot drift apart. A new Parity value must be added to
            // this list too, or it can be formatted but not parsed.
            static const Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
            bool found = false;
            for (const Parity parity : parities) {
                if (value == ParityName(parity)) {
                    address.parity = parity;
                    found = true;
                }
            }
            if (!found) {
                throw CAddressError("parity must be none, odd, even, mark or space, not \"" + value + "\"");
            }
        } else if (key == "flow") {
            // These words are spelled out here and again in FlowControlName. Both must change
            // together, or a formatted address no longer parses.
            if (value == "none") {
                address.flow = FlowControl::None;
            } else if (value == "rtscts") {
                address.flow = FlowControl::RtsCts;
            } else if (value == "xonxoff") {
                address.flow = FlowControl::XonXoff;
            } else {
                throw CAddressError("flow must be none, rtscts or xonxoff, not \"" + value + "\"");
            }
        } else {
            throw CAddressError("unknown serial parameter \"" + key +
                                "\" (known: baud, bits, parity, stop, flow, gap)");
        }
    }
    return address;
}

// Defaults are written out as well: device "/dev/ttyS0" alone gives
// "serial:/dev/ttyS0?baud=9600&bits=8&parity=none&stop=1&flow=none". The gap follows with '&'
// because the '?' is already used.
std::string FormatAddress(const SerialAddress& a) {
    return "serial:" + a.device + "?baud=" + std::to_string(a.baudRate) + "&bits=" + std::to_string(a.dataBits) +
           "&parity=" + ParityName(a.parity) + "&stop=" + std::to_string(a.stopBits) +
           "&flow=" + FlowControlName(a.flow) + GapSuffix('&', a.gapMs);
}

std::unique_ptr<CTransportBase> OpenAddress(const SerialAddress& a, const OpenOptions& options) {
    return Ready(OpenSerial(a, TimingFor(options)), options, a.gapMs);
}

// COM1 to COM256, in any case: what Windows users call their serial ports.
bool IsWindowsPortName(const std::string& text) {
    // Three letters and one to three digits make 4 to 6 characters. This bound also ensures that
    // number[0] exists below and that std::stoi cannot overflow.
    if (text.size() < 4 || text.size() > 6 || (text.compare(0, 3, "COM") != 0 && text.compare(0, 3, "com") != 0)) {
        return false;
    }
    const std::string number = text.substr(3);
    // A leading zero is refused, so "COM0" and "COM07" are not port names.
    if (number[0] == '0' || number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return std::stoi(number) <= 256;
}

// The whole text becomes the device, since a shorthand has no ':' and `rest` is empty. The result
// is an ordinary SerialAddress with default settings, so "COM3" is formatted as
// "serial:COM3?baud=9600&..." and not as the shorthand.
TransportAddress ParseWindowsPortName(const AddressText& text) {
    return SerialAddress{text.whole};
}

// tcp:HOST[:PORT][?gap=MS], tcp:[IPv6][:PORT][?gap=MS]
TransportAddress ParseTcp(const AddressText& text) {
    std::string hostAndPort = text.rest;
    // The gap must come off before the host is split from its port. In "printer:9100?gap=300" the
    // port text would otherwise be "9100?gap=300".
    const int gap = TakeGap(hostAndPort, "tcp");
    const HostAndPort split = SplitHostAndPort(hostAndPort);
    // "::1:1" could be ::1 port 1 or the address ::1:1: only brackets say.
    if (!split.bracketed && split.host.find(':') != std::string::npos) {
        throw CAddressError("tcp: write an IPv6 address in brackets, as in tcp:[::1] or tcp:[::1]:9100, not \"" +
                            hostAndPort + "\"");
    }
    TcpAddress address;
    address.host = split.host;
    address.gapMs = gap;
    // Reached by ":9100" and by "[]", which both split into an empty host.
    if (address.host.empty()) {
        throw CAddressError("tcp: needs a host, as in tcp:192.168.1.50 or tcp:printer.local:9100");
    }
    // Without a port the 9100 of TcpAddress stays. An empty port after ':' has already been
    // refused by SplitHostAndPort.
    if (split.port) {
        // The upper bound of 65535 is what keeps the cast to uint16_t from losing bits.
        address.port = static_cast<uint16_t>(ParseNumber(*split.port, 1, 65535, "tcp port"));
    }
    return address;
}

std::string FormatAddress(const TcpAddress& a) {
    // The host is stored without brackets, so a ':' in it marks an IPv6 address and the brackets
    // are put back; ParseTcp would refuse the text without them. Host "fe80::1", port 9101 and gap
    // 300 give "tcp:[fe80::1]:9101?gap=300".
    const bool v6 = a.host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) + GapSuffix('?', a.gapMs);
}

std::unique_ptr<CTransportBase> OpenAddress(const TcpAddress& a, const OpenOptions& options) {
    // The interrupt flag is passed to ConnectTcp as well as to Ready, because while connecting
    // there is no stream yet on which Ready could set it.
    return Ready(ConnectTcp(a, options.connectTimeout, TimingFor(options), options.interrupt), options, a.gapMs);
}

// dev:PATH[?gap=MS]
TransportAddress ParseDevice(const AddressText& text) {
    // A copy, because TakeGap shortens it. The first '?' ends the path, so a path that itself
    // contains one cannot be written this way.
    std::string path = text.rest;
    const int gap = TakeGap(path, "dev");
    if (path.empty()) {
        throw CAddressError("dev: needs a device path, as in dev:/dev/usb/lp0");
    }
    return DeviceAddress{path, gap};
}

std::string FormatAddress(const DeviceAddress& a) {
    return "dev:" + a.path + GapSuffix('?', a.gapMs);
}

std::unique_ptr<CTransportBase> OpenAddress(const DeviceAddress& a, const OpenOptions& options) {
    return Ready(OpenDevice(a, TimingFor(options)), options, a.gapMs);
}

// usbprn, usbprn:N, usbprn:\\?\usb#...: which one is decided when it is opened.
TransportAddress ParseUsbPrinter(const AddressText& text) {
    return UsbPrinterAddress{text.rest};
}

std::string FormatAddress(const UsbPrinterAddress& a) {
    return a.printer.empty() ? "usbprn" : "usbprn:" + a.printer;
}

std::unique_ptr<CTransportBase> OpenAddress(const UsbPrinterAddress& a, const OpenOptions& options) {
    // UsbPrinterAddress has no gap field; 0 leaves the transport's own quiet gap in place.
    return Ready(OpenUsbPrinter(a, TimingFor(options)), options, 0);
}

// usbprn:1, usbprn:2, ... in the order the system lists the printers (none on Linux).
std::vector<PortCandidate> ListUsbPrinters() {
    const std::vector<std::string> paths = ListUsbPrinterPaths();
    std::vector<PortCandidate> found;
    for (size_t index = 0; index < paths.size(); ++index) {
        PortCandidate candidate;
        candidate.device = paths[index];
        // Numbers in addresses count from 1, so paths[0] is "usbprn:1". The text must stay in the
        // form ParseUsbPrinter reads.
        candidate.address = "usbprn:" + std::to_string(index + 1);
        candidate.kind = "usb-printer";
        found.push_back(candidate);
    }
    return found;
}

// sim, sim:FILE.json
TransportAddress ParseSim(const AddressText& text) {
    // `rest` is empty for both "sim" and "sim:"; only `colon` tells them apart. The first is the
    // default state, the second an error.
    if (text.colon && text.rest.empty()) {
        throw CAddressError("sim: needs a state file after ':', or use plain \"sim\"");
    }
    return SimAddress{text.rest};
}

std::string FormatAddress(const SimAddress& a) {
    return a.stateFile.empty() ? "sim" : "sim:" + a.stateFile;
}

std::unique_ptr<CTransportBase> OpenAddress(const SimAddress& a, const OpenOptions& options) {
    // The address itself is well formed, so this is a runtime_error and not a CAddressError. The
    // hook's transport is returned as it is, without the interrupt flag and timing that Ready
    // would set.
    if (!options.openSimulator) {
        throw std::runtime_error(FormatAddress(a) + ": this program has no simulated printer");
    }
    return options.openSimulator(a);
}

// The order of rows is the order of the help texts, of the port list and of the lookup in
// SchemeOf. Fields left out keep their null defaults, and the code below tests `parse`,
// `listPorts` and `isShorthand` for null. A row without `scheme` must set `isShorthand`, or
// WrittenIn would compare the text with a null pointer. The table is constexpr so that the
// static_assert below can read it.
constexpr TransportScheme kSchemes[] = {
    {.scheme = "serial",
     .synopsis = "serial:DEV[?baud=N&bits=8&parity=none&stop=1&flow=none|rtscts|xonxoff]",
     .brief = "serial:DEV",
     .help = "a serial port, 9600 8N1 by default",
     .example = "serial:/dev/ttyUSB0?baud=115200&parity=even&flow=rtscts&gap=200",
     .kind = SchemeKind::Line,
     .address = kAddressOf<SerialAddress>,
     .parse = ParseSerial,
     .listPorts = ListSerialPorts},
    {.scheme = "tcp",
     .synopsis = "tcp:HOST[:PORT]",
     .brief = "tcp:HOST[:PORT]",
     .help = "a network printer's raw port, 9100 by default",
     .example = "tcp:[fe80::1]:9101?gap=300",
     .kind = SchemeKind::Line,
     .address = kAddressOf<TcpAddress>,
     .parse = ParseTcp},
    {.scheme = "dev",
     .synopsis = "dev:PATH",
     .brief = "dev:PATH",
     .help = "a device file such as /dev/usb/lp0",
     .example = "dev:/dev/usb/lp0",
     .kind = SchemeKind::Line,
     .address = kAddressOf<DeviceAddress>,
     .parse = ParseDevice,
     .listPorts = ListPrinterDeviceFiles},
    {.scheme = "usbprn",
     .synopsis = "usbprn[:N|:PATH]",
     .brief = "usbprn[:N|:PATH]",
     .help = "Windows: a USB printer-class printer, the first, the N-th or the one at a device path",
     .example = "usbprn:2",
     .kind = SchemeKind::Line,
     .address = kAddressOf<UsbPrinterAddress>,
     .parse = ParseUsbPrinter,
     .listPorts = ListUsbPrinters},
    {.isShorthand = IsWindowsPortName,
     .synopsis = "COMn",
     .brief = "COMn",
     .help = "Windows: serial:COMn",
     .example = "COM12",
     .kind = SchemeKind::Line,
     .address = kAddressOf<SerialAddress>,
     .parse = ParseWindowsPortName},
    {.scheme = "sim",
     .synopsis = "sim[:FILE.json]",
     .brief = "sim[:FILE.json]",
     .help = "the built-in simulated printer, its state kept in FILE.json",
     .example = "sim:state.json",
     .kind = SchemeKind::HostOpened,
     .address = kAddressOf<SimAddress>,
     .parse = ParseSim},
    {.scheme = "auto",
     .synopsis = "auto",
     .brief = "auto",
     .help = "the one printer found on this machine's serial ports and USB printer devices",
     .example = "auto",
     .kind = SchemeKind::HostResolved,
     .address = kNoAddress},
};

// A kind of address that no row parses could be formatted and opened but never written.
constexpr bool EveryAddressHasARow() {
    // Walks the variant's alternatives by index and looks for a row with that index and a parser.
    // Two rows may share one index, as "serial" and "COMn" do. A sixth address type without a row
    // would leave index 5 unparsed and stop the build.
    for (size_t index = 0; index < std::variant_size_v<TransportAddress>; ++index) {
        bool parsed = false;
        for (const TransportScheme& row : kSchemes) {
            parsed = parsed || (row.address == index && row.parse != nullptr);
        }
        if (!parsed) {
            return false;
        }
    }
    return true;
}
static_assert(EveryAddressHasARow(), "every kind of TransportAddress needs a row of kSchemes that parses it");

bool WrittenIn(const TransportScheme& row, const std::string& text) {
    // A shorthand has to be tested first, since its `scheme` is null and must not reach the
    // comparison below.
    if (row.isShorthand != nullptr) {
        return row.isShorthand(text);
    }
    // Without a ':' find gives npos and the whole text is compared, which is how "sim" and "auto"
    // match. The comparison is exact, so "TCP:host" matches no row.
    return text.substr(0, text.find(':')) == row.scheme;
}

// An empty help text drops the parentheses too.
std::string Described(const TransportScheme& row) {
    return std::string(row.synopsis) + (*row.help != '\0' ? std::string(" (") + row.help + ")" : std::string());
}

} // namespace

std::span<const TransportScheme> TransportSchemes() {
    return kSchemes;
}

// Returns the first row that matches. The loop must bind by reference, because the returned
// pointer has to point into the static table and not at a copy.
const TransportScheme* SchemeOf(const std::string& text) {
    for (const TransportScheme& row : kSchemes) {
        if (WrittenIn(row, text)) {
            return &row;
        }
    }
    return nullptr;
}

TransportAddress ParseTransportAddress(const std::string& text) {
    const TransportScheme* row = SchemeOf(text);
    // "auto" has a row but no parser, so it ends in the same error as an unknown word. The forms
    // are collected from rows with a parser only, so the message does not suggest "auto".
    if (row == nullptr || row->parse == nullptr) {
        std::vector<std::string> forms;
        for (const TransportScheme& known : kSchemes) {
            if (known.parse != nullptr) {
                forms.push_back(known.synopsis);
            }
        }
        throw CAddressError("unknown connection \"" + text + "\": use " + JoinAlternatives(forms));
    }
    // Only the first ':' splits: "tcp:[::1]:9100" gives the rest "[::1]:9100", whose own colons
    // are left to the row's parser.
    const size_t colon = text.find(':');
    AddressText split;
    split.whole = text;
    split.colon = colon != std::string::npos;
    split.rest = split.colon ? text.substr(colon + 1) : std::string();
    return row->parse(split);
}

std::string FormatTransportAddress(const TransportAddress& address) {
    // The overload of FormatAddress is chosen by the type the variant holds.
    return std::visit([](const auto& kind) { return FormatAddress(kind); }, address);
}

std::unique_ptr<CTransportBase> OpenTransport(const TransportAddress& address, const OpenOptions& options) {
    // std::visit needs one return type for all alternatives, so each OpenAddress returns a
    // unique_ptr to CTransportBase, whatever it opens.
    return std::visit([&options](const auto& kind) { return OpenAddress(kind, options); }, address);
}

std::unique_ptr<CTransportBase> OpenTransport(const std::string& address, const OpenOptions& options) {
    // A malformed address throws CAddressError before anything is opened.
    return OpenTransport(ParseTransportAddress(address), options);
}

std::vector<PortCandidate> ListPortCandidates() {
    std::vector<PortCandidate> ports;
    for (const TransportScheme& row : kSchemes) {
        // Rows without a lister are skipped. The result holds the serial ports first, then the
        // printer device files, then the USB printers.
        if (row.listPorts != nullptr) {
            const std::vector<PortCandidate> listed = row.listPorts();
            ports.insert(ports.end(), listed.begin(), listed.end());
        }
    }
    return ports;
}

std::string SchemeSummary() {
    std::string summary;
    for (const TransportScheme& row : kSchemes) {
        // The separator goes in front of each row but the first, so none is left at the end.
        summary += (summary.empty() ? "" : " | ") + Described(row);
    }
    return summary;
}

std::string TransportHelpText() {
    std::vector<std::string> forms;
    for (const TransportScheme& row : kSchemes) {
        // Rows without a parser are included here, so the help names "auto" although
        // ParseTransportAddress refuses it.
        forms.push_back(Described(row));
    }
    return JoinAlternatives(forms);
}

std::string JoinAlternatives(const std::vector<std::string>& forms) {
    std::string joined;
    for (size_t index = 0; index < forms.size(); ++index) {
        if (index > 0) {
            // " or " goes before the last form only: two forms give "a or b", three give "a, b or
            // c". One form stands alone, and an empty list gives an empty string.
            joined += index + 1 == forms.size() ? " or " : ", ";
        }
        joined += forms[index];
    }
    return joined;
}

} // namespace prnif
