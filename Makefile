# make run: install what is missing, build, start the menu.
# make test: the same, then every test.   make test SANITIZE=1: under ASan and UBSan.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

ifeq ($(SANITIZE),1)
BUILD_DIR := build-sanitize
CMAKE_FLAGS += -DSPEAKERFX_SANITIZE=ON -DSPEAKERFX_BENCH=OFF
endif

.PHONY: all deps configure build run test fuzz memcheck bench install deb clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/speakerfx

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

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

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

deb: build
	@scripts/install-deps deb
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	@rm -rf build build-sanitize build-fuzz
