# The two commands of the README: `make run` and `make test`. Each does its own set-up.
.PHONY: deps web build build-asan run test test-cpp test-asan test-web test-e2e test-fuzz bench

JOBS ?= $(shell nproc)
BUILD_RELEASE := build/release
BUILD_ASAN := build/asan

deps:
	@tools/install-deps

web: deps
	npm run --silent build

build: web
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-asan: web
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

run: build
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

test: test-cpp test-asan test-web test-e2e test-fuzz

bench: build
	@if [ -x tools/run-bench ]; then tools/run-bench; fi
