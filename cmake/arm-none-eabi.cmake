# Cross toolchain for the LPC1769 (Cortex-M3, Thumb-2, newlib-nano).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TAVREL_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
# newlib-nano on every compile, not only at the link: its headers (small
# struct _reent, nano stdio) must match the library the image links. The
# compile flags also reach the link line, so the linker flags do not repeat it
# (a second nano.specs is an error).
set(TAVREL_LIBC_FLAGS "--specs=nano.specs")
set(CMAKE_C_FLAGS_INIT "${TAVREL_CPU_FLAGS} ${TAVREL_LIBC_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TAVREL_CPU_FLAGS} ${TAVREL_LIBC_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${TAVREL_CPU_FLAGS} ${TAVREL_LIBC_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TAVREL_CPU_FLAGS} -Wl,--gc-sections")

# Link-time optimisation for the image's application and board-support code
# (the kernel, its port and the start-up stay as compiled: their assembly
# names functions that the optimiser cannot see). Fat objects: main.o is a
# relocatable link by the plain linker, and the objects' own code stays
# there for it and for the compile-time stack-usage files.
set(TAVREL_LTO_FLAGS -flto -ffat-lto-objects)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
