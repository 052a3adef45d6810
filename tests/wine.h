// Running a Windows build of tumble under Wine, for the tests.
//
// Each run gets a Wine prefix of its own.  Wine's helper processes
// (wineserver and the programs it starts) do not belong to the test's
// process group, so killing that group does not end them: the prefix's
// destructor ends them with `wineserver -k` for that prefix, then removes it.
#pragma once

#include "harness.h"

#include <string>
#include <vector>

namespace harness {

class WinePrefix {
public:
    // A new, initialised prefix in a temporary directory (a copy of one
    // made once, beside the test tools).
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    const std::string &path() const { return dir_.path(); }
    // What a Wine run in this prefix needs in its environment: the prefix,
    // and Wine's own messages silenced (Debian's wine wrapper prints a hint
    // about 32-bit Wine on stderr unless WINEDEBUG holds -all).
    std::vector<std::string> env() const;

private:
    TempDir dir_;
};

// True when the program at `path` is a Windows program (a .exe).
bool is_windows_program(const std::string &path);

// The command that runs the program at `path` with `args`: the program
// itself, or Wine running it.
std::vector<std::string> program_command(const std::string &path,
                                         const std::vector<std::string> &args = {});

}  // namespace harness
