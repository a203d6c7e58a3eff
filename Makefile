# Single entry point. Both goals install what is missing, configure and build first.
.PHONY: deps build test test-release test-asan demo bench clean

deps:
	scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

test-release: build
	ctest --preset release

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test: test-release test-asan

bench: build
	build/bin/murmo-bench

demo: build
	@echo "make demo: the web demo is not built yet" >&2; exit 1

clean:
	rm -rf build
