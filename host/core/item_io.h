// Reading and writing one item through the library, by its catalogue row: the
// record's field is found by offset and size, the write goes to the export the
// row names. Nothing here names an item.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/item_catalogue.h"
#include "core/item_values.h"
#include "core/printer_link.h"
#include "core/setting_mode_session.h"

namespace prnif::core {

// Reads items one at a time; the security items come in one exchange, which
// is made once per reader. The security record holds every secret and is
// wiped when the reader goes.
class CItemReader {
public:
    explicit CItemReader(CPrinterLink& link, int infoVariant = 0);
    ~CItemReader();
    CItemReader(const CItemReader&) = delete;
    CItemReader& operator=(const CItemReader&) = delete;

    // The library's result; `out` holds the value on PRNIF_OK. A separated
    // text is read as the printer's raw reply, which must be the item's whole
    // reply: otherwise PRNIF_ERR_MALFORMED_REPLY, and `detail` says what came.
    int32_t Read(const ItemRow& row, Value& out, std::string* detail = nullptr);
    // Forgets the security record, so that the next security item is asked again.
    void Forget();

private:
    int32_t ReadOne(const ItemRow& row, Value& out, std::string* detail);
    CPrinterLink& link;
    int infoVariant;
    BluetoothSecuritySettings security{};
    bool securityRead = false;
    int32_t securityResult = PRNIF_OK;
};

// What a failed read really met, when the printer did send something after
// `receivedBefore` (the guard's BytesReceived before the call): item A in more
// parts than the library reads, bytes that are no reply, a reply cut before
// its NUL. Returns the result to report (PRNIF_ERR_UNEXPECTED_REPLY or
// PRNIF_ERR_MALFORMED_REPLY then) and sets `detail`; otherwise returns
// `result` and leaves `detail` alone. `secret`: no reply byte is shown.
int32_t ExplainReadFailure(const CExchangeGuard& guard, int32_t result, uint64_t receivedBefore, bool itemA,
                           bool secret, std::string& detail);

// Checks that the last reply was Bluetooth item `code`'s whole text reply:
// '7' 'J' CODE, `textLength` bytes of text, NUL, and nothing more. The library
// hands the text over without looking at either end. Empty on success, else
// what came instead (its bytes unless `secret`).
std::string CheckTextReply(const CExchangeGuard& guard, uint8_t code, size_t textLength, bool secret);

// One library call that writes `value` to an item of the interface record.
int32_t WriteItem(PrnifHandle handle, const ItemRow& row, const Value& value);

// The security items go in one write of the whole record: the record is read,
// the given items changed, and written back. `read` gets the read's result.
// The write is one command per item, R to X in turn, each sent as it is: with
// `guard` (the link's), `sent` gets for each of `items` how much of its
// command the line took, so that a write cut short says which items went out.
int32_t WriteSecurityItems(PrnifHandle handle, const std::vector<std::pair<const ItemRow*, Value>>& items,
                           int32_t* read = nullptr, const CExchangeGuard* guard = nullptr,
                           std::vector<Sent>* sent = nullptr);

} // namespace prnif::core
