// The settings page's files (host/web/page), embedded into the tool at build
// time so that the page needs no file, network or download at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace prnif::web {

struct PageAsset {
    const char* name; // file name, e.g. "app.js"
    const unsigned char* data;
    size_t size;
};

// The file of that name, or null.
const PageAsset* FindPageAsset(std::string_view name);

} // namespace prnif::web
