// Interrupt lines the test pends itself: IRQs kTestIrqFirst .. +3, unused by
// the emulated board's devices. Their handlers live in the test.
#pragma once

inline constexpr int kTestIrqFirst = 20;
inline constexpr int kTestIrqCount = 4;

void test_irq_0();
void test_irq_1();
void test_irq_2();
void test_irq_3();

inline constexpr void (*kTestIrqHandlers[kTestIrqCount])() = {test_irq_0, test_irq_1, test_irq_2,
                                                              test_irq_3};
