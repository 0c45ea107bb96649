# The two commands of the README: `make run` and `make test`.
# Both install what is missing (scripts/setup), then build with CMake presets.
JOBS ?= $(shell nproc)
OUT ?= out/demo
# ccache rewrites paths under the checkout as relative ones, so every clone shares one cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: run test test-asan test-tsan bench setup build-release clean format format-check tidy

setup:
	@scripts/setup

build-release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# With a display, the app's window; without one, the off-screen demo.
run: build-release
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		echo "Opening Prisel (display found). Close the window to end."; \
		./build/release/prisel $(ARGS); \
	else \
		echo "No display found: running the off-screen demo into $(OUT)."; \
		./build/release/prisel demo --out $(OUT); \
	fi

# The suites run as a user whose home holds settings; a run that changes that home fails.
test: build-release
	scripts/home-untouched ctest --preset release -j $(JOBS)

test-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	scripts/home-untouched ctest --preset asan -j $(JOBS)

test-tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	scripts/home-untouched ctest --preset tsan -j $(JOBS)

bench: build-release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# The house format (.clang-format) over every tracked C++ file.
format: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# clang-tidy with the checks of .clang-tidy over the program's sources (tests, benchmarks and
# the fuzz target aside) as the release build compiles them: slow, some seconds a file; any
# finding fails. AssetCatalog.cpp is left out: clang 14's library has no std::source_location.
tidy: build-release
	@git ls-files '*.cpp' | grep -v -e '^tests/' -e '^bench/' -e '^fuzz/' \
		-e '^app/AssetCatalog.cpp$$' | \
		xargs -P $(JOBS) -n 8 clang-tidy -p build/release --quiet \
			--extra-arg=-Wno-unknown-warning-option 2>/dev/null

clean:
	rm -rf build
