// Preloaded by the benchmarks into tumble (bench/slow_link.sh) and the floor
// (bench/run.sh): opens the display with Allegro's own window icon instead
// of tumble's, as a program that sets none would, so that what tumble's
// icon costs shows against it.
#include <dlfcn.h>

extern "C" void *allegro_icon;

namespace {

void *stock_icon = nullptr;

// Before main: Allegro's icon is still the one the library starts with.
__attribute__((constructor)) void keep_stock_icon() { stock_icon = allegro_icon; }

}  // namespace

extern "C" int set_gfx_mode(int card, int w, int h, int vw, int vh)
{
    static auto real =
        reinterpret_cast<int (*)(int, int, int, int, int)>(dlsym(RTLD_NEXT, "set_gfx_mode"));
    allegro_icon = stock_icon;
    return real(card, w, h, vw, vh);
}
