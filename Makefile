# Two commands do all the set-up: `make demo` and `make test`.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)

.PHONY: all deps build windows test windows-test demo package package-windows clean
all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The Windows x64 launcher, cross-built: $(WINDOWS_BUILD)/bin/vesk-launcher.exe
windows: deps
	@scripts/windows-build.sh $(WINDOWS_BUILD) $(BUILD) vesk-launcher

# The Linux tests, then the Windows ones under Wine (skipped, saying so, on a
# machine without mingw-w64 or Wine).
test: build
	@status=0; (cd $(BUILD) && ctest --output-on-failure -j 1) || status=$$?; \
	  CMAKE_ARGS="$(CMAKE_ARGS)" scripts/windows-test.sh $(WINDOWS_BUILD) $(BUILD) || status=$$?; \
	  exit $$status

# The Windows tests alone (unit tests and black-box tests under Wine).
windows-test: build
	@CMAKE_ARGS="$(CMAKE_ARGS)" scripts/windows-test.sh $(WINDOWS_BUILD) $(BUILD)

demo: build
	@scripts/demo.sh $(BUILD)

# The Debian package, written into $(BUILD).
package: build
	@scripts/package-deb.sh $(BUILD)

# The Windows installer (NSIS, per user), written into $(WINDOWS_BUILD).
package-windows: windows
	@scripts/package-windows.sh $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
