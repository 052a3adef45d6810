// Reading an apitrace dump and checking it against the calls tumble must make.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace callstream {

// One call as `apitrace dump` prints it: number, function, argument values.
struct Call {
    long no = 0;
    std::string name;
    std::vector<std::string> args;
};

// Parses the text of `apitrace dump --color=never --multiline=no`.
std::vector<Call> parse_dump(const std::string &text);

// The calls tumble must make, frame after frame: in set-up, the GL state;
// then per frame the camera, the pyramid, the cube, glFlush and the swap.
std::vector<Call> expected_setup();
std::vector<Call> expected_frame(int frame);  // its angles are 5 * frame, wrapped

struct Verdict {
    std::optional<std::string> difference;  // the first one, said so a developer can act
    int frames = 0;                         // complete frames that matched
};

// Checks the program's part of a recorded stream: from the end of
// AllegroGL's own start-up to the last presented frame, every call is the
// next expected one (calls that only the libraries make are passed over),
// and nothing of the program's follows the last frame.
Verdict check(const std::vector<Call> &calls);

std::string show(const Call &c);

}  // namespace callstream
