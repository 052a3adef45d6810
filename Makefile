# Front door for tumble.  `make run` and `make test` install the Debian
# packages that are missing (with sudo when not root), configure, build,
# and then run the demo or the whole test suite.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-win
# Downloads that outlive the build trees (Allegro's source for the Windows
# build): `make clean` leaves them.
DOWNLOAD_CACHE ?= .cache
ARM64_BUILD ?= build-arm64
TOOLKITS_BUILD ?= build-toolkits
JOBS       ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
MAKEFLAGS  += --no-print-directory
VERSION    := $(shell awk '/^project/ { print $$3; exit }' CMakeLists.txt)

# make release refuses, in one line and before anything runs, a compiler,
# its flags or a build type given from outside (the environment or make's
# command line): a release is built with the project's own flags only
# (scripts/release.sh refuses them too, for whoever calls it).
RELEASE_REFUSED = CPPFLAGS CFLAGS CXXFLAGS LDFLAGS CXX CMAKE_BUILD_TYPE
ifneq ($(filter release,$(MAKECMDGOALS)),)
  release_given := $(strip $(foreach v,$(RELEASE_REFUSED),\
    $(if $(filter environment command,$(firstword $(origin $(v)))),$(if $(value $(v)),$(v)='$(value $(v))'))))
  ifneq ($(release_given),)
    $(error release: refusing to build with $(release_given) from outside: a release is built with the project's own flags only; unset it and run make release again)
  endif
endif

# The time that stands for the build's in whatever records one (the
# packages' file times, tumble.exe's header, the zip's entries), so that the
# same commit gives the same files, byte for byte, wherever and whenever it
# is built: the commit's, which a release tarball (git archive) carries in
# data/source-date-epoch (scripts/source-date-epoch.sh works it out and
# says so, once; the make commands it starts take it from
# TUMBLE_SOURCE_DATE_EPOCH).  A SOURCE_DATE_EPOCH of the caller's wins.
# Only the targets that build get it: the tests, the benchmarks and the
# demo run as on anyone's machine.  (fontconfig, for one, dates the font
# caches it writes by it; on a machine whose fonts were installed after the
# commit, every program then finds the cache out of date and writes it
# again, and openbox, doing so, does not take on tumble's window.)
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
  ifeq ($(origin TUMBLE_SOURCE_DATE_EPOCH),undefined)
    TUMBLE_SOURCE_DATE_EPOCH := $(shell scripts/source-date-epoch.sh)
  endif
else
  TUMBLE_SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)
  ifeq ($(MAKELEVEL),0)
    $(info SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH): the caller's)
  endif
endif
export TUMBLE_SOURCE_DATE_EPOCH
unexport SOURCE_DATE_EPOCH
build windows arm64 package package-windows package-arm64: \
  export SOURCE_DATE_EPOCH := $(TUMBLE_SOURCE_DATE_EPOCH)

# What else a package could take from the machine or the person building
# it, fixed while CPack makes one: the mode of the files it writes (the
# .deb's ar members follow the umask), the time zone (the zip's entries
# carry local times) and the language.
PACKAGING = umask 022 && TZ=UTC0 LC_ALL=C.UTF-8

.PHONY: all build run check test test-sanitize lint format memcheck soak pictures icons bench bench-link \
        bench-toolkits bench-toolkits-link toolkit-programs \
        package clean \
        test-fresh windows package-windows reproducible reproducible-windows release \
        arm64 package-arm64 run-arm64 test-arm64

all: build

# Whether $(BUILD) has the tests configured: a fresh one for running or
# packaging does not (so it needs no test packages); TESTING=ON, as the
# targets that need tests pass, turns them on; once on, they stay on.
TESTING ?= $(shell grep -qx 'BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null && echo ON || echo OFF)

# Configure and build; every target below that needs binaries goes through here.
# WINDOWS_EXE, when given, adds the tests that run that tumble.exe under Wine;
# ARM64_TESTS=ON those that run the arm64 build under qemu.
build:
	scripts/deps.sh build $(if $(filter ON,$(TESTING)),test)
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=$(TESTING) \
	  $(if $(WINDOWS_EXE),-DTUMBLE_WINDOWS_EXE=$(WINDOWS_EXE)) \
	  $(if $(filter ON,$(ARM64_TESTS)),-DTUMBLE_ARM64_BUILD=$(abspath $(ARM64_BUILD)))
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tumble

# The loop for a change to the Linux program: its build and CTest suite
# only (no Wine, qemu, sanitizers or lint, also in a build that make test
# configured with them).  ARGS passes ctest options,
# e.g. make check ARGS='-R Openbox'.
check:
	$(MAKE) build TESTING=ON
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'arm64|wine' $(ARGS)

# Everything CI runs: the tests (with the Windows build's, under Wine, and
# the arm64 build's core under qemu), the tests again under the sanitizers,
# and the static checks.
test:
	scripts/deps.sh build test lint windows arm64
	$(MAKE) windows
	$(MAKE) arm64
	$(MAKE) build TESTING=ON WINDOWS_EXE=$(abspath $(WIN_BUILD))/tumble.exe ARM64_TESTS=ON
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE arm64-full
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize
	$(MAKE) lint

# Unit and end-to-end tests built with AddressSanitizer and UBSan.  The call
# stream tests are left out: apitrace's preloaded tracer and the sanitizer
# runtime cannot both come first.
test-sanitize:
	scripts/deps.sh build test
	cmake -S . -B $(ASAN_BUILD) -DTUMBLE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e'

lint:
	scripts/deps.sh build lint windows
	$(MAKE) build
	$(MAKE) windows
	scripts/lint.sh $(BUILD) $(WIN_BUILD)

format:
	scripts/deps.sh lint
	clang-format -i src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp

memcheck:
	scripts/deps.sh build test memcheck
	$(MAKE) build TESTING=ON
	scripts/memcheck.sh $(BUILD)

soak:
	scripts/deps.sh build test
	$(MAKE) build TESTING=ON
	scripts/soak.sh $(BUILD)

pictures:
	scripts/deps.sh build pictures
	$(MAKE) build
	scripts/pictures.sh $(BUILD)/tumble docs data/tumble.png src/tumble_icon.xpm src/tumble_icon_argb.inc \
	  data/icons/hicolor

# The window icons compiled into tumble, written again from data/tumble.png,
# and the desktop's icons in the smaller sizes from the 256-pixel one.
icons:
	scripts/deps.sh pictures
	scripts/icons.sh data/tumble.png src/tumble_icon.xpm src/tumble_icon_argb.inc
	scripts/theme-icons.sh data/icons/hicolor

bench:
	scripts/deps.sh build test bench
	$(MAKE) build TESTING=ON
	bench/run.sh $(BUILD) --plot $(BUILD)/bench-fps.png --markdown $(BUILD)/bench.md

# Start-up and ending over a simulated slow link (50 ms a round trip).
bench-link:
	scripts/deps.sh build test
	$(MAKE) build TESTING=ON
	bench/slow_link.sh $(BUILD)

# tumble against the same scene drawn through GLFW 3, SDL2 and freeglut:
# time to first frame and frames per second as ratios to tumble's, on the
# same machine and over the simulated 50 ms link.  BEFORE=BINARY adds
# another build of tumble to the rounds.
# They are built in a tree of their own, so that build/ never comes to need
# the toolkits' dev packages.
toolkit-programs:
	scripts/deps.sh build test bench
	cmake -S . -B $(TOOLKITS_BUILD) -DBUILD_TESTING=ON -DTUMBLE_BENCH_TOOLKITS=ON
	cmake --build $(TOOLKITS_BUILD) -j $(JOBS)
	cmake --build $(TOOLKITS_BUILD) -j $(JOBS) --target bench_toolkits

bench-toolkits: toolkit-programs
	bench/toolkits.sh $(TOOLKITS_BUILD) $(if $(BEFORE),--before $(BEFORE)) \
	  --markdown $(TOOLKITS_BUILD)/bench-toolkits.md

bench-toolkits-link: toolkit-programs
	bench/toolkits.sh $(TOOLKITS_BUILD) --rtt-ms 50 --rounds 3 $(if $(BEFORE),--before $(BEFORE)) \
	  --markdown $(TOOLKITS_BUILD)/bench-toolkits-link.md

# A .deb of the program and its debug symbols package
# (tumble-dbgsym_VERSION_ARCH.deb; cmake/MendDebs.cmake writes it beside
# CPack's .ddeb, removed here), checked by lintian and for a Depends that
# names its libraries' packages.
LINTIAN = lintian --fail-on error,warning $(if $(filter 0,$(shell id -u)),--allow-root)
package:
	scripts/deps.sh build package
	$(MAKE) build
	cd $(BUILD) && $(PACKAGING) cpack && rm -f tumble-dbgsym_*.ddeb
	$(LINTIAN) $(BUILD)/tumble_*.deb $(BUILD)/tumble-dbgsym_*.deb
	scripts/check-deb.sh $(BUILD)/tumble_*.deb

# tumble.exe for 64-bit Windows, cross-built with MinGW-w64 against a static
# Allegro built from Debian's source (kept in $(WIN_BUILD)/allegro, its
# download in $(DOWNLOAD_CACHE)/allegro).
windows:
	scripts/deps.sh windows
	scripts/allegro-win.sh $(WIN_BUILD)/allegro $(DOWNLOAD_CACHE)/allegro
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_PREFIX_PATH=$(abspath $(WIN_BUILD))/allegro/prefix -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	cmake --build $(WIN_BUILD) -j $(JOBS)

# A zip for Windows users, in one folder: tumble.exe, a README.txt for
# Windows users and the licences (tumble's, Allegro's, AllegroGL's and
# MinGW-w64's), all text in Windows line ends; tests/windows_zip_test.sh
# holds the list.  The debug information stays outside.
package-windows: windows
	cd $(WIN_BUILD) && $(PACKAGING) cpack

# Every artefact of a release (the .debs and their debug symbols for amd64
# and arm64, the Windows zip and tumble.exe.debug, the source tarball)
# built four times, as rebuilders' machines differ: fresh clones on this
# disk, on a tmpfs and as another user with one job, and the source
# tarball's tree, in folders of different names, with different time
# zones, umasks and languages, must come out the same byte for byte;
# diffoscope shows how two differ (some minutes; not part of make test).
# reproducible-windows builds the Windows ones only.
reproducible:
	scripts/deps.sh reproducible
	scripts/reproducible.sh $(DOWNLOAD_CACHE)

reproducible-windows:
	scripts/deps.sh reproducible
	scripts/reproducible.sh $(DOWNLOAD_CACHE) package-windows

# tumble for 64-bit ARM Linux (Debian's arm64), cross-built against a
# sysroot of Debian's arm64 packages kept in $(ARM64_BUILD)/sysroot.
ARM64_SYSROOT = $(abspath $(ARM64_BUILD))/sysroot
arm64:
	scripts/deps.sh arm64
	scripts/arm64-sysroot.sh $(ARM64_SYSROOT)
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DARM64_SYSROOT=$(ARM64_SYSROOT) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=ON
	cmake --build $(ARM64_BUILD) -j $(JOBS)

# Its .deb, checked by lintian and for a Depends that names its libraries'
# packages.
package-arm64: arm64
	scripts/deps.sh package
	cd $(ARM64_BUILD) && $(PACKAGING) cpack && rm -f tumble-dbgsym_*.ddeb
	$(LINTIAN) $(ARM64_BUILD)/tumble_*_arm64.deb $(ARM64_BUILD)/tumble-dbgsym_*_arm64.deb
	scripts/check-deb.sh $(ARM64_BUILD)/tumble_*_arm64.deb

# The arm64 build on your display, under qemu's user-mode emulation.
run-arm64: arm64
	qemu-aarch64 -L $(ARM64_SYSROOT) $(ARM64_BUILD)/tumble

# The end-to-end, ending and desktop tests, all of them, on the arm64 build
# under qemu (make test runs a few).
test-arm64:
	scripts/deps.sh build test arm64
	$(MAKE) arm64
	$(MAKE) build TESTING=ON ARM64_TESTS=ON
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L arm64-full

# Everything a release publishes, in $(RELEASE_DIR): the .debs for amd64
# and arm64 with their debug symbols packages, the Windows zip with
# tumble.exe.debug, the source tarball (git archive), SHA256SUMS over them
# all and the build record tumble-VERSION.buildinfo beside it.  Only from a
# clean checkout, so that the release is exactly its commit, built with the
# project's own flags (it refuses CPPFLAGS, CXXFLAGS, LDFLAGS and the like
# from the environment) in fresh folders under $(RELEASE_BUILD), with the
# arm64 sysroot and Allegro's Windows source checked against Debian's
# archive first: scripts/release.sh.
RELEASE_DIR ?= dist
RELEASE_BUILD ?= build-release
release:
	@scripts/release.sh $(RELEASE_DIR) $(RELEASE_BUILD) $(abspath $(DOWNLOAD_CACHE)) $(ARM64_SYSROOT)

# One README command run first on a brand-new Debian in a chroot (needs
# root; downloads a whole minimal system the first time):
#   make test-fresh DIST=bookworm|trixie CMD=run|test|package|package-arm64|test-arm64|...
DIST ?= bookworm
CMD  ?= test
test-fresh:
	scripts/test-fresh.sh $(DIST) $(CMD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(ARM64_BUILD) $(TOOLKITS_BUILD)
