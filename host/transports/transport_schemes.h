// The table of connection schemes: one row for each way of writing an address
// (serial:, tcp:, dev:, usbprn:, the COMn shorthand, sim and the tool's auto),
// with its parsing, its port listing and its help text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "transports/port_enumeration.h"
#include "transports/transport_address.h"

namespace prnif {

// Who makes the connection a row's address names.
enum class SchemeKind {
    Line,         // a printer's line these transports open: serial port, TCP port, device file
    HostOpened,   // parsed here, opened by the host's own hook (sim: OpenOptions::openSimulator)
    HostResolved, // a word the host turns into an address itself (the prnif tool's auto): named in the
                  // help, refused by ParseTransportAddress
};

// An address split at its first ':'.
struct AddressText {
    std::string whole;
    std::string rest;   // after the first ':'; empty without one
    bool colon = false; // whether there is a ':'
};

// The position of an address type in TransportAddress: a row's `address`.
template <class Address, class Variant = TransportAddress> struct AddressIndexOf;
template <class Address, class... Kinds> struct AddressIndexOf<Address, std::variant<Kinds...>> {
    static constexpr size_t value = [] {
        size_t index = 0;
        static_cast<void>(((std::is_same_v<Address, Kinds> ? false : (++index, true)) && ...));
        return index;
    }();
    static_assert(value < sizeof...(Kinds), "not a kind of TransportAddress");
};
template <class Address> inline constexpr size_t kAddressOf = AddressIndexOf<Address>::value;

// A row's `address` when it makes none (a HostResolved row).
inline constexpr size_t kNoAddress = static_cast<size_t>(-1);

struct TransportScheme {
    const char* scheme = nullptr;                           // the text before ':' ("serial"); null for a shorthand
    bool (*isShorthand)(const std::string& text) = nullptr; // a shorthand's test of the whole text
    const char* synopsis = "";                              // every form, as the help and the README write it
    const char* brief = "";                                 // the form alone, for lists in messages
    const char* help = "";                                  // what it connects to, in a few words
    const char* example = "";                               // one address written this way
    SchemeKind kind = SchemeKind::Line;
    size_t address = kNoAddress;                                  // the TransportAddress kind `parse` makes
    TransportAddress (*parse)(const AddressText& text) = nullptr; // throws CAddressError; null for HostResolved
    std::vector<PortCandidate> (*listPorts)() = nullptr;          // the ports of this kind here; null: none listed
};

// Every row, in the order the help lists them and ListPortCandidates lists ports.
std::span<const TransportScheme> TransportSchemes();

// The row an address is written in (a HostResolved one too), or null.
const TransportScheme* SchemeOf(const std::string& text);

// "serial:DEV[...] (a serial port, ...) | tcp:HOST[:PORT] (...) | ...": every
// row, as the README's usage block writes the addresses.
std::string SchemeSummary();

// The same rows as one sentence, "A (...), B (...) or C (...)", for the
// `--port` help.
std::string TransportHelpText();

// "a, b or c".
std::string JoinAlternatives(const std::vector<std::string>& forms);

} // namespace prnif
