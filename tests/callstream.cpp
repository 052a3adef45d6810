#include "callstream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace callstream {

namespace {

// Splits "a = 1, b = {2, 3}, c = GL_X" at top-level commas and keeps the values.
std::vector<std::string> split_args(const std::string &s)
{
    std::vector<std::string> out;
    int depth = 0;
    bool quoted = false;
    std::string cur;
    auto flush = [&] {
        // Leading blanks go, and a piece of nothing but blanks adds no entry, so an empty argument
        // list gives an empty vector rather than one empty string.
        size_t b = cur.find_first_not_of(' ');
        if (b != std::string::npos) {
            std::string a = cur.substr(b);
            size_t eq = a.find(" = ");
            out.push_back(eq == std::string::npos ? a : a.substr(eq + 3));
        }
        cur.clear();
    };
    for (char ch : s) {
        if (ch == '"')
            quoted = !quoted;
        // Braces and parentheses share one depth count, and a comma splits only at depth 0 outside
        // quotes: "a = 1, b = {2, 3}" gives "1" and "{2, 3}".
        if (!quoted && (ch == '{' || ch == '('))
            ++depth;
        if (!quoted && (ch == '}' || ch == ')'))
            --depth;
        if (!quoted && depth == 0 && ch == ',') {
            flush();
            continue;
        }
        cur += ch;
    }
    // No comma follows the last argument, so it is still in cur here.
    flush();
    return out;
}

bool as_number(const std::string &s, double &v)
{
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The whole string must be a number: "0.5" is one, "GL_BACK" is not. The empty string needs
    // its own test, since for it end equals the start and the second condition alone would hold.
    return !s.empty() && end == s.c_str() + s.size();
}

// "GL_A | GL_B" equals "GL_B | GL_A": apitrace orders bits its own way.
std::set<std::string> bits(const std::string &s)
{
    std::set<std::string> out;
    std::stringstream in(s);
    std::string tok;
    while (in >> tok)
        if (tok != "|")
            out.insert(tok);
    return out;
}

// Numbers compare by value, exactly and with no tolerance, so "1" equals "1.0". If either side is
// not a number, both are compared as sets of words; a single constant is a set of one.
bool same_value(const std::string &want, const std::string &got)
{
    double a, b;
    if (as_number(want, a) && as_number(got, b))
        return a == b;
    return bits(want) == bits(got);
}

// A swap's arguments are pointers and drawables: only its name is checked.
bool matches(const Call &want, const Call &got)
{
    if (want.name != got.name)
        return false;
    // Must come before the argument count is compared: expected_frame() lists the swap without
    // arguments.
    if (want.name == "glXSwapBuffers")
        return true;
    if (want.args.size() != got.args.size())
        return false;
    for (size_t i = 0; i < want.args.size(); ++i)
        if (!same_value(want.args[i], got.args[i]))
            return false;
    return true;
}

// Calls only the libraries make between the program's own: context and
// configuration queries.  Everything else in the program's stretch is checked.
bool library_only(const Call &c)
{
    // rfind() with position 0 can match only at the start, so this is a prefix test. The swap is
    // kept out of it because it ends every expected frame and has to be matched.
    return (c.name.rfind("glX", 0) == 0 && c.name != "glXSwapBuffers") ||
           c.name.rfind("glGet", 0) == 0;
}

// The number 0 marks a call that comes from no trace; show() then prints no "#" number.
Call call(std::string name, std::vector<std::string> args = {})
{
    return Call{0, std::move(name), std::move(args)};
}

// Default stream formatting drops trailing zeros: 0.5f gives "0.5" and 1.0f gives "1". The tables
// hold only values that survive this and the reading back in same_value() exactly.
std::string num(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

struct Vertex {
    float x, y, z, r, g, b;
};

}  // namespace

std::vector<Call> parse_dump(const std::string &text)
{
    std::vector<Call> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that start with a call number are calls. The cast matters because isdigit()
        // is undefined for a negative char.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        size_t sp = line.find(' ');
        size_t open = line.find('(', sp);
        if (sp == std::string::npos || open == std::string::npos)
            continue;
        // The argument list ends at the ')' that closes `open`.
        int depth = 0;
        size_t close = std::string::npos;
        bool quoted = false;
        // The count becomes 1 at `open` and returns to 0 at its partner, so in "12 f(a = {1, 2}) =
        // 3" the brace does not end the list and the result after it is ignored. A parenthesis
        // inside a quoted string is not counted.
        for (size_t i = open; i < line.size(); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            if (quoted)
                continue;
            if (line[i] == '(' || line[i] == '{')
                ++depth;
            if ((line[i] == ')' || line[i] == '}') && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos)
            continue;
        Call c;
        // atol() stops at the first character that is not a digit, here the space before the name.
        c.no = std::atol(line.c_str());
        c.name = line.substr(sp + 1, open - sp - 1);
        c.args = split_args(line.substr(open + 1, close - open - 1));
        calls.push_back(std::move(c));
    }
    return calls;
}

// The scene's numbers here (the clear colour below, the frustum, the
// shapes) are this oracle's own copy, written from what tumble must draw and
// deliberately not taken from src/scene_constants.h or the program's code:
// a mistake made there would otherwise be copied into what it is checked
// against and pass.
std::vector<Call> expected_setup()
{
    return {
        // The window's alpha, and only it, set to 1 in both buffers, the
        // clear colour and the draw buffer put back as they were, and alpha
        // kept from the frames' writes, so that a compositor shows it opaque.
        call("glColorMask", {"GL_FALSE", "GL_FALSE", "GL_FALSE", "GL_TRUE"}),
        call("glClearColor", {"0", "0", "0", "1"}),
        call("glDrawBuffer", {"GL_FRONT_AND_BACK"}),
        call("glClear", {"GL_COLOR_BUFFER_BIT"}),
        call("glDrawBuffer", {"GL_BACK"}),
        call("glClearColor", {"0", "0", "0", "0"}),
        call("glColorMask", {"GL_TRUE", "GL_TRUE", "GL_TRUE", "GL_FALSE"}),
        call("glEnable", {"GL_COLOR_MATERIAL"}),
        call("glClearColor", {"0", "0.5", "0", "0.5"}),
        call("glShadeModel", {"GL_SMOOTH"}),
        call("glEnable", {"GL_DEPTH_TEST"}),
        call("glHint", {"GL_PERSPECTIVE_CORRECTION_HINT", "GL_NICEST"}),
    };
}

std::vector<Call> expected_frame(int frame)
{
    // Frames count from 0, so the first is expected at angle 0, frame 71 at 355 and frame 72 at 0
    // again.
    const std::string angle = std::to_string(5 * (frame % 72));

    // The pyramid's sides, apex first, a colour before every vertex.
    // clang-format off
    static const Vertex pyramid[12] = {
        {0, 1, 0, 1, 0, 0},   {-1, -1, 1, 0, 1, 0},  {1, -1, 1, 0, 0, 1},    // front
        {0, 1, 0, 1, 0, 0},   {1, -1, 1, 0, 0, 1},   {1, -1, -1, 0, 1, 0},   // right
        {0, 1, 0, 1, 0, 0},   {1, -1, -1, 0, 1, 0},  {-1, -1, -1, 0, 0, 1},  // back
        {0, 1, 0, 1, 0, 0},   {-1, -1, -1, 0, 0, 1}, {-1, -1, 1, 0, 1, 0},   // left
    };
    // The cube's faces: one colour, then four corners.
    struct Face {
        float r, g, b;
        float c[4][3];
    };
    static const Face cube[6] = {
        {0.5f, 0.5f, 1, {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}}},      // top
        {1, 0.5f, 0, {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}}},     // bottom
        {1, 0, 0, {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}},            // front
        {1, 1, 0, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},        // back
        {0, 0, 1, {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}},        // left
        {1, 0, 1, {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}}},            // right
    };
    // clang-format on

    std::vector<Call> f = {
        call("glMatrixMode", {"GL_PROJECTION"}),
        call("glLoadIdentity"),
        call("glFrustum", {"-1", "1", "-1", "1", "1", "40"}),
        call("glMatrixMode", {"GL_MODELVIEW"}),
        call("glClear", {"GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT"}),
        call("glLoadIdentity"),
        call("glTranslatef", {"-1.5", "0", "-6"}),
        call("glRotatef", {angle, "1", "0", "0"}),
        call("glBegin", {"GL_TRIANGLES"}),
    };
    for (const Vertex &v : pyramid) {
        f.push_back(call("glColor3f", {num(v.r), num(v.g), num(v.b)}));
        f.push_back(call("glVertex3f", {num(v.x), num(v.y), num(v.z)}));
    }
    f.push_back(call("glEnd"));
    f.push_back(call("glLoadIdentity"));
    f.push_back(call("glTranslatef", {"1.5", "0", "-6"}));
    f.push_back(call("glRotatef", {angle, "0", "1", "0"}));
    f.push_back(call("glBegin", {"GL_QUADS"}));
    // 30 calls in all, one colour and four corners for each of six faces, where the pyramid has a
    // colour for every vertex.
    for (const Face &face : cube) {
        f.push_back(call("glColor3f", {num(face.r), num(face.g), num(face.b)}));
        for (const auto &c : face.c)
            f.push_back(call("glVertex3f", {num(c[0]), num(c[1]), num(c[2])}));
    }
    f.push_back(call("glEnd"));
    f.push_back(call("glFlush"));
    // The swap comes last, so a frame counts as complete in check() only once it is presented.
    f.push_back(call("glXSwapBuffers"));
    return f;
}

std::string show(const Call &c)
{
    std::string s = c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i)
        s += (i ? ", " : "") + c.args[i];
    s += ")";
    if (c.no)
        s = "#" + std::to_string(c.no) + " " + s;
    return s;
}

Verdict check(const std::vector<Call> &calls)
{
    Verdict v;
    // AllegroGL's start-up ends by drawing a black quad over the new
    // display and restoring the current colour with glColor4fv, which
    // tumble itself never calls.
    auto start = std::find_if(calls.begin(), calls.end(),
                              [](const Call &c) { return c.name == "glColor4fv"; });
    if (start == calls.end()) {
        v.difference = "the end of AllegroGL's start-up (glColor4fv) is not in the trace";
        return v;
    }
    // base() of a reverse iterator points one past the element found, so the range up to last_swap
    // includes the swap itself. With no swap at all it equals calls.begin(), which the test below
    // also rejects.
    auto last_swap = std::find_if(calls.rbegin(), calls.rend(), [](const Call &c) {
                         return c.name == "glXSwapBuffers";
                     }).base();
    if (last_swap <= start) {
        v.difference = "no frame was presented";
        return v;
    }

    std::vector<Call> want = expected_setup();
    size_t w = 0;
    int frame = -1;  // -1: still in set-up
    // Captures by reference, so it reports the position at the time it is called: w = 2 during
    // set-up reads "set-up, call 3".
    auto where = [&] {
        return frame < 0 ? std::string("set-up, call ") + std::to_string(w + 1)
                         : "frame " + std::to_string(frame) + ", call " + std::to_string(w + 1);
    };
    for (auto it = start + 1; it != last_swap; ++it) {
        if (library_only(*it))
            continue;
        // The next frame's list is built only when another call of the program's arrives, so a
        // trace that ends right after a swap does not leave a frame begun.
        if (w == want.size()) {
            ++frame;
            want = expected_frame(frame);
            w = 0;
        }
        if (!matches(want[w], *it)) {
            v.difference = where() + ": expected " + show(want[w]) + ", got " + show(*it);
            return v;
        }
        // Finishing set-up leaves frames at 0, as frame is still -1; finishing frame 0 makes it 1.
        // On a later difference it keeps the number of frames that matched before.
        if (++w == want.size() && frame >= 0)
            v.frames = frame + 1;
    }
    if (w != want.size()) {
        v.difference = where() + ": expected " + show(want[w]) + ", the trace ended";
        return v;
    }
    // Starts just past the last swap, so drawing that was begun but never presented is reported
    // here.
    for (auto it = last_swap; it != calls.end(); ++it)
        if (!library_only(*it)) {
            v.difference = "after the last frame: unexpected " + show(*it);
            return v;
        }
    return v;
}

}  // namespace callstream
