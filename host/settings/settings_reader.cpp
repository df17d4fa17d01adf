// Reading a settings file's text: at most kMaxFileBytes from any file, pipe
// or standard input, and the JSON parsed with the limits of settings_file.h.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/os_support.h"
#include "settings/settings_file.h"

namespace prnif::settings {

namespace {

// "[3]", appended piece by piece: GCC 12 at -O3 warns wrongly about
// "[" + std::to_string(n).
std::string IndexKey(size_t index) {
    std::string key = "[";
    key += std::to_string(index);
    key += ']';
    return key;
}

// Builds the document from the parser's events, as nlohmann's own reader does,
// and refuses what no settings file holds while the text is read: nesting
// deeper than kMaxDepth, more than kMaxValues values, a key given twice in one
// object and a number out of range, each at its JSON path.
class CDocumentReader : public nlohmann::json::json_sax_t {
public:
    using json = nlohmann::json;

    bool null() override { return Put(json(nullptr)); }
    bool boolean(bool value) override { return Put(json(value)); }
    bool number_integer(number_integer_t value) override { return Put(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Put(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return Put(json(value)); }
    bool string(string_t& value) override { return Put(json(std::move(value))); }
    bool binary(binary_t& value) override { return Put(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override {
        Frame& frame = frames.back();
        frame.key = name;
        if (frame.node->contains(name)) {
            duplicates.push_back({Path(), "the key is given more than once (each key may appear once)"});
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) override {
        if (error.id == 406) { // a number that no double holds (1e309)
            failure = Problem{Path(), "the number " + token + " is out of range"};
            return false;
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error ..."
        std::string what = error.what();
        const size_t at = what.find(" at line ");
        what = at == std::string::npos ? what : what.substr(at + 1);
        failure = Problem{"$", "not valid JSON " + what};
        return false;
    }

    // The problems found while reading, in the order of the text.
    std::vector<Problem> Problems() const {
        std::vector<Problem> all = duplicates;
        if (failure) {
            all.push_back(*failure);
        }
        return all;
    }
    json Take() { return std::move(root); }

private:
    struct Frame {
        json* node;
        std::string key; // of the value being read, in an object
    };

    // The path of the value being read: in an array the element after the last.
    std::string Path() const {
        std::vector<std::string> keys;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& frame = frames[i];
            if (frame.node->is_array()) {
                const size_t last = frame.node->size() - (i + 1 < frames.size() ? 1 : 0);
                keys.push_back(IndexKey(last));
            } else {
                keys.push_back(frame.key);
            }
        }
        return JsonPath(keys);
    }

    bool Counted() {
        if (++values > kMaxValues) {
            failure = Problem{Path(), "the file holds more than " + std::to_string(kMaxValues) +
                                          " values; a settings file holds a few dozen"};
            return false;
        }
        return true;
    }

    json* Insert(json&& value) {
        if (frames.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *frames.back().node;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[frames.back().key];
        slot = std::move(value);
        return &slot;
    }

    bool Put(json&& value) {
        if (!Counted()) {
            return false;
        }
        Insert(std::move(value));
        return true;
    }

    bool Open(json&& container) {
        if (frames.size() >= kMaxDepth) {
            failure = Problem{Path(), "nested deeper than " + std::to_string(kMaxDepth) +
                                          " levels; a settings file is three levels deep"};
            return false;
        }
        if (!Counted()) {
            return false;
        }
        frames.push_back({Insert(std::move(container)), {}});
        return true;
    }

    bool Close() {
        frames.pop_back();
        return true;
    }

    json root;
    std::vector<Frame> frames;
    size_t values = 0;
    std::vector<Problem> duplicates;
    std::optional<Problem> failure;
};

} // namespace

// Walked without recursion, and only down to the first level too deep.
std::optional<std::string> NestedTooDeep(const nlohmann::json& document) {
    struct Pending {
        const nlohmann::json* node;
        size_t depth;
        std::vector<std::string> keys;
    };
    std::vector<Pending> pending{{&document, 1, {}}};
    while (!pending.empty()) {
        Pending here = std::move(pending.back());
        pending.pop_back();
        if (!here.node->is_structured()) {
            continue;
        }
        if (here.depth > kMaxDepth) {
            return JsonPath(here.keys);
        }
        for (auto it = here.node->begin(); it != here.node->end(); ++it) {
            std::vector<std::string> keys = here.keys;
            keys.push_back(here.node->is_array() ? IndexKey(static_cast<size_t>(std::distance(here.node->begin(), it)))
                                                 : it.key());
            pending.push_back({&*it, here.depth + 1, std::move(keys)});
        }
    }
    return std::nullopt;
}

LoadResult ParseSettingsText(const std::string& text) {
    if (text.size() > kMaxFileBytes) {
        return {std::nullopt,
                {{"$", "the file is " + std::to_string(text.size()) + " bytes; a settings file may hold at most " +
                           std::to_string(kMaxFileBytes) + " (1 MiB)"}}};
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {std::nullopt, {{"$", "the file is empty"}}};
    }
    CDocumentReader reader;
    const bool read = nlohmann::json::sax_parse(text, &reader);
    std::vector<Problem> found = reader.Problems();
    if (!read || !found.empty()) {
        return {std::nullopt, std::move(found)};
    }
    return ParseSettingsJson(reader.Take());
}

LoadResult LoadSettingsFile(const std::string& path) {
    const auto refused = [](std::string message) { return LoadResult{std::nullopt, {{"$", std::move(message)}}}; };
    const std::string tooLarge = "larger than " + std::to_string(kMaxFileBytes) +
                                 " bytes (1 MiB), the most a settings file may hold (an export is under 2 KB)";
    std::FILE* in = stdin;
    if (path != "-") {
        // A directory or a regular file that is too large is refused unread; any
        // other file is read up to the limit.
        std::error_code unknown;
        const std::filesystem::file_status status = std::filesystem::status(FilePath(path), unknown);
        if (std::filesystem::is_directory(status)) {
            return refused(path + " is a directory, not a settings file");
        }
        if (std::filesystem::is_regular_file(status)) {
            const std::uintmax_t size = std::filesystem::file_size(FilePath(path), unknown);
            if (!unknown && size > kMaxFileBytes) {
                return refused(path + " is " + tooLarge);
            }
        }
        in = OpenFileToRead(path);
        if (in == nullptr) {
            return refused("cannot read " + path + ": " + std::strerror(errno));
        }
    }
    // Room for the most that is read, so that the text is never copied while
    // it grows (untouched room costs no memory).
    std::string text;
    text.reserve(kMaxFileBytes + 1);
    char chunk[64 * 1024];
    bool failed = false;
    while (text.size() <= kMaxFileBytes) {
        const size_t wanted = std::min(sizeof chunk, kMaxFileBytes + 1 - text.size());
        const size_t got = std::fread(chunk, 1, wanted, in);
        text.append(chunk, got);
        if (got < wanted) {
            failed = std::ferror(in) != 0;
            break;
        }
    }
    const int reason = errno;
    if (in != stdin) {
        std::fclose(in);
    }
    const std::string name = path == "-" ? std::string("standard input") : path;
    if (failed) {
        return refused("cannot read " + name + ": " + std::strerror(reason));
    }
    if (text.size() > kMaxFileBytes) {
        return refused(name + " is " + tooLarge);
    }
    return ParseSettingsText(text);
}

std::vector<Problem> CheckWrites(const SettingsFile& file, const core::PlanOptions& options) {
    std::vector<Problem> problems;
    for (const core::PlanProblem& problem : core::CheckPlan(file.items, options)) {
        problems.push_back({JsonPath({core::SectionKey(problem.row->section), problem.row->fileKey}),
                            std::string(problem.row->name) + " " + problem.message, problem.forceable});
    }
    return problems;
}
} // namespace prnif::settings
