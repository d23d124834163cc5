# Two commands do all the set-up: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo package clean
all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j 1

demo: build
	@scripts/demo.sh $(BUILD)

# The Debian package, written into $(BUILD).
package: build
	@scripts/package-deb.sh $(BUILD)

clean:
	rm -rf $(BUILD)
