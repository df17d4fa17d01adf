// The check the tool runs on every option that names a file: a name this
// system opens as something other than a file (a reserved device name such as
// PRN on Windows) is a usage error before anything is sent.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "common/os_support.h"

namespace prnif::cli {

inline const CLI::Validator& UsableFileName() {
    static const CLI::Validator check([](std::string& name) { return FileNameProblem(name); }, "", "file name");
    return check;
}

} // namespace prnif::cli
