// Applying wanted items: read, write where they differ, read back.
#include "core/apply.h"

#include <algorithm>

#include "core/item_io.h"

namespace prnif::core {
namespace {

// Marks the items a session has yet to reach.
const std::string kPending = "(pending)";

// The writes of one apply, after the printer has been read.
class CApplier {
public:
    CApplier(CPrinterLink& l, const ApplyOptions& o, ApplyReport& r, CProgress& p)
        : link(l), options(o), report(r), progress(p) {}

    // Sorts the items into unchanged, failed and to be written; a check stops there, a real run
    // hands the last kind to Write. Each result must come in with `after` holding the wanted
    // value, as Apply sets it, because it is dereferenced here.
    void Run(const PrinterReading& current) {
        for (ItemResult& result : report.items) {
            if (const Value* now = current.Find(*result.row)) {
                result.before = *now;
            }
        }
        // Pointers into report.items: nothing may add to or remove from that vector while they are
        // in use.
        std::vector<ItemResult*> toWrite;
        for (ItemResult& result : report.items) {
            // Without compare nothing was read, so `before` is empty and an item that can be
            // written goes to toWrite whatever the printer holds.
            if (options.compare && result.before && *result.before == *result.after) {
                result.outcome = Outcome::Unchanged;
            } else if (options.compare && !result.before && current.connectionLost) {
                // The link went down during the reading, so no write is tried, and `after` is
                // emptied because the printer's value is unknown.
                result.outcome = Outcome::Failed;
                result.after.reset();
                result.message = "not read: the connection was lost";
                result.result = PRNIF_ERR_CONNECTION;
            } else if (const std::string why = CannotWrite(*result.row, *result.after); !why.empty()) {
                // Nothing is sent for it, in a check as in a real run: the
                // printer keeps what it holds, which is no difference.
                result.wanted = result.after;
                // Must follow the copy to `wanted`, or the value asked for would be lost under
                // `before`.
                result.after = result.before;
                result.message = why;
                // Unless the printer could not be read: then that is the failure.
                result.outcome = result.before || !options.compare ? Outcome::Unchanged : Outcome::Failed;
                if (result.outcome == Outcome::Failed) {
                    result.message += "; the printer's value could not be read";
                    result.result = PRNIF_ERR_BAD_REQUEST;
                }
            } else {
                // Final in a check, provisional in a real run: Failed stands there until the write
                // is settled, so an item that is not reached cannot show as changed.
                result.outcome = options.check ? Outcome::Changed : Outcome::Failed;
                toWrite.push_back(&result);
            }
        }
        // An item that could not be read has no `before` and may have been marked Changed above;
        // its recorded read failure overrides that. A check ends here, before any session is
        // opened.
        if (options.check) {
            for (const auto& [name, failure] : current.failures) {
                for (ItemResult& result : report.items) {
                    if (name == result.row->name) {
                        result.outcome = Outcome::Failed;
                        result.message = failure.message;
                        result.result = failure.result;
                    }
                }
            }
            return;
        }
        // Apply's plan counted every item; now the number to write is known. Three items take 3 *
        // 2 = 6 steps with verify and 3 without it.
        progress.Replan(static_cast<int>(toWrite.size()) * (options.verify ? 2 : 1));
        if (!toWrite.empty()) {
            Write(toWrite);
        }
    }

private:
    // Runs the writes inside one session, then settles the items WriteAll did not reach: how the
    // session ended decides the reason they carry.
    void Write(const std::vector<ItemResult*>& toWrite) {
        std::vector<std::string> names;
        for (ItemResult* result : toWrite) {
            // WriteGroup and Verify replace or clear the message of each item they handle, so an
            // item that still has this marker after the session was never reached.
            result->message = kPending;
            names.push_back(result->row->name);
        }
        CSettingModeSession mode(link, names, options.sessionStep);
        SessionResult end = mode.Execute([&] { WriteAll(mode, toWrite); });
        report.interrupted = end.interrupted;
        report.note = end.note;
        if (end.code != 0 && !end.interrupted) {
            report.failure = end.failure;
        }
        // Added behind an earlier failure as "first; second", so that neither hides the other.
        if (end.leaveFailed) {
            report.failure += (report.failure.empty() ? "" : "; ") + end.leaving;
        }
        // What the session's end kept from being written.
        const std::string why = end.interrupted           ? "not written: interrupted"
                                : linkLost                ? "not written: the connection was lost"
                                : !report.failure.empty() ? "not written: " + report.failure
                                                          : "not written";
        // A stop outranks a lost link, and a lost link the session's own code, in the same order
        // as in `why`. Nothing was written for these items, so the value read before still stands
        // as `after`.
        for (ItemResult* result : toWrite) {
            if (result->message == kPending) {
                result->outcome = Outcome::Failed;
                result->after = result->before;
                result->message = why;
                result->result = end.interrupted ? PRNIF_OK : linkLost ? PRNIF_ERR_CONNECTION : end.result;
            }
            if (const ItemOutcome* outcome = mode.Find(result->row->name)) {
                result->written = outcome->sent;
            }
        }
        // Moved last, because the lines above still read from it.
        report.session = std::move(end);
    }

    // Splits the list into writes: security items in a row form one group, any other item a group
    // of its own. For bt-item-1, bt-security-r, bt-security-s and usb-class the groups hold 1, 2
    // and 1 items. This needs the list in write order, where the security items are neighbours. A
    // lost link ends the loop and leaves the rest pending.
    void WriteAll(CSettingModeSession& mode, const std::vector<ItemResult*>& toWrite) {
        for (size_t i = 0; i < toWrite.size() && !linkLost; ++i) {
            // The printer takes the security items together: one write for all of them.
            const bool security = toWrite[i]->row->write == WriteVia::Security;
            size_t last = i;
            while (security && last + 1 < toWrite.size() && toWrite[last + 1]->row->write == WriteVia::Security) {
                ++last;
            }
            const std::vector<ItemResult*> group(toWrite.begin() + static_cast<std::ptrdiff_t>(i),
                                                 toWrite.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            // One Begin covers the whole group, while WriteGroup calls End once per item, since
            // the plan counts a step for each item.
            progress.Begin("write", security ? "bluetooth security items" : toWrite[i]->row->name);
            WriteGroup(mode, group);
            i = last;
        }
    }

    // Sends the group's write, then settles each item by itself, since a security write can reach
    // some items and not others. The group must not be empty: its first item picks the way to
    // write.
    void WriteGroup(CSettingModeSession& mode, const std::vector<ItemResult*>& group) {
        std::vector<std::string> names;
        std::vector<std::pair<const ItemRow*, Value>> values;
        for (ItemResult* result : group) {
            names.push_back(result->row->name);
            // The wanted value is copied, because Verify later overwrites `after` with what the
            // printer reports.
            values.emplace_back(result->row, *result->after);
            progress.End();
        }
        const ItemRow& first = *values.front().first;
        const PrnifHandle handle = link.Handle();
        const std::string what =
            "writing " + (group.size() > 1 ? std::string("the Bluetooth security items") : std::string(first.name));
        int32_t written = PRNIF_OK;
        if (first.write == WriteVia::InterfaceSelection) {
            // Its own transaction leaves the mode: it is the last write.
            written =
                mode.TryWriteAndLeave(first.name, what, [&] { return WriteItem(handle, first, values[0].second); });
        } else {
            // Only the write itself is cut short by a stop: every written
            // item is read back, and that read always runs (bounded by the
            // reply time) so that the report says what the printer holds.
            link.Guard().SetInterruptible(true);
            if (first.write == WriteVia::Security) {
                // One command per item: a write cut short still wrote the items before the cut.
                std::vector<Sent> sent;
                // The first callback fills `sent` and the second hands it to the session, so both
                // must share the one vector.
                written = mode.TryWriteEach(
                    names, what, [&] { return WriteSecurityItems(handle, values, nullptr, &link.Guard(), &sent); },
                    [&] { return sent; });
            } else {
                written = mode.TryWrite(names, what, [&] { return WriteItem(handle, first, values[0].second); });
            }
        }
        link.Guard().SetInterruptible(false);
        // Once set it stays set: no further group is written, and Verify no longer tries to read.
        linkLost = linkLost || written == PRNIF_ERR_CONNECTION;
        PrinterReading reading;
        CItemWalk reader(link, reading, 0, false);
        for (ItemResult* result : group) {
            const ItemOutcome* outcome = mode.Find(result->row->name);
            // The error alone does not tell whether the printer changed; the session's `sent` mark
            // does. An item that was sent, or that the session has no record of, goes on to
            // Verify.
            if (written != PRNIF_OK && outcome != nullptr && !outcome->sent) {
                // Nothing that sets a value went out: the printer holds what it held.
                result->outcome = Outcome::Failed;
                result->after = result->before;
                result->message =
                    "not written: the write failed before its command went out (" + DescribeResult(written) + ")";
                // Run's plan counted a read-back for this item, so its step is ended all the same.
                if (options.verify) {
                    progress.End(); // no read-back is needed
                }
                continue;
            }
            Verify(*result, written, reader, reading);
        }
    }

    // Reads the item back: the report says what the printer holds, whatever
    // the write answered.
    void Verify(ItemResult& result, int32_t written, CItemWalk& reader, PrinterReading& reading) {
        const Value wanted = *result.after;
        result.message.clear();
        // With no read-back the write's answer decides: on PRNIF_OK `after` keeps the wanted
        // value, on an error it is emptied, because the printer may hold either value.
        if (!options.verify) {
            result.outcome = written == PRNIF_OK ? Outcome::Changed : Outcome::Failed;
            if (written != PRNIF_OK) {
                result.after = std::nullopt;
                result.message = "writing failed: " + DescribeResult(written);
                result.result = written;
            }
            return;
        }
        progress.Begin("verify", result.row->name);
        std::optional<Value> now;
        // Stands when no read is tried because the link is already lost.
        int32_t readResult = PRNIF_ERR_CONNECTION;
        std::string readFailure;
        if (!linkLost) {
            Value value;
            if (reader.Read(*result.row, value)) {
                now = value;
                readResult = PRNIF_OK;
            } else if (!reading.failures.empty()) {
                readResult = reading.failures.back().second.result;
                readFailure = reading.failures.back().second.message;
                linkLost = linkLost || reading.connectionLost;
            }
        }
        progress.End();
        result.after = now;
        // What the printer holds outranks what the write answered: a write that ended in an error
        // but took effect counts as Changed, with the error told in the message and `result` left
        // alone.
        if (now && *now == wanted) {
            result.outcome = Outcome::Changed;
            if (written != PRNIF_OK) {
                result.message =
                    "the write answered " + DescribeResult(written) + ", but the printer holds the new value";
            }
            return;
        }
        result.outcome = Outcome::Failed;
        // A write error is named ahead of whatever the read-back showed, since it came first.
        if (written != PRNIF_OK) {
            result.message = "writing failed: " + DescribeResult(written);
            result.result = written;
        } else if (now) {
            result.message = "written, but the printer reports another value";
            result.result = PRNIF_ERR_UNEXPECTED_REPLY;
        } else if (readResult != 0 && readResult != PRNIF_OK) {
            result.message = "written, but reading it back failed: " + DescribeResult(readResult);
            result.result = readResult;
        } else {
            // Reached when the read failed but its recorded failure carries PRNIF_OK: there is no
            // code to describe, so the failure's own text is used.
            result.result = PRNIF_ERR_CONNECTION;
            result.message = "written, but reading it back failed: " +
                             (readFailure.empty() ? std::string("the connection was lost") : readFailure);
        }
    }

    CPrinterLink& link;
    const ApplyOptions& options;
    ApplyReport& report;
    CProgress& progress;
    // WriteGroup and Verify set it, WriteAll stops on it, and Write takes the reason for unreached
    // items from it.
    bool linkLost = false;
};

} // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Unchanged:
        return "unchanged";
    case Outcome::Changed:
        return "changed";
    case Outcome::Failed:
        return "failed";
    }
    return "failed";
}

bool ApplyReport::Changed() const {
    return std::any_of(items.begin(), items.end(), [](const ItemResult& r) { return r.outcome == Outcome::Changed; });
}

bool ApplyReport::Failed() const {
    // An interruption counts as a failure even if no item failed; a `note` does not.
    return !failure.empty() || interrupted ||
           std::any_of(items.begin(), items.end(), [](const ItemResult& r) { return r.outcome == Outcome::Failed; });
}

ApplyReport Apply(CPrinterLink& link, const DesiredItems& wanted, const ApplyOptions& options) {
    ApplyReport report;
    report.check = options.check;
    // The report follows this order, and WriteAll relies on it to find the security items side by
    // side.
    const DesiredItems items = InWriteOrder(wanted);
    std::vector<const ItemRow*> rows;
    for (const DesiredItem& item : items) {
        rows.push_back(item.row);
        // `after` starts as the wanted value, which Run reads from there, and the outcome as
        // Failed until a later step settles it.
        report.items.push_back(
            {item.row, Outcome::Failed, std::nullopt, item.value, false, {}, std::nullopt, PRNIF_OK});
    }
    const int count = static_cast<int>(items.size());
    // Four items with compare and verify on make 4 + 4 + 4 = 12 steps; a check only reads, so 4.
    CProgress progress(options.progress, (options.compare ? count : 0) + (options.check ? 0 : count) +
                                             (options.verify && !options.check ? count : 0));
    PrinterReading current;
    if (options.compare) {
        CItemWalk reader(link, current, 0, true);
        for (const ItemRow* row : rows) {
            progress.Begin("read", row->name);
            Value value;
            if (reader.Read(*row, value)) {
                current.values.push_back({row, std::move(value)});
            }
            progress.End();
        }
        // No write has gone out yet, so `after` is whatever was read, or empty for an item that
        // has no reading.
        if (link.StopRequested()) {
            report.interrupted = true;
            for (ItemResult& result : report.items) {
                const Value* now = current.Find(*result.row);
                result.before = now != nullptr ? std::optional<Value>(*now) : std::nullopt;
                result.after = result.before;
                result.outcome = Outcome::Failed;
                result.message = "not written: interrupted";
            }
            return report;
        }
    }
    CApplier(link, options, report, progress).Run(current);
    return report;
}

} // namespace prnif::core
