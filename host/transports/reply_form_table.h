// The printer's reply forms and which one each command asks for: a transport that
// sees the command bytes it wrote knows the reply's form, ends the reply at its
// last byte and refuses bytes that are not one well-formed reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace prnif {

// What follows the reply's header.
enum class ReplyBody {
    Nothing,   // NUL at once: the acknowledgement of entry into user setting mode
    Number,    // item digits, 0x1F, value digits (at most 32 bits), NUL
    ByteValue, // item digits, 0x1F, one raw value byte, NUL
    Text,      // item code, text, NUL
    TextPart,  // 0x40 (last part) or 0x41 (more follow), item code, text of one byte or more, NUL
    PlainText, // text, NUL: the answer to a real-time mode change
    Framed,    // after '_': at least four payload bytes, none of them zero, then NUL
};

struct ReplyForm {
    ReplyBody body = ReplyBody::Nothing;
    uint8_t header[2] = {0, 0};
    size_t headerLength = 2; // 1 for the '_' frame
    // Number and ByteValue: the item number the reply must carry; Text and
    // TextPart: the item code.
    std::optional<uint8_t> item;
    const char* name = ""; // e.g. "USB class reply", for messages
};

enum class ReplyState {
    Incomplete, // a prefix of the form: more must come
    Complete,   // the form ends at `length`
    Refused,    // these bytes cannot be the start of this reply
};

struct ReplyScan {
    ReplyState state = ReplyState::Incomplete;
    size_t length = 0;  // Complete: the reply's length
    std::string reason; // Refused: why, in the printer's terms
};

// Looks at the bytes received so far for one reply of `form`.
ReplyScan ScanReply(const ReplyForm& form, const uint8_t* bytes, size_t size);

// The longest text an item carries in a text reply; a longer one is no reply of this printer.
inline constexpr size_t kLongestReplyText = 255;
// The most payload bytes a '_' frame carries.
inline constexpr size_t kLongestFramePayload = 16;

// Follows the command bytes a host writes for one exchange and tells which
// reply, if any, they ask for.
class CCommandWatch {
public:
    // What the bytes written since Begin ask for.
    enum class Ask {
        Unknown, // nothing yet, an incomplete command, a command the table does not know, or two replies
        NoReply, // commands that are not answered
        Reply,   // exactly one reply, of Form()
    };

    // A new exchange: the bytes of the last one are forgotten.
    void Begin();
    void Wrote(const uint8_t* data, size_t size);
    Ask Asked() const { return ask; }
    const ReplyForm& Form() const { return form; }

private:
    void Decide();

    std::vector<uint8_t> written;
    Ask ask = Ask::Unknown;
    ReplyForm form;
    // Item 'A' comes in parts: an acknowledgement (0x06) after a part asks for the next one.
    bool lastAskedPart = false;
    bool askedPart = false;
};

} // namespace prnif
