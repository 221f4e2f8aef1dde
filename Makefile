# The project's commands. `make test` and `make demo` work on a fresh machine:
# each first installs the Debian packages it needs (scripts/install-deps.sh).

export CC := clang
export CXX := clang++
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

BUILD       := build
BUILD_TEST  := build-test
BUILD_TSAN  := build-tsan
BUILD_GCC   := build-gcc
BUILD_RELEASE_GCC   := build-release-gcc
BUILD_RELEASE_CLANG := build-release-clang
BUILD_WINDOWS := build-windows
PREFIX      ?= /usr/local

.PHONY: all deps build test tsan bench demo drill fleet fuzz soak screenshots clean help install package \
	release-check format format-check windows windows-installer

all: build

help:
	@echo "make demo    set up, build what the demo runs, start simulated controllers and the SNMP host,"
	@echo "             show their states, traps and a short walk (DEMO_SNMP_PORT, DEMO_TRAP_PORT, DEMO_METRICS_PORT)"
	@echo "make test    set up and run the whole test suite under ASan+UBSan (and the fuzz targets)"
	@echo "make tsan    run the thread-heavy tests under ThreadSanitizer"
	@echo "make bench   build optimised and run the benchmarks"
	@echo "make fuzz    run every fuzz target longer (FUZZ_SECONDS=600)"
	@echo "make soak    run kavsim, kavsnmpd and snmptrapd under load for an hour (SOAK_SECONDS=3600)"
	@echo "make drill   fail a simulated disk and show the traps, Prometheus alerts and Alertmanager"
	@echo "             notifications an administrator gets, through a rebuild and a controller stall"
	@echo "make fleet   FLEET_SERVERS (20) simulated servers on 127.0.1.K watched by two Prometheus servers and"
	@echo "             two clustered Alertmanagers: scrape cost per server, and the notifications of a disk"
	@echo "             failure, also after an Alertmanager and a Prometheus are killed"
	@echo "make build   plain optimised build into build/"
	@echo "make install install the build into PREFIX (default /usr/local; DESTDIR honoured)"
	@echo "make package the Debian packages (agent and services, tray tool, simulator), built with GCC into build-gcc/"
	@echo "make release-check  the programs built optimised (Release, -O3) with GCC and with clang, warnings as errors"
	@echo "make windows the agent for Windows (KavSnmpAgent.dll), cross-built with mingw-w64 into build-windows/"
	@echo "make windows-installer  the Windows installer build-windows/KavorRaidSnmpSetup.exe (NSIS) from that build"
	@echo "make format-check   check the layout of the C and C++ files against .clang-format (make format fixes it)"

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The package is built first, with Debian's default compiler (GCC) and without
# sanitizers: that also checks that GCC builds the project; the suite then
# installs the package into a scratch root and runs it.
test: deps package
	cmake -S . -B $(BUILD_TEST) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKAV_WERROR=ON \
	  -DKAV_SANITIZE=address,undefined -DKAV_FUZZ=ON -DKAV_FUZZ_SECONDS=30 \
	  -DKAV_PACKAGE_DIR=$(CURDIR)/$(BUILD_GCC)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_TEST) --output-on-failure -j $(JOBS)

# The programs, libraries and packaging files with GCC (no tests), then the
# Debian packages from them (kavor-raid-snmp, kavor-raid-snmp-tray, kavor-raid-sim).
package: deps
	CC=gcc CXX=g++ cmake -S . -B $(BUILD_GCC) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DKAV_BUILD_TESTS=OFF -DKAV_INSTALL_LINK_BASE_MIBS=OFF
	cmake --build $(BUILD_GCC) -j $(JOBS)
	rm -f $(BUILD_GCC)/*.deb
	cd $(BUILD_GCC) && cpack -G DEB

# Warnings that only the optimisers see (-O3 inlining, for GCC and clang
# alike) fail this build; `make test` builds -O2 with GCC only. CI runs it.
release-check: deps
	CC=gcc CXX=g++ cmake -S . -B $(BUILD_RELEASE_GCC) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DKAV_WERROR=ON -DKAV_BUILD_TESTS=OFF
	cmake --build $(BUILD_RELEASE_GCC) -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_RELEASE_CLANG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DKAV_WERROR=ON -DKAV_BUILD_TESTS=OFF
	cmake --build $(BUILD_RELEASE_CLANG) -j $(JOBS)

# The Windows agent, cross-built with Debian's mingw-w64 (installs nothing;
# scripts/install-deps.sh brings mingw-w64 and Wine). KAV_WINDOWS_TEST_LINK=ON
# adds the test-link DLL in build-windows/test-link/ and the Wine tests.
windows:
	cmake -S . -B $(BUILD_WINDOWS) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKAV_WERROR=ON
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)
	@echo "The agent for Windows: $(CURDIR)/$(BUILD_WINDOWS)/bin/KavSnmpAgent.dll"
	@echo "The tray tool for Windows: $(CURDIR)/$(BUILD_WINDOWS)/bin/KavSnmpConf.exe"
	@if [ -f $(BUILD_WINDOWS)/test-link/KavSnmpAgent.dll ]; then \
	  echo "Its test build (devices over TCP, never to be installed): $(CURDIR)/$(BUILD_WINDOWS)/test-link/KavSnmpAgent.dll"; fi

# The Windows installer (packaging/windows/KavorRaidSnmpSetup.nsi) with the
# agent and the tray tool of `make windows`; fails, saying which, when either
# is missing.
windows-installer: windows
	packaging/windows/build-installer.sh $(BUILD_WINDOWS)/bin $(BUILD_WINDOWS)/KavorRaidSnmpSetup.exe

format-check: deps
	scripts/check-format.sh

format: deps
	scripts/check-format.sh --fix

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKAV_WERROR=ON \
	  -DKAV_SANITIZE=thread -DKAV_BUILD_GUI=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L tsan

bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" || exit 1; done

FUZZ_SECONDS ?= 600
fuzz: deps
	cmake -S . -B $(BUILD_TEST) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKAV_WERROR=ON \
	  -DKAV_SANITIZE=address,undefined -DKAV_FUZZ=ON -DKAV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	ctest --test-dir $(BUILD_TEST) --output-on-failure -L fuzz

SOAK_SECONDS ?= 3600
soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh $(BUILD)

# What an administrator sees when a disk fails: kavsim, kavsnmpd, snmptrapd,
# Prometheus with the shipped rules and Alertmanager (scripts/drill.sh).
drill: build
	scripts/drill.sh $(BUILD)

# Many servers on one machine and the redundant monitoring over them
# (scripts/fleet.sh); builds only the programs it runs.
FLEET_SERVERS ?= 20
FLEET_TARGETS := kavsim kavsimctl kavsnmpd KavSnmpAgent kav-alert-receiver
fleet: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(FLEET_TARGETS)
	FLEET_SERVERS=$(FLEET_SERVERS) scripts/fleet.sh $(BUILD)

screenshots: build
	@scripts/screenshots.sh $(BUILD)

# The demo builds only what it runs (the simulator, kavsnmpd and the agent),
# not the tests and benchmarks; scripts/demo.sh reads DEMO_SNMP_PORT,
# DEMO_TRAP_PORT and DEMO_METRICS_PORT.
DEMO_TARGETS := kavsim kavsimctl kavsnmpd KavSnmpAgent
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_TEST) $(BUILD_TSAN) $(BUILD_GCC) $(BUILD_RELEASE_GCC) $(BUILD_RELEASE_CLANG) \
	  $(BUILD_WINDOWS)
