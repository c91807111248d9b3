# Front door. `make run` and `make test` are all a newcomer needs on Debian 12.
SAMPLE_DIR := resources/sample
JOBS ?= $(shell nproc)

.PHONY: deps build run test install package deb screenshot icons format-check bench fuzz asan tsan clean \
	windows windows-test windows-package

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Starts the program from the folder that holds the sample photograph.
run: build
	cd $(SAMPLE_DIR) && $(CURDIR)/build/src/app/tarnwell

test: build
	ctest --preset release -j $(JOBS)

# A per-user install by default: the program in ~/.local/bin, its settings file beside it.
PREFIX ?= $(HOME)/.local
install: build
	cmake --install build --prefix $(PREFIX)

# The portable folder as build/Tarnwell-<version>-Linux.tar.gz.
package: build
	cd build && cpack

# build-deb/tarnwell_<version>-<revision>_<arch>.deb, the package for everyone on the
# machine, built with Debian's hardening flags and checked by lintian. DEB_RELEASE is
# the package's revision (1); a rebuild for an upgrade takes the next one.
DEB_RELEASE ?= 1
DEB_FLAG = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	scripts/install-deps.sh deb
	cmake --preset deb -DTARNWELL_DEB_RELEASE=$(DEB_RELEASE) \
		"-DCMAKE_CXX_FLAGS=$$($(DEB_FLAG) CPPFLAGS) $$($(DEB_FLAG) CXXFLAGS)" \
		"-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAG) LDFLAGS)"
	cmake --build --preset deb -j $(JOBS)
	cd build-deb && cpack -G DEB
	lintian --fail-on error,warning build-deb/tarnwell_*-$(DEB_RELEASE)_*.deb

# resources/screenshot.png from the real program in Xvfb.
screenshot: build
	scripts/install-deps.sh screenshot
	scripts/screenshot.sh build resources/screenshot.png

# The icon's PNG sizes, .ico and .icns from resources/icons/tarnwell.svg.
icons:
	scripts/install-deps.sh icons
	scripts/render-icons.sh

format-check:
	scripts/install-deps.sh format
	scripts/check-format.sh

bench:
	scripts/install-deps.sh bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-benchmarks.sh build-bench

# FUZZ_SECONDS per target (default 60).
fuzz:
	scripts/install-deps.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers.sh build-fuzz $(or $(FUZZ_SECONDS),60)

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The load's decode thread and the window's thread under ThreadSanitizer.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tarnwell window_tests e2e_tests jpeg_test
	ctest --preset tsan -R 'LoadFill|WindowTest|e2e_(behaviour|load)|JpegStrips|JpegReference.*strips_'

# 64-bit Windows, cross-built with MinGW-w64 in build-windows/: Tarnwell.exe and
# the tests. The first run builds Qt, libjpeg-turbo and GoogleTest for MinGW-w64
# into ~/.cache/tarnwell/ (about half an hour on two processors); later runs
# find them there.
windows:
	scripts/install-deps.sh windows
	JOBS=$(JOBS) scripts/build-windows-toolchain.sh
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# Every test of the Windows build under Wine, in a private Xvfb and Wine prefix,
# including the real Tarnwell.exe clicked on screen and its two packages.
windows-test: windows
	scripts/wine-env.sh build-windows ctest --preset windows -j $(JOBS)

# build-windows/Tarnwell-<version>-win64.zip (portable) and
# build-windows/Tarnwell-<version>-win64-setup.exe (per-user installer).
windows-package: windows
	cd build-windows && cpack
	cmake --build --preset windows --target installer

clean:
	rm -rf build build-bench build-asan build-tsan build-fuzz build-deb build-windows
