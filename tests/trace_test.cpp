// What the real tumble sends to OpenGL and what it puts on the screen,
// recorded with apitrace under a private Xvfb and replayed with glretrace.
#include "callstream.h"
#include "harness.h"
#include "wine.h"

#include <gtest/gtest.h>
// After GoogleTest, whose own None the X headers would turn into a number.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>

using namespace harness;
using callstream::Call;

namespace {

constexpr int kWidth = display_width, kHeight = display_height;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    struct Px {
        int r, g, b;
    };
    Px at(int x, int y) const
    {
        const unsigned char *p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};

// Reads the PNM stream `glretrace -s -` writes: P6 images, one per snapshot.
std::vector<Image> read_pnm_stream(const std::string &data)
{
    std::vector<Image> out;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size()) {
            if (data[pos] == '#')
                pos = data.find('\n', pos);
            else if (std::isspace(static_cast<unsigned char>(data[pos])))
                ++pos;
            else
                break;
        }
        size_t b = pos;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos])))
            ++pos;
        return data.substr(b, pos - b);
    };
    while (pos < data.size()) {
        if (token() != "P6")
            break;
        Image img;
        img.width = std::stoi(token());
        img.height = std::stoi(token());
        token();  // maximum value, 255
        ++pos;    // the single white space before the pixels
        size_t n = static_cast<size_t>(img.width) * img.height * 3;
        if (pos + n > data.size())
            break;
        img.rgb.assign(data.begin() + pos, data.begin() + pos + n);
        pos += n;
        out.push_back(std::move(img));
    }
    return out;
}

// One recording of the real program, shared by all tests in this file.
struct Recording {
    std::unique_ptr<XServer> x;
    std::unique_ptr<Process> wm;       // for a Windows build only
    std::unique_ptr<WinePrefix> wine;  // likewise
    TempDir dir;                       // the trace's, removed with the recording
    std::string trace;
    std::string renderer;  // what Mesa reports on this server
    std::optional<int> status;
    std::string err;
    std::vector<Call> calls;
    std::vector<long> swaps;  // call number of each frame's presentation
};
Recording *rec = nullptr;

std::string run_for_output(const std::vector<std::string> &argv, const std::string &display)
{
    Process p(argv, {"DISPLAY=" + display});
    std::optional<int> st = p.wait(Seconds(120));
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        throw std::runtime_error(argv[0] + " failed: " + p.err());
    return p.out();
}

// Well over one full turn (72 frames).
constexpr int frames_to_record = 90;

// Waits until w's picture has changed `changes` times, or `timeout` has
// passed; true when it has.  Every change is at least one frame presented
// (a frame may go unseen between two looks, so there may be more), which
// holds for a program whose frames cannot be counted from inside it, as
// tumble.exe under Wine.
bool pictures_changed(Display *dpy, Window w, int changes, Seconds timeout)
{
    std::string last;
    int seen = 0;
    return poll_until(
        timeout,
        [&] {
            XImage *image = XGetImage(dpy, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
            if (!image)
                return false;
            std::string picture(image->data, static_cast<size_t>(image->bytes_per_line) * kHeight);
            XDestroyImage(image);
            if (picture != last) {
                last = std::move(picture);
                ++seen;
            }
            return seen > changes;  // the first look is no change
        },
        std::chrono::milliseconds(1));
}

class Trace : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rec = new Recording;
        rec->x = std::make_unique<XServer>(XServer::xvfb());
        rec->trace = rec->dir.path() + "/tumble.trace";
        rec->renderer = run_for_output({"/usr/bin/glxinfo", "-B"}, rec->x->display());

        // A Windows build runs under Wine, with a window manager (else Wine
        // waits for one at every window close) and a Wine prefix of its own.
        // apitrace then records the calls Wine makes for it on this side,
        // which are the program's.
        std::vector<std::string> env = {rec->x->env()};
        if (is_windows_program(tumble_path())) {
            rec->wm = start_window_manager(*rec->x, {"/usr/bin/openbox"});
            rec->wine = std::make_unique<WinePrefix>();
            for (const std::string &e : rec->wine->env())
                env.push_back(e);
        }

        // Record well over one full turn, then end with a held Esc.
        std::vector<std::string> argv = {"/usr/bin/apitrace", "trace", "-o", rec->trace};
        for (const std::string &a : program_command(tumble_path()))
            argv.push_back(a);
        Process demo(argv, env);
        std::optional<Window> w = wait_for_tumble(rec->x->dpy(), demo, Seconds(30));
        if (w) {
            pictures_changed(rec->x->dpy(), *w, frames_to_record, Seconds(60));
            hold_key(rec->x->dpy(), *w, "Escape");
        }
        rec->status = demo.wait(Seconds(30));
        rec->err = demo.err();
        rec->wine.reset();

        std::string dump = run_for_output(
            {"/usr/bin/apitrace", "dump", "--color=never", "--multiline=no", rec->trace},
            rec->x->display());
        rec->calls = callstream::parse_dump(dump);
        for (const Call &c : rec->calls)
            if (c.name == "glXSwapBuffers")
                rec->swaps.push_back(c.no);
    }

    static void TearDownTestSuite()
    {
        delete rec;
        rec = nullptr;
    }
};

// ---- Call stream ------------------------------------------------------------

TEST_F(Trace, RecordsMoreThanOneFullTurnEndedByEsc)
{
    ASSERT_TRUE(rec->status) << "the traced program did not end after Esc";
    EXPECT_TRUE(WIFEXITED(*rec->status) && WEXITSTATUS(*rec->status) == 0)
        << describe_status(*rec->status);
    EXPECT_GE(rec->swaps.size(), static_cast<size_t>(frames_to_record))
        << "too few frames recorded to cover a full turn";
}

TEST_F(Trace, EveryCallOfTheProgramIsTheExpectedOne)
{
    callstream::Verdict v = callstream::check(rec->calls);
    EXPECT_FALSE(v.difference) << *v.difference;
    EXPECT_GE(v.frames, frames_to_record);
    EXPECT_EQ(static_cast<size_t>(v.frames), rec->swaps.size());
}

// The checker itself, on the real recording with one plausible mistake
// planted: each must be caught, and reported where it was planted.
struct Plant {
    const char *name;
    std::function<void(std::vector<Call> &)> mutate;
    const char *reported;
};
void PrintTo(const Plant &p, std::ostream *os) { *os << p.name; }

// Index of the n-th call named `name` after the frame_th swap (-1: set-up).
size_t nth_in_frame(const std::vector<Call> &calls, int frame, const std::string &name, int n)
{
    int swaps = -1;
    size_t i = 0;
    while (i < calls.size() && calls[i].name != "glColor4fv")
        ++i;
    for (; i < calls.size(); ++i) {
        if (swaps == frame && calls[i].name == name && n-- == 0)
            return i;
        if (calls[i].name == "glXSwapBuffers")
            ++swaps;
        if (swaps == -1 && calls[i].name == "glMatrixMode")
            swaps = 0;  // the first frame begins with the camera
    }
    throw std::runtime_error("no such call in the recording");
}

class Checker : public Trace, public testing::WithParamInterface<Plant> {};

TEST_P(Checker, CatchesAPlantedMistake)
{
    std::vector<Call> calls = rec->calls;
    GetParam().mutate(calls);
    callstream::Verdict v = callstream::check(calls);
    ASSERT_TRUE(v.difference) << "the mistake went unnoticed";
    EXPECT_NE(v.difference->find(GetParam().reported), std::string::npos) << *v.difference;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, Checker,
    testing::Values(
        Plant{"AngleWrapsTo360",
              [](std::vector<Call> &c) { c[nth_in_frame(c, 72, "glRotatef", 0)].args[0] = "360"; },
              "frame 72, call 8: expected glRotatef(0, 1, 0, 0)"},
        Plant{"MissingColourCall",
              [](std::vector<Call> &c) { c.erase(c.begin() + nth_in_frame(c, 3, "glColor3f", 4)); },
              "frame 3"},
        Plant{"ShapesSwapped",
              [](std::vector<Call> &c) {
                  c[nth_in_frame(c, 0, "glTranslatef", 0)].args[0] = "1.5";
                  c[nth_in_frame(c, 0, "glTranslatef", 1)].args[0] = "-1.5";
              },
              "frame 0, call 7"},
        Plant{"WrongClearColour",
              [](std::vector<Call> &c) { c[nth_in_frame(c, -1, "glClearColor", 2)].args[3] = "1"; },
              "set-up, call 9"},
        Plant{"AlphaLeftWritable",
              [](std::vector<Call> &c) {
                  c.erase(c.begin() + nth_in_frame(c, -1, "glColorMask", 1));
              },
              "set-up, call 7: expected glColorMask"},
        Plant{"StateSetAgain",
              [](std::vector<Call> &c) {
                  size_t i = nth_in_frame(c, 5, "glFlush", 0);
                  c.insert(c.begin() + i, Call{0, "glEnable", {"GL_DEPTH_TEST"}});
              },
              "frame 5"},
        Plant{"CallAfterTheLastFrame",
              [](std::vector<Call> &c) { c.push_back(c[nth_in_frame(c, 0, "glClear", 0)]); },
              "after the last frame"}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- Frame images -----------------------------------------------------------

// Where a point of a shape lands on the 640x480 picture: the shape's
// rotation, its place 6 units in, the square frustum and the full viewport.
struct Pixel {
    int x, y;
};
Pixel project(const double p[3], double tx, char axis, int degrees)
{
    double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double x = p[0], y = p[1], z = p[2];
    if (axis == 'x') {
        double y2 = y * c - z * s, z2 = y * s + z * c;
        y = y2;
        z = z2;
    } else {
        double x2 = x * c + z * s, z2 = -x * s + z * c;
        x = x2;
        z = z2;
    }
    x += tx;
    z -= 6;
    double nx = x / -z, ny = y / -z;
    return {static_cast<int>(std::lround((nx + 1) / 2 * kWidth)),
            static_cast<int>(std::lround((1 - ny) / 2 * kHeight))};
}

struct Rgb {
    const char *name;
    int r, g, b;
};
constexpr Rgb kBackground{"background", harness::kBackground.r, harness::kBackground.g,
                          harness::kBackground.b};
constexpr Rgb kRed{"red", 255, 0, 0}, kGreen{"green", 0, 255, 0}, kBlue{"blue", 0, 0, 255},
    kYellow{"yellow", 255, 255, 0}, kMagenta{"magenta", 255, 0, 255};

::testing::AssertionResult near(const Image &img, Pixel p, const Rgb &want, int tolerance,
                                const std::string &what)
{
    Image::Px got = img.at(p.x, p.y);
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << " at (" << p.x << ", " << p.y << "): expected " << want.name << " (" << want.r
           << ", " << want.g << ", " << want.b << ") within " << tolerance << ", got (" << got.r
           << ", " << got.g << ", " << got.b << ")";
}

// A point on a pyramid side, 80 % of the way to one corner from the side's
// centre: smooth shading makes it that corner's colour, nearly pure.
struct Probe {
    double corner[3];
    Rgb colour;
    const char *what;
};

struct View {
    int angle;
    Rgb cube_face;            // the face turned to the viewer
    const char *pyramid;      // how the pyramid should look
    std::vector<Probe> side;  // corners of the side seen best
};
void PrintTo(const View &v, std::ostream *os) { *os << v.angle << " degrees"; }

// The side facing the viewer at 0, 90 and 270 degrees is the front one (at
// 270 from the inside, through the open base); at 180 it is the back one.
const std::vector<Probe> kFront = {{{0, 1, 0}, kRed, "apex"},
                                   {{-1, -1, 1}, kGreen, "front-left base corner"},
                                   {{1, -1, 1}, kBlue, "front-right base corner"}};
const std::vector<Probe> kBack = {{{0, 1, 0}, kRed, "apex"},
                                  {{1, -1, -1}, kGreen, "back-right base corner"},
                                  {{-1, -1, -1}, kBlue, "back-left base corner"}};

// Replays the recording up to the frame showing `angle`, one turn in: the
// replay of the very first frame is not reliable.
const Image &frame_image(int angle)
{
    static std::map<int, Image> images;
    if (images.empty()) {
        std::string calls;
        for (int a : {0, 90, 180, 270}) {
            size_t frame = 72 + a / 5;
            if (frame >= rec->swaps.size())
                throw std::runtime_error("recording too short for the frame images");
            calls += (calls.empty() ? "" : ",") + std::to_string(rec->swaps[frame]);
        }
        std::vector<Image> got = read_pnm_stream(run_for_output(
            {"/usr/bin/glretrace", "-s", "-", "-S", calls, rec->trace}, rec->x->display()));
        if (got.size() != 4)
            throw std::runtime_error("glretrace gave " + std::to_string(got.size()) +
                                     " images, not 4");
        for (int i = 0; i < 4; ++i)
            images[90 * i] = std::move(got[i]);
    }
    return images.at(angle);
}

class Frame : public Trace, public testing::WithParamInterface<View> {
protected:
    void SetUp() override
    {
        if (rec->renderer.find("llvmpipe") == std::string::npos)
            GTEST_FAIL() << "frame images are tuned for Mesa's llvmpipe; this server reports:\n"
                         << rec->renderer;
    }
};

TEST_P(Frame, ShowsTheShapesAsTurned)
{
    const View &v = GetParam();
    const Image &img = frame_image(v.angle);
    ASSERT_EQ(img.width, kWidth);
    ASSERT_EQ(img.height, kHeight);

    for (Pixel p : {Pixel{10, 10}, Pixel{630, 10}, Pixel{10, 470}, Pixel{630, 470}, Pixel{320, 240},
                    Pixel{320, 60}})
        EXPECT_TRUE(near(img, p, kBackground, 3, "background"));

    // The cube, right of centre: its centre shows the face turned to us.
    EXPECT_TRUE(near(img, {400, 240}, v.cube_face, 24, "cube's facing side"));

    // The pyramid, left of centre.
    for (const Probe &probe : v.side) {
        double centroid[3] = {0, 0, 0};
        for (const Probe &q : v.side)
            for (int k = 0; k < 3; ++k)
                centroid[k] += q.corner[k] / 3;
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = centroid[k] + 0.8 * (probe.corner[k] - centroid[k]);
        Pixel px = project(p, -1.5, 'x', v.angle);
        EXPECT_LT(px.x, 320);
        EXPECT_TRUE(near(img, px, probe.colour, 64, std::string(v.pyramid) + ", " + probe.what));
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, Frame,
                         testing::Values(View{0, kRed, "apex up, front side to the viewer", kFront},
                                         View{90, kBlue, "apex toward the viewer", kFront},
                                         View{180, kYellow, "upside down", kBack},
                                         View{270, kMagenta, "open base toward the viewer",
                                              kFront}),
                         [](const auto &i) { return std::to_string(i.param.angle); });

// Pixels in a row or column of `img` that are near `c`.
int count_run(const Image &img, Pixel from, int dx, int dy, const Rgb &c)
{
    int n = 0;
    for (Pixel p = from; p.x >= 0 && p.x < img.width && p.y >= 0 && p.y < img.height;
         p.x += dx, p.y += dy)
        if (near(img, p, c, 24, ""))
            ++n;
    return n;
}

TEST_F(Trace, PictureIsStretchedSidewaysByFourThirds)
{
    if (rec->renderer.find("llvmpipe") == std::string::npos)
        GTEST_FAIL() << "not llvmpipe:\n" << rec->renderer;
    const Image &img = frame_image(0);
    // The cube's square front face, seen straight on at angle 0.
    const double left[3] = {-1, 0, 1}, right[3] = {1, 0, 1}, top[3] = {0, 1, 1},
                 bottom[3] = {0, -1, 1};
    int want_w = project(right, 1.5, 'y', 0).x - project(left, 1.5, 'y', 0).x;
    int want_h = project(bottom, 1.5, 'y', 0).y - project(top, 1.5, 'y', 0).y;
    int w = count_run(img, {0, 240}, 1, 0, kRed);
    int h = count_run(img, {416, 0}, 0, 1, kRed);
    EXPECT_NEAR(w, want_w, 3);
    EXPECT_NEAR(h, want_h, 3);
    ASSERT_GT(h, 0);
    EXPECT_NEAR(static_cast<double>(w) / h, 4.0 / 3.0, 0.05) << w << "x" << h;
}

}  // namespace
