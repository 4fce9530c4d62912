# Front door of the station firmware: see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM := build/host/tools/tavrel-sim/tavrel-sim

.PHONY: all deps host target test test-host test-target test-asan fuzz-long firmware budget flash debug-console \
	bench benchmark soak soak-wrap clean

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
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-host test-target test-asan

# The host tests run the target image too (tests/image): the target builds first.
test-host: host target
	ctest --preset host -j $(JOBS)

test-target: target
	ctest --preset target

# The host build with -fsanitize=address,undefined: any report fails its test.
# Every host test runs there but the three 30-minute hold sessions, which the
# plain host build runs and which would take half the time under the
# sanitizers; the shorter closed-loop tests cover the same code.
test-asan: deps target
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -E '^Modes/Hold\.'

FW := build/target/app

firmware: target
	@arm-none-eabi-size $(FW)/tavrel.elf
	@ls -l $(FW)/tavrel.elf $(FW)/tavrel.bin $(FW)/tavrel.hex $(FW)/tavrel.map

# Size and budget report of the image: flash, RAM, stacks, handler paths.
# Exits non-zero when a hard limit is exceeded; ctest runs it too.
budget: target
	cmake --build --preset target --target budget

# The board through OpenOCD and a CMSIS-DAP probe (README: Flashing the board).
# OPENOCD_ARGS adds options, for example -c "adapter serial 0123456789".
OPENOCD := openocd -f tools/openocd/lpc1769.cfg $(OPENOCD_ARGS)

flash: target
	$(OPENOCD) -c "tavrel_flash $(FW)/tavrel.elf"

debug-console:
	$(OPENOCD) -c tavrel_console

# The virtual bench on this terminal; ARGS adds options (tavrel-sim --help),
# for example ARGS='--bench tools/tavrel-sim/examples/classroom.bench'.
bench: host
	$(SIM) --csv bench.csv $(ARGS)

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

# Randomized key streams on the terminal, FUZZ_KEYS bytes in all over
# FUZZ_SEEDS sessions (not in `test`, which runs a few short ones).
FUZZ_KEYS ?= 10000000
FUZZ_SEEDS ?= 32
fuzz-long: host
	tests/reliability/fuzz-long.sh build/host/tests/reliability/reliability_fuzz_long \
		$(FUZZ_KEYS) $(FUZZ_SEEDS) $(JOBS)

clean:
	rm -rf build
