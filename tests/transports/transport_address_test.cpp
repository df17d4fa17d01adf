// Parsing of connection addresses: the accepted forms and the refused ones.
#include <gtest/gtest.h>

#include "transports/device_transport.h"
#include "transports/transport_address.h"

using namespace prnif;

// Each text is parsed and formatted again, so a row checks both directions. The canonical form
// spells out what the address left to defaults: a serial line lists its five settings in a fixed
// order whatever order they came in, and a tcp address gains port 9100. A gap is shown where it
// was given and is not filled in otherwise.
TEST(TransportAddress, AcceptedFormsComeBackInCanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"serial:/dev/ttyUSB0", "serial:/dev/ttyUSB0?baud=9600&bits=8&parity=none&stop=1&flow=none"},
        {"serial:/dev/ttyS1?baud=115200&flow=rtscts",
         "serial:/dev/ttyS1?baud=115200&bits=8&parity=none&stop=1&flow=rtscts"},
        {"serial:COM3?parity=even&bits=7&stop=2&flow=xonxoff&baud=1200",
         "serial:COM3?baud=1200&bits=7&parity=even&stop=2&flow=xonxoff"},
        {"tcp:192.168.1.50", "tcp:192.168.1.50:9100"},
        {"tcp:printer.local:9101", "tcp:printer.local:9101"},
        {"tcp:[::1]:9200", "tcp:[::1]:9200"},
        {"tcp:[fe80::1]", "tcp:[fe80::1]:9100"},
        {"tcp:printer:9101?gap=400", "tcp:printer:9101?gap=400"},
        {"dev:/dev/usb/lp0?gap=250", "dev:/dev/usb/lp0?gap=250"},
        {"dev:/dev/usb/lp0", "dev:/dev/usb/lp0"},
        {"usbprn", "usbprn"},
        {"usbprn:2", "usbprn:2"},
        {"usbprn:\\\\?\\usb#vid_1234&pid_5678#1#{guid}", "usbprn:\\\\?\\usb#vid_1234&pid_5678#1#{guid}"},
        // Windows port names alone, as Windows users write them.
        {"COM3", "serial:COM3?baud=9600&bits=8&parity=none&stop=1&flow=none"},
        {"com12", "serial:com12?baud=9600&bits=8&parity=none&stop=1&flow=none"},
        {"sim", "sim"},
        {"sim:state.json", "sim:state.json"},
    };
    for (const auto& [text, canonical] : cases) {
        // Names the row in a failure message; without it the rows of the loop could not be told
        // apart.
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatTransportAddress(ParseTransportAddress(text)), canonical);
    }
}

// The values here all differ from the defaults that the table above shows (9600, 8, none, 1,
// none), so a parameter that was read but not stored would fail its check.
TEST(TransportAddress, SerialParametersAreParsedIntoTheirFields) {
    // std::get throws std::bad_variant_access if the parser picked another kind of address, which
    // also fails the test.
    const auto address = std::get<SerialAddress>(
        ParseTransportAddress("serial:/dev/ttyUSB0?baud=19200&bits=7&parity=odd&stop=2&flow=rtscts"));
    EXPECT_EQ(address.device, "/dev/ttyUSB0");
    EXPECT_EQ(address.baudRate, 19200);
    EXPECT_EQ(address.dataBits, 7);
    EXPECT_EQ(address.parity, Parity::Odd);
    EXPECT_EQ(address.stopBits, 2);
    EXPECT_EQ(address.flow, FlowControl::RtsCts);
}

// The second column is a piece of the message, not the whole, so the wording around it may change.
// Keep each piece specific enough that the refusal of another rule would not match it.
TEST(TransportAddress, MalformedAddressesAreRefusedWithTheirReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"usb:/dev/usb/lp0", "unknown connection"},
        {"", "unknown connection"},
        {"serial:", "needs a device"},
        {"serial:?baud=9600", "needs a device"},
        {"serial:/dev/ttyS0?baud=0", "baud must be a whole number"},
        {"serial:/dev/ttyS0?baud=96OO", "baud must be a whole number"},
        {"serial:/dev/ttyS0?baud=-9600", "baud must be a whole number"},
        {"serial:/dev/ttyS0?bits=9", "bits must be"},
        {"serial:/dev/ttyS0?stop=3", "stop must be"},
        {"serial:/dev/ttyS0?parity=sometimes", "parity must be"},
        {"serial:/dev/ttyS0?flow=dtrdsr", "flow must be"},
        {"serial:/dev/ttyS0?speed=9600", "unknown serial parameter"},
        {"serial:/dev/ttyS0?baud", "NAME=VALUE"},
        {"serial:/dev/ttyS0?baud=9600&baud=4800", "given twice"},
        {"tcp:", "needs a host"},
        {"tcp::9100", "needs a host"},
        {"tcp:printer:", "empty port"},
        {"tcp:printer:0", "tcp port must be"},
        {"tcp:printer:65536", "tcp port must be"},
        {"tcp:printer:91x", "tcp port must be"},
        {"tcp:[::1", "closing ']'"},
        {"tcp:[::1]9100", "after ']'"},
        {"tcp:::1:1", "in brackets, as in tcp:[::1]"},
        {"tcp:fe80::1", "in brackets"},
        {"tcp:printer?speed=1", "the only parameter is gap=MS"},
        {"tcp:printer?gap=0", "gap must be"},
        {"dev:", "needs a device path"},
        {"sim:", "needs a state file"},
        {"COM0", "unknown connection"},
        {"COM257", "unknown connection"},
        {"COMX", "unknown connection"},
    };
    // Another type of exception is not caught here: it ends the test as a failure instead of
    // passing for a refusal.
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseTransportAddress(text);
            // Reached when the parser did not throw. ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << "accepted";
        } catch (const CAddressError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

// An empty choice takes the first printer, and a number counts from 1, so "2" selects two[1].
TEST(TransportAddress, AUsbPrinterAddressPicksOneOfTheConnectedPrinters) {
    const std::vector<std::string> two = {"\\\\?\\usb#first", "\\\\?\\usb#second"};
    EXPECT_EQ(ChooseUsbPrinter(UsbPrinterAddress{}, two), two[0]);
    EXPECT_EQ(ChooseUsbPrinter(UsbPrinterAddress{"2"}, two), two[1]);
    // A device path is taken as it is, listed or not.
    EXPECT_EQ(ChooseUsbPrinter(UsbPrinterAddress{"\\\\?\\usb#other"}, {}), "\\\\?\\usb#other");
    // The rows pair a choice with the list it is made from: "2" is good for two printers but
    // refused for one. Zero is refused like a word, since counting starts at 1.
    const std::tuple<std::string, std::vector<std::string>, const char*> refused[] = {
        {"", {}, "usbprn: no USB printer is connected"},
        {"3", two, "usbprn:3: only 2 USB printers are connected"},
        {"2", {two[0]}, "only 1 USB printer is connected"},
        {"0", two, "by its number"},
        {"first", two, "by its number"},
    };
    for (const auto& [printer, paths, message] : refused) {
        SCOPED_TRACE(printer);
        try {
            ChooseUsbPrinter(UsbPrinterAddress{printer}, paths);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            // The last rows give only the part of the message that matters; the first also fixes
            // that an empty choice is shown as plain "usbprn", without a colon.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}
