# make run: install what the two programs need, build only them, start the menu.
# make test: install everything, build everything (the page too), run every test.
# make web: the page in build-web/, for any static file server.
# make test SANITIZE=1: the same under ASan and UBSan.
# make deb SPEAKERFX_DEB_MAINTAINER='Name <address>': the Debian packages.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
export SPEAKERFX_DEB_MAINTAINER

ifeq ($(SANITIZE),1)
BUILD_DIR := build-sanitize
CMAKE_FLAGS += -DSPEAKERFX_SANITIZE=ON -DSPEAKERFX_BENCH=OFF
endif

# Progress lines only, without the "Entering directory" of the make cmake runs.
QUIET_MAKE = -- --no-print-directory
BUILD = cmake --build $(BUILD_DIR) -j $(JOBS)
PROGRAMS = --target speakerfx speakerfx-render
# A new build folder for the programs alone leaves the tests out (their
# libraries may not be installed); an existing one keeps its choice.
CONFIGURE_PROGRAMS = if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS); \
  else cmake -S . -B $(BUILD_DIR) -DSPEAKERFX_TESTS=OFF -DSPEAKERFX_BENCH=OFF $(CMAKE_FLAGS); fi >/dev/null

.PHONY: all deps test-deps programs configure build run test fuzz memcheck bench install deb clean web

all: build

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps test

programs: deps
	@$(CONFIGURE_PROGRAMS)
	@$(BUILD) $(PROGRAMS) $(QUIET_MAKE)

configure: test-deps
	@cmake -S . -B $(BUILD_DIR) -DSPEAKERFX_TESTS=ON -DSPEAKERFX_BENCH=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@$(BUILD) $(QUIET_MAKE)

run: programs
	@$(BUILD_DIR)/speakerfx

# The page too, for its tests in the browser (not under the sanitizers).
test: build
	@$(if $(filter 1,$(SANITIZE)),,$(MAKE) --no-print-directory web)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# make web: the page in build-web/ (any static file server serves it).
WEB_DIR ?= build-web
WEB_BUILD_DIR ?= build-web-cmake
web:
	@scripts/install-deps web
	@NODE_PATH=/usr/share/nodejs cmake -S . -B $(WEB_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
	  -DSPEAKERFX_PAGE_DIR=$(CURDIR)/$(WEB_DIR) >/dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD_DIR) -j $(JOBS) $(QUIET_MAKE)
	@scripts/page-size $(WEB_DIR)

fuzz:
	@scripts/install-deps fuzz
	@scripts/run-fuzz

# Leak and memory errors in a render, under valgrind.
memcheck: build
	@scripts/install-deps checks
	@scripts/check-valgrind $(BUILD_DIR)

bench: build
	@scripts/install-deps bench
	@scripts/run-bench

install: programs
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Two packages, speakerfx (the menu) and speakerfx-render, in $(BUILD_DIR).
ifneq ($(filter deb,$(MAKECMDGOALS)),)
ifeq ($(strip $(SPEAKERFX_DEB_MAINTAINER)),)
$(error make deb needs SPEAKERFX_DEB_MAINTAINER, the packages' maintainer as 'Name <address>')
endif
endif
deb:
	@m=$$SPEAKERFX_DEB_MAINTAINER; [ "$$(printf '%s' "$$m" | wc -l)" -eq 0 ] && \
	  printf '%s\n' "$$m" | grep -Eq '^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$$' || \
	  { echo "make deb: SPEAKERFX_DEB_MAINTAINER is not 'Name <address>' with a real mail domain" >&2; exit 2; }
	@scripts/install-deps deb
	@$(CONFIGURE_PROGRAMS)
	@cmake -S . -B $(BUILD_DIR) -DSPEAKERFX_DEB_MAINTAINER="$$SPEAKERFX_DEB_MAINTAINER" >/dev/null
	@$(BUILD) $(PROGRAMS) $(QUIET_MAKE)
	@cd $(BUILD_DIR) && rm -f speakerfx_*.deb speakerfx-render_*.deb && cpack -G DEB

clean:
	@rm -rf build build-sanitize build-fuzz build-web build-web-cmake
