# The two commands of the README: `make run` and `make test`. Each does its own set-up.
.PHONY: deps build build-asan run test test-cpp test-asan test-web test-e2e test-fuzz test-node bench

JOBS ?= $(shell nproc)
BUILD_RELEASE := build/release
BUILD_ASAN := build/asan

# Every npm and node step takes the project's Node: the one that tools/install-deps put in build/node
# when the system's is missing or too old (the folder may appear only once deps has run).
export PATH := $(CURDIR)/build/node/bin:$(PATH)

deps:
	@tools/install-deps

# The CMake build builds the page itself.
build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# Only the two programs (and what they need), not the tests and benchmarks.
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target recollectar recollectar-mcp
	$(BUILD_RELEASE)/desktop/recollectar

test-cpp: build
	ctest --preset release

test-asan: build-asan
	ctest --preset asan

test-web: deps
	npx vitest run --passWithNoTests

test-e2e: build
	RECOLLECTAR_BUILD_DIR=$(CURDIR)/$(BUILD_RELEASE) tools/run-e2e

test-fuzz: deps
	@if [ -x tools/run-fuzz ]; then tools/run-fuzz; fi

# The set-up on a machine whose Node is too old for the page's tools.
test-node: deps
	tools/test-old-node

test: test-cpp test-asan test-web test-e2e test-fuzz test-node

bench: build
	@if [ -x tools/run-bench ]; then tools/run-bench; fi
