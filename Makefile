# Two commands do all the set-up: `make demo` and `make test`.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
comma := ,

.PHONY: all deps build windows test test-asan test-tsan test-fuzz windows-test demo package package-windows clean
all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The Windows x64 launcher and its starter, cross-built: $(WINDOWS_BUILD)/bin/vesk-launcher.exe
# and vesk-quorvane.exe
windows: deps
	@scripts/windows-build.sh $(WINDOWS_BUILD) $(BUILD) vesk-launcher vesk-starter

# The Linux tests, then the Windows ones under Wine (skipped, saying so, on a
# machine without mingw-w64 or Wine), then the fuzz targets and the C++ tests
# under the sanitizers.
test: build
	@status=0; (cd $(BUILD) && ctest --output-on-failure -j 1) || status=$$?; \
	  CMAKE_ARGS="$(CMAKE_ARGS)" scripts/windows-test.sh $(WINDOWS_BUILD) $(BUILD) || status=$$?; \
	  $(MAKE) --no-print-directory test-fuzz || status=$$?; \
	  $(MAKE) --no-print-directory test-asan || status=$$?; \
	  $(MAKE) --no-print-directory test-tsan || status=$$?; \
	  exit $$status

# $(call tree,DIR,CMAKE OPTIONS,TARGET,CTEST OPTIONS): a build tree of its own
# that builds only what its tests need, then runs them.
define tree
	@cmake -S . -B $(1) -G Ninja $(CMAKE_ARGS) $(2) >/dev/null
	@cmake --build $(1) -j $(JOBS) --target $(3)
	@cd $(1) && ctest --output-on-failure $(4)
endef

# The C++ tests built with GCC's AddressSanitizer + UndefinedBehaviorSanitizer,
# and with its ThreadSanitizer, two at a time (they mostly wait on loopback
# peers and stretched time-outs).
test-asan: deps
	$(call tree,build-asan,-DVESK_SANITIZE=address$(comma)undefined,cpp_tests,-j 2)
test-tsan: deps
	$(call tree,build-tsan,-DVESK_SANITIZE=thread,cpp_tests,-j 2)

# The fuzz targets (clang), two at a time: they only use the processor.
test-fuzz: deps
	$(call tree,build-fuzz,-DVESK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14,fuzz_targets,-j $(JOBS))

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
	rm -rf $(BUILD) $(WINDOWS_BUILD) build-asan build-tsan build-fuzz
