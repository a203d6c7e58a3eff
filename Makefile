# Single entry point. Both goals install what is missing, configure and build first.
.PHONY: deps build test test-release test-asan test-browser test-windows fuzz test-fuzz demo bench clean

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

# The browser tests and the demo also need chromium, node and npm: install those first.
test:
	scripts/install-deps --browser
	$(MAKE) test-release test-asan test-browser test-windows test-fuzz

# The page in Debian's chromium against build/bin/murmo-web and murmo-server; npm installs exactly
# the lockfile's packages (no browser download).
test-browser: build
	scripts/install-deps --browser
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund
	cd tests/browser && MURMO_BUILD_DIR=$(CURDIR)/build node --test --test-concurrency=1 --test-timeout=120000 chat.test.mjs

# The Windows build (mingw-w64) and its tests under Wine; the COM test talks to the posix build's
# murmo-server, so the release build comes first. The Wine server of the test prefix is stopped after.
test-windows: build
	scripts/install-deps --windows
	cmake --preset windows
	cmake --build --preset windows
	scripts/wine-run cmd /c exit  # creates the Wine prefix once, before the tests are listed under Wine
	# One Wine server for the whole run: a server that ends when its last program ends can be
	# exiting just as the next test's program connects to it, which fails that program. The server
	# of the step above is waited for first; the persistent one, and Wine's own background programs
	# (started here with no output, so no test's output stays open behind them), are stopped after
	# the tests.
	export WINEPREFIX="$(CURDIR)/build/windows/wineprefix"; \
	  timeout 60 wineserver -w; wineserver -p </dev/null >/dev/null 2>&1; \
	  scripts/wine-run cmd /c exit </dev/null >/dev/null 2>&1
	status=0; ctest --preset windows || status=$$?; \
	  WINEPREFIX="$(CURDIR)/build/windows/wineprefix" timeout 60 wineserver -k 2>/dev/null || true; \
	  exit $$status

# The libFuzzer targets (clang 14 with ASan and UBSan, build/fuzz), each run for FUZZ_SECONDS from
# the committed seeds; prints executions and coverage per target and fails on the first fault found.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run-fuzzers $(FUZZ_SECONDS) build/fuzz

# Every fuzz target for 20 s (part of make test).
test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=20

bench: build
	build/bin/murmo-bench

# Chat server with a bot on 127.0.0.1 and the page on http://127.0.0.1:8080/; Ctrl-C stops both.
demo:
	scripts/install-deps --browser
	$(MAKE) build
	scripts/demo

clean:
	rm -rf build
