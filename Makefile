# Front door of the station firmware: see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM := build/host/tools/tavrel-sim/tavrel-sim

.PHONY: all deps host target test test-host test-target test-asan fuzz-long firmware budget flash debug-console \
	gdb isp bench bench-build install web benchmark soak soak-wrap soak-image structure aarch64 clean

all: firmware host

deps:
	@tools/scripts/ensure-deps.sh

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

target: deps
	cmake --preset target >/dev/null
	cmake --build --preset target -j $(JOBS)

# Every test of both builds: host tests under ctest, the target image, and the
# kernel port test under emulation; then every host test again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each suite starts its long
# cases first (their COST in tests/), so that no long case forms its tail.
test: test-host test-target test-asan

# The host tests run the target image too (tests/image): the target builds first.
test-host: host target
	ctest --preset host -j $(JOBS)

test-target: target
	ctest --preset target -j $(JOBS)

# The host build with -fsanitize=address,undefined: any report fails its test.
# Every host test runs there but the twelve 30-minute hold sessions, the two
# two-hour bit-error runs, the image's three-minute soak and its two long
# sessions (HOST_ONLY in tests/), which the plain host build runs and which
# would take half the time under the sanitizers; the shorter closed-loop
# tests, the held-low sweep and the other image tests cover the same code.
# The build holds only what its tests run.
test-asan: deps target
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

FW := build/target/app

firmware: target
	@arm-none-eabi-size $(FW)/tavrel.elf
	@ls -l $(FW)/tavrel.elf $(FW)/tavrel.bin $(FW)/tavrel.hex $(FW)/tavrel.map

# Size and budget report of the image: flash, RAM, stacks, handler paths.
# Exits non-zero when a hard limit is exceeded; ctest runs it too.
budget: target
	cmake --build --preset target --target budget

# The board through OpenOCD and a CMSIS-DAP probe (README: Flashing the board).
# OPENOCD_ARGS adds options, for example -c "adapter serial 0123456789". The
# wrapper says what to check when OpenOCD cannot reach the board.
OPENOCD_RUN := tools/openocd/with-probe.sh $(OPENOCD_ARGS)

flash: target
	$(OPENOCD_RUN) -c "tavrel_flash $(FW)/tavrel.elf"

debug-console:
	$(OPENOCD_RUN) -c tavrel_console

# GDB on the board: gdb-multiarch starts OpenOCD's GDB server on a pipe,
# which answers the firmware's semihosting console; the core is halted at
# reset ('load' programs the image, 'continue' runs it).
gdb: target
	@command -v gdb-multiarch >/dev/null || \
		{ echo "gdb-multiarch not found; install it with: sudo apt-get install gdb-multiarch" >&2; exit 1; }
	gdb-multiarch $(FW)/tavrel.elf \
		-ex 'target extended-remote | $(OPENOCD_RUN) -c "gdb_port pipe"' \
		-ex 'monitor arm semihosting enable' -ex 'monitor reset halt'

# The board through the chip's serial boot loader on UART0, without a probe:
# hold P2.10 (ISP) low through a reset, or wire DTR to RESET and RTS to P2.10
# and add ISP_ARGS=-control. The boot loader finds the bit rate itself.
ISP_PORT ?= /dev/ttyUSB0
ISP_BAUD ?= 115200
ISP_XTAL_KHZ ?= 12000
ISP_ARGS ?=

isp: target
	@command -v lpc21isp >/dev/null || \
		{ echo "lpc21isp not found; install it with: sudo apt-get install lpc21isp" >&2; exit 1; }
	lpc21isp -hex -verify $(ISP_ARGS) $(FW)/tavrel.hex $(ISP_PORT) $(ISP_BAUD) $(ISP_XTAL_KHZ)

# The virtual bench on this terminal; ARGS adds options (tavrel-sim --help),
# for example ARGS='--bench tools/tavrel-sim/examples/classroom.bench'. Only
# the bench and what it links are built, not the tests.
bench: bench-build
	$(SIM) --csv bench.csv $(ARGS)

bench-build: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS) --target tavrel-sim

# The two programs and their manual pages under PREFIX (bin, share/man/man1).
PREFIX ?= /usr/local
install: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS) --target tavrel-sim tavrel-plot tavrel-man
	cmake --install build/host --prefix $(PREFIX)

# The bench in a web browser, one station per browser session; ARGS adds
# options (tavrel-web --help), for example ARGS='--listen 0.0.0.0:8080'.
web: host
	build/host/tools/tavrel-web/tavrel-web $(ARGS)

benchmark: deps target
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target tavrel-benchmark
	build/bench/tools/benchmark/tavrel-benchmark

# 24 virtual hours of the station under the operator script (not in `test`).
soak: host
	build/host/tests/soak/soak_day

# The soak with the tick count starting two minutes before its 2^32 wrap.
soak-wrap: host
	build/host/tests/soak/soak_tick_wrap_tests

# A virtual hour of the operator script on the target image, with its task
# stacks, kernel heap and C heap checked (about 16 wall minutes on a busy machine).
soak-image: host target
	build/host/tests/image/soak_image_hour

# Randomized key streams on the terminal, FUZZ_KEYS bytes in all over
# FUZZ_SEEDS sessions (not in `test`, which runs a few short ones).
FUZZ_KEYS ?= 10000000
FUZZ_SEEDS ?= 32
fuzz-long: host
	tests/reliability/fuzz-long.sh build/host/tests/reliability/reliability_fuzz_long \
		$(FUZZ_KEYS) $(FUZZ_SEEDS) $(JOBS)

# docs/structure.svg: the build's targets grouped by layer (needs graphviz).
structure:
	cmake -S . -B build/structure -G Ninja --graphviz=build/structure/targets.dot >/dev/null
	tools/scripts/structure-graph.py build/structure/targets.dot --check --out build/structure/structure.dot
	dot -Tsvg build/structure/structure.dot -o docs/structure.svg

# The host build for arm64 and a session under qemu-user (README: Layout).
aarch64: host
	tools/scripts/aarch64-session.sh $(SIM)

clean:
	rm -rf build
