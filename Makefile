# Front door of the station firmware: see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM := build/host/tools/tavrel-sim

.PHONY: all deps host target test test-host test-target firmware bench benchmark clean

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
# kernel port test under emulation.
test: test-host test-target

test-host: host
	ctest --preset host -j $(JOBS)

test-target: target
	ctest --preset target

FW := build/target/app

firmware: target
	@arm-none-eabi-size $(FW)/tavrel.elf
	@ls -l $(FW)/tavrel.elf $(FW)/tavrel.bin $(FW)/tavrel.hex $(FW)/tavrel.map

bench: host
	$(SIM) $(ARGS)

benchmark: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	build/bench/tools/tavrel-benchmark

clean:
	rm -rf build
