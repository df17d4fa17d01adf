// The table of reply forms by command, and the scan of a reply against its form.
#include "transports/reply_form_table.h"

#include <cstdio>

namespace prnif {
namespace {

// Works out from the bytes written to the printer whether an answer is due and what shape it must
// have, and checks received bytes against that shape. CCommandWatch gathers one exchange's bytes,
// and Decide splits them into commands through NextCommand and UserSetting, which build the
// ReplyForm. ScanReply measures a reply against such a form. Begin has to come before an
// exchange's writes: it drops the old bytes and carries over whether a text part was asked for,
// which decides how an ACK is read.
constexpr uint8_t kGs = 0x1D;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCancel = 0x18;
constexpr uint8_t kSeparator = 0x1F;

// The real-time mode change; the byte at kModePosition is the mode.
constexpr uint8_t kModeChange[12] = {0x10, 0x14, 0x06, 0x00, 0x00, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
constexpr size_t kModePosition = 4;

// Commands of a fixed length that the printer does not answer: ESC S, ESC a n, ESC ! n, GS T n.
struct Unanswered {
    uint8_t first;
    uint8_t second;
    // Counts the whole command, its two leading bytes included.
    size_t length;
};
constexpr Unanswered kUnanswered[] = {{kEsc, 0x53, 2}, {kEsc, 0x61, 3}, {kEsc, 0x21, 3}, {kGs, 0x54, 3}};

// A user-setting request: its function byte, how many parameter bytes it
// has, and the reply it asks for (the item taken from the first parameter).
struct UserSettingRow {
    uint8_t function;
    size_t parameters; // 0: any number (a setting, not answered)
    bool answered;
    ReplyBody body;
    uint8_t kind; // the header byte after '7'
    const char* name;
};
constexpr UserSettingRow kUserSettingRows[] = {
    {0x01, 2, true, ReplyBody::Nothing, 0x20, "acknowledgement of user setting mode"},
    {0x02, 0, false, ReplyBody::Nothing, 0, ""},
    {0x05, 0, false, ReplyBody::Nothing, 0, ""},
    {0x06, 1, true, ReplyBody::Number, 0x27, "customized setting reply"},
    {0x0B, 0, false, ReplyBody::Nothing, 0, ""},
    {0x0C, 1, true, ReplyBody::Number, 0x33, "serial item reply"}, // items 2 to 4: ByteValue
    {0x0D, 0, false, ReplyBody::Nothing, 0, ""},
    {0x0E, 1, true, ReplyBody::Text, 0x4A, "Bluetooth item reply"}, // item 'A': TextPart
    {0x0F, 0, false, ReplyBody::Nothing, 0, ""},
    {0x10, 1, true, ReplyBody::Number, 0x52, "USB class reply"},
};

// The user setting and mode change replies share the lead byte 37 and differ in the second. The
// item is left for the caller to set.
ReplyForm HeaderForm(ReplyBody body, uint8_t kind, const char* name) {
    ReplyForm form;
    form.body = body;
    form.header[0] = 0x37;
    form.header[1] = kind;
    form.headerLength = 2;
    form.name = name;
    return form;
}

// NeedMore means the bytes so far fit the start of a known command. Decide stops on it just as on
// NotKnown, but the next Wrote parses again with more bytes.
enum class Parse { NeedMore, Done, NotKnown };

// A default Parsed is NotKnown, which is what the bare `return {}` in the parsers means.
struct Parsed {
    Parse outcome = Parse::NotKnown;
    size_t length = 0;
    bool answered = false;
    ReplyForm form;
};

Parsed NeedMore() {
    Parsed parsed;
    parsed.outcome = Parse::NeedMore;
    return parsed;
}

Parsed Command(size_t length, bool answered, const ReplyForm& form = {}) {
    Parsed parsed;
    parsed.outcome = Parse::Done;
    parsed.length = length;
    parsed.answered = answered;
    parsed.form = form;
    return parsed;
}

// The two length bytes, low one first, count the function byte and its parameters. For 1D 28 45 03
// 00 01 49 4E the body is 3, the parameters are 2 and the command is 5 + 3 = 8 bytes long;
// function 01 then asks for a reply starting 37 20.
Parsed UserSetting(const uint8_t* data, size_t size) {
    if (size < 5) {
        return NeedMore();
    }
    const size_t body = data[3] + 256u * data[4];
    // Without a function byte, data[5] would lie outside the command.
    if (body == 0) {
        return {};
    }
    if (size < 5 + body) {
        return NeedMore();
    }
    const uint8_t function = data[5];
    const size_t parameters = body - 1;
    for (const UserSettingRow& row : kUserSettingRows) {
        if (row.function != function) {
            continue;
        }
        // Besides rejecting malformed requests, this keeps the data[6] reads below in range: the
        // rows that use an item require exactly one parameter.
        if (row.parameters != 0 && row.parameters != parameters) {
            return {};
        }
        Parsed parsed = Command(5 + body, row.answered);
        if (!row.answered) {
            return parsed;
        }
        ReplyForm form = HeaderForm(row.body, row.kind, row.name);
        if (row.body != ReplyBody::Nothing) {
            form.item = data[6];
        }
        // Item 1 is answered in decimal digits, the other items with one raw byte.
        if (function == 0x0C && data[6] != 1) {
            form.body = ReplyBody::ByteValue;
        }
        if (function == 0x0C && data[6] == 1) {
            form.name = "baud rate reply";
        }
        // This item has another header and a part flag before its text, so the row's form is
        // replaced as a whole.
        if (function == 0x0E && data[6] == 'A') {
            form = HeaderForm(ReplyBody::TextPart, 0x7A, "Bluetooth item 'A' part");
            form.item = 'A';
        }
        parsed.form = form;
        return parsed;
    }
    return {};
}

// One command at the start of `data`.
Parsed NextCommand(const uint8_t* data, size_t size, bool partFollows) {
    const uint8_t first = data[0];
    if (first == kCancel) {
        return Command(1, false);
    }
    // An ACK asks for the next text part only if the previous exchange asked for one; otherwise
    // its meaning is not known.
    if (first == kAck) {
        if (!partFollows) {
            return {};
        }
        Parsed parsed = Command(1, true, HeaderForm(ReplyBody::TextPart, 0x7A, "Bluetooth item 'A' part"));
        parsed.form.item = 'A';
        return parsed;
    }
    if (first == kDle) {
        // Compares what has arrived, so a wrong byte is rejected before all 12 are in. The mode
        // byte may hold any value.
        for (size_t i = 0; i < size && i < sizeof kModeChange; ++i) {
            if (i != kModePosition && data[i] != kModeChange[i]) {
                return {};
            }
        }
        if (size < sizeof kModeChange) {
            return NeedMore();
        }
        return Command(sizeof kModeChange, true, HeaderForm(ReplyBody::PlainText, 0x5C, "mode change reply"));
    }
    if (first != kGs && first != kEsc) {
        return {};
    }
    if (size < 3) {
        return NeedMore();
    }
    if (first == kGs && data[1] == 0x28) {
        return data[2] == 0x45 ? UserSetting(data, size) : Parsed{};
    }
    if (first == kGs && data[1] == 0x49) {
        // The interface information requests GS I 'o' and GS I 'p'.
        if (data[2] != 0x6F && data[2] != 0x70) {
            return {};
        }
        Parsed parsed = Command(3, true);
        parsed.form.body = ReplyBody::Framed;
        parsed.form.header[0] = 0x5F;
        parsed.form.headerLength = 1;
        parsed.form.name = "interface information reply";
        return parsed;
    }
    for (const Unanswered& row : kUnanswered) {
        if (row.first == first && row.second == data[1]) {
            return Command(row.length, false);
        }
    }
    return {};
}

std::string Hex2(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

ReplyScan Refuse(std::string reason) {
    return {ReplyState::Refused, 0, std::move(reason)};
}

// The length runs from the reply's first byte through its last, header and NUL included.
ReplyScan Done(size_t length) {
    return {ReplyState::Complete, length, {}};
}

// Decimal digits from `position`: at most `most` of them; *value saturates
// above 32 bits.
size_t TakeDigits(const uint8_t* bytes, size_t size, size_t& position, uint64_t* value) {
    size_t count = 0;
    *value = 0;
    while (position < size && bytes[position] >= '0' && bytes[position] <= '9') {
        // Once past 32 bits the value stops growing, so a long run of digits cannot wrap round to
        // a small number. The digits are still consumed and counted.
        if (*value <= 0xFFFFFFFFull) {
            *value = *value * 10 + (bytes[position] - '0');
        }
        ++position;
        ++count;
    }
    return count;
}

// A NUL-terminated text from `position`: complete at its NUL, refused when
// longer than any item's text or (for a part) empty.
ReplyScan ScanText(const ReplyForm& form, const uint8_t* bytes, size_t size, size_t position, size_t longest,
                   bool mayBeEmpty) {
    for (size_t at = position; at < size; ++at) {
        if (bytes[at] != 0) {
            // Exactly `longest` text bytes are allowed. With a limit of 4, a fifth byte must be
            // the NUL; any other value refuses the reply at once instead of waiting for an end.
            if (at - position >= longest) {
                return Refuse(std::string("the ") + form.name + " runs past " + std::to_string(longest) +
                              " bytes without its NUL");
            }
            continue;
        }
        if (at == position && !mayBeEmpty) {
            return Refuse(std::string("the ") + form.name + " has no text");
        }
        return Done(at + 1);
    }
    return {};
}

} // namespace

// Keeps no state between calls: the bytes are judged from the reply's first one each time, so a
// longer reply is passed again in full.
ReplyScan ScanReply(const ReplyForm& form, const uint8_t* bytes, size_t size) {
    const size_t header = form.headerLength;
    // A wrong first byte is refused even before the whole header is in.
    for (size_t i = 0; i < header && i < size; ++i) {
        if (bytes[i] != form.header[i]) {
            std::string expected = Hex2(form.header[0]);
            if (header > 1) {
                expected += ' ';
                expected += Hex2(form.header[1]);
            }
            return Refuse(std::string("the answer does not start as a ") + form.name + " (" + expected + ")");
        }
    }
    // From here on at least one body byte exists, so each case may read bytes[position].
    if (size <= header) {
        return {};
    }
    size_t position = header;
    switch (form.body) {
    case ReplyBody::Nothing:
        return bytes[position] == 0 ? Done(position + 1) : Refuse(std::string("the ") + form.name + " is not 37 20 00");
    // Example for item 5: 37 27 35 1F 31 32 00 has its item digit at index 2, the separator at 3,
    // the value 12 at 4 and 5, and the NUL at 6, so the length is 7.
    case ReplyBody::Number:
    case ReplyBody::ByteValue: {
        uint64_t item = 0;
        const size_t itemDigits = TakeDigits(bytes, size, position, &item);
        if (itemDigits > 3 || item > 255) {
            return Refuse(std::string("the ") + form.name + " carries no item number of 0 to 255");
        }
        // More digits may still come, so the item cannot be judged yet.
        if (position == size) {
            return {};
        }
        if (itemDigits == 0 || bytes[position] != kSeparator) {
            return Refuse(std::string("the ") + form.name + " has no item number followed by 1F");
        }
        if (form.item && item != *form.item) {
            return Refuse(std::string("the ") + form.name + " answers item " + std::to_string(item) + ", not " +
                          std::to_string(*form.item));
        }
        ++position;
        // The byte is raw and may itself be 0, so it is not scanned as text. 37 33 32 1F 00 00 is
        // item 2 with value 0, complete at 6 bytes.
        if (form.body == ReplyBody::ByteValue) {
            if (size < position + 2) {
                return {};
            }
            return bytes[position + 1] == 0 ? Done(position + 2)
                                            : Refuse(std::string("the ") + form.name + " holds more than one byte");
        }
        const size_t start = position;
        uint64_t value = 0;
        const size_t digits = TakeDigits(bytes, size, position, &value);
        // 4294967295 passes and 4294967296 is refused. The digit limit also stops endless leading
        // zeros, which would never raise the value.
        if (digits > 10 || value > 0xFFFFFFFFull) {
            const std::string shown(reinterpret_cast<const char*>(bytes + start), position - start);
            return Refuse(std::string("the ") + form.name + "'s value " + shown + (position == size ? "..." : "") +
                          " does not fit 32 bits");
        }
        if (position == size) {
            return {};
        }
        if (digits == 0 || bytes[position] != 0) {
            return Refuse(std::string("the ") + form.name + "'s value is not decimal digits ending in NUL");
        }
        return Done(position + 1);
    }
    case ReplyBody::Text:
    case ReplyBody::TextPart: {
        if (form.body == ReplyBody::TextPart) {
            if (bytes[position] != 0x40 && bytes[position] != 0x41) {
                return Refuse(std::string("the ") + form.name + " has no part flag 40 or 41");
            }
            // Steps over the flag and makes sure that the item byte read next has arrived.
            if (++position == size) {
                return {};
            }
        }
        if (form.item && bytes[position] != *form.item) {
            return Refuse(std::string("the ") + form.name + " answers item " + Hex2(bytes[position]) + ", not " +
                          Hex2(*form.item));
        }
        // The text starts after the item byte. It may be empty for a whole text but not for a
        // part.
        return ScanText(form, bytes, size, position + 1, kLongestReplyText, form.body == ReplyBody::Text);
    }
    case ReplyBody::PlainText:
        return ScanText(form, bytes, size, position, kLongestReplyText, true);
    case ReplyBody::Framed: {
        const ReplyScan scan = ScanText(form, bytes, size, position, kLongestFramePayload, true);
        // The difference is the payload without header and NUL. With the one-byte header, a 5-byte
        // reply carries 5 - 1 - 1 = 3 bytes and is refused; 6 bytes carry the needed four.
        if (scan.state == ReplyState::Complete && scan.length - 1 - position < 4) {
            return Refuse(std::string("the ") + form.name + " ends before its four value bytes");
        }
        return scan;
    }
    }
    return Refuse("no reply form");
}

void CCommandWatch::Begin() {
    written.clear();
    ask = Ask::Unknown;
    // Must be saved before the next line clears it, or an ACK in the new exchange would not be
    // recognised.
    lastAskedPart = askedPart;
    askedPart = false;
}

// The commands are parsed again from the first byte on each call, so one that arrives in several
// writes is recognised once it is whole.
void CCommandWatch::Wrote(const uint8_t* data, size_t size) {
    if (data != nullptr && size > 0) {
        written.insert(written.end(), data, data + size);
    }
    Decide();
}

void CCommandWatch::Decide() {
    // Set first, so that each early return below leaves the exchange Unknown.
    ask = Ask::Unknown;
    askedPart = false;
    size_t replies = 0;
    size_t position = 0;
    while (position < written.size()) {
        const Parsed parsed = NextCommand(written.data() + position, written.size() - position, lastAskedPart);
        if (parsed.outcome != Parse::Done) {
            return; // incomplete, or bytes the table does not know
        }
        if (parsed.answered) {
            ++replies;
            form = parsed.form;
        }
        // A finished command is at least one byte long and never longer than what is left, so the
        // loop ends within the written bytes.
        position += parsed.length;
    }
    // One form cannot describe two replies, so several answered commands in one exchange stay
    // Unknown. Unanswered commands beside a single request do no harm.
    if (replies > 1 || written.empty()) {
        return;
    }
    ask = replies == 1 ? Ask::Reply : Ask::NoReply;
    askedPart = ask == Ask::Reply && form.body == ReplyBody::TextPart;
}

} // namespace prnif
